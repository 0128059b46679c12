#include "util/env_file.hpp"

#include "util/control_chars.hpp"
#include "util/files.hpp"
#include "util/strings.hpp"
#include "util/utf8.hpp"

namespace keepctl {
namespace {

bool isValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    Utf8Char c = decodeUtf8(text, i);
    if (!c.valid()) return false;
    i += c.length;
  }
  return true;
}

}  // namespace

Result<VariableSet> parseEnvLines(std::string_view text) {
  VariableSet variables;
  std::size_t start = 0;
  for (std::size_t lineNumber = 1; start <= text.size(); ++lineNumber) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trimSpace(text.substr(start, end - start));
    start = end + 1;

    if (line.empty() || line.front() == '#') continue;
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view name = trimSpace(line.substr(0, equals));
    // Quotes are stripped from each end independently, never matched in pairs.
    std::string_view value = trimChars(trimSpace(line.substr(equals + 1)), "\"'");
    if (name.empty()) continue;
    // A value is sent as a JSON string, where bad bytes would silently become
    // U+FFFD and corrupt a binary secret. The value itself is never quoted.
    if (!isValidUtf8(name)) return failf("line {}: the variable name is not valid UTF-8", lineNumber);
    if (!isValidUtf8(value)) {
      return failf("line {}: the value of {} is not valid UTF-8 (encode binary values, e.g. as base64)", lineNumber,
                   escapeControl(name));
    }
    variables.insert_or_assign(std::string(name), Secret(value));
  }
  if (variables.empty()) return fail("no valid KEY=VALUE pairs found");
  return variables;
}

Result<VariableSet> parseEnvFile(const std::string& path) {
  auto content = readSecretFile(path, kMaxEnvFileBytes);
  if (!content) {
    if (content.error().is(ErrorKind::TooLarge)) {
      return failf("read {}: file is larger than {} bytes", path, kMaxEnvFileBytes);
    }
    return std::unexpected(content.error());
  }
  return parseEnvLines(content->view());
}

void wipeValues(VariableSet& variables) {
  for (auto& [name, value] : variables) value.wipe();
}

}  // namespace keepctl
