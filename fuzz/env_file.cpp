// The .env parser: any bytes give variables or an error, never a crash; every
// name is a plain name, every value valid UTF-8; and the progress shown while
// lines are pasted names exactly the variables the whole text gives.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "util/env_file.hpp"
#include "util/utf8.hpp"

namespace {

bool plainName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
                   c == '-' || c == '[' || c == ']';
    if (!allowed) return false;
  }
  return true;
}

bool validUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    keepctl::Utf8Char c = keepctl::decodeUtf8(text, i);
    if (!c.valid()) return false;
    i += c.length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto variables = keepctl::parseEnvLines(text);
  const keepctl::EnvTextProgress progress = keepctl::envTextProgress(text);
  if (!variables) {
    if (variables.error().message().empty()) std::abort();
    return 0;
  }
  if (variables->empty() || progress.valueOpen) std::abort();
  const std::set<std::string> shown(progress.names.begin(), progress.names.end());
  if (shown.size() != variables->size()) std::abort();
  for (const auto& [name, value] : *variables) {
    if (!plainName(name) || !shown.contains(name) || !validUtf8(value.view())) std::abort();
  }
  keepctl::wipeValues(*variables);
  return 0;
}
