#pragma once
// Parsed JSON whose strings may hold secrets: every string lives in wiping
// memory and is zeroed, short ones held inline included, before it goes away.

#include <map>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/secret.hpp"

namespace keepctl {

using WipingString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;
using SecretJson = nlohmann::basic_json<std::map, std::vector, WipingString>;

// Zeroes every string held in a parsed JSON value (either kind) and empties it.
template <class Json>
void wipeJson(Json& value) {
  // A loop, not recursion: an answer may nest millions of levels deep.
  std::vector<Json*> pending{&value};
  while (!pending.empty()) {
    Json& item = *pending.back();
    pending.pop_back();
    if (item.is_string()) {
      auto& text = item.template get_ref<typename Json::string_t&>();
      wipeMemory(text.data(), text.capacity());
      text.clear();
    } else if (item.is_structured()) {
      for (auto& member : item) pending.push_back(&member);
    }
  }
}

// Appends text to out as a JSON string literal, quotes included: <, > and &
// and the two Unicode line separators escaped as \uXXXX too (safe to embed in
// HTML or JavaScript), invalid UTF-8 replaced by U+FFFD. Written by hand so a
// secret is only ever copied into wiping memory. Never fails.
void appendJsonString(Secret& out, std::string_view text);

// The text parsed with every string in wiping memory, and the reader's own
// scratch copies of the raw text zeroed too; discarded when it is not JSON.
// Never fails.
SecretJson parseSecretJson(std::string_view text);

// A parsed document that is wiped when it goes out of scope; discarded when
// the text is not JSON (a parse error's text would quote the body, so none is kept).
class ScopedSecretJson {
 public:
  explicit ScopedSecretJson(std::string_view text) : value_(parseSecretJson(text)) {}
  ScopedSecretJson(const ScopedSecretJson&) = delete;
  ScopedSecretJson& operator=(const ScopedSecretJson&) = delete;
  // Out of memory while wiping ends the program, as a noexcept destructor does.
  ~ScopedSecretJson() { wipeJson(value_); }  // NOLINT(bugprone-exception-escape)

  const SecretJson& value() const { return value_; }
  // The text of a string member, viewed in place; empty when absent or not a string.
  static std::string_view text(const SecretJson& member) {
    if (!member.is_string()) return {};
    const auto& text = member.get_ref<const WipingString&>();
    return {text.data(), text.size()};
  }

 private:
  SecretJson value_;
};

}  // namespace keepctl
