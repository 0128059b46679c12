/*
 * Turns the JSON bodies of secret reads and writes into a version number and a map of values. Both
 * readers step down from the top object through memberObject, so a body that is not JSON, or lacks
 * a level, gives an empty result instead of a failure. The one failure is a value nested too
 * deeply to be written out as text.
 */
#include "server/kv_answers.hpp"

#include <vector>

#include "server/answers.hpp"
#include "util/secret_json.hpp"

namespace keepctl {
namespace {

// Deeper values are refused rather than written out again, since turning a
// value back into text recurses once per level.
constexpr std::size_t kMaxStoredDepth = 64;

// The value itself is level 1, and plain members are never counted: 64 arrays inside one another
// pass, a 65th is refused.
bool nestsTooDeeply(const SecretJson& value) {
  // A loop, not recursion: the answer may nest millions of levels deep.
  std::vector<std::pair<const SecretJson*, std::size_t>> pending{{&value, 1}};
  while (!pending.empty()) {
    auto [item, depth] = pending.back();
    pending.pop_back();
    if (!item->is_structured()) continue;
    if (depth > kMaxStoredDepth) return true;
    for (const auto& member : *item) pending.emplace_back(&member, depth + 1);
  }
  return false;
}

std::optional<long long> wholeNumber(const SecretJson& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto member = object.find(key);
  if (member == object.end() || !member->is_number_integer()) return std::nullopt;
  return member->get<long long>();
}

const SecretJson* memberObject(const SecretJson& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto member = object.find(key);
  return member != object.end() && member->is_object() ? &*member : nullptr;
}

}  // namespace

Result<KVSecret> decodeKVSecret(std::string_view body) {
  KVSecret secret;
  ScopedSecretJson document(body);
  const SecretJson* data = memberObject(document.value(), "data");
  if (data == nullptr) return secret;
  // Taken before the values are looked for, so a deleted secret, which has none, still reports its
  // version.
  if (const SecretJson* metadata = memberObject(*data, "metadata")) secret.version = wholeNumber(*metadata, "version");
  const SecretJson* values = memberObject(*data, "data");
  if (values == nullptr) return secret;
  for (const auto& [name, value] : values->items()) {
    StoredValue stored;
    if (value.is_string()) {
      stored.value.assign(ScopedSecretJson::text(value));
    } else {
      if (nestsTooDeeply(value)) return fail("a stored value nests deeper than 64 levels");
      stored.text = false;
      WipingString dumped = value.dump();
      stored.value.assign(std::string_view(dumped.data(), dumped.size()));
      // Cleared by capacity, not size, so that bytes past the end of the text go too. The assign
      // above has to come first.
      wipeMemory(dumped.data(), dumped.capacity());
    }
    secret.values.insert_or_assign(std::string(name.data(), name.size()), std::move(stored));
  }
  return secret;
}

std::optional<long long> writtenKVVersion(std::string_view body) {
  ScopedSecretJson document(body);
  const SecretJson* data = memberObject(document.value(), "data");
  return data == nullptr ? std::nullopt : wholeNumber(*data, "version");
}

}  // namespace keepctl
