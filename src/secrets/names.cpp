/*
 * Turns typed project and environment names into the form used in secret paths and refuses names
 * that cannot stand there. Project names are normalized first and then matched against a strict
 * pattern. A typed environment answer is only split and cleaned, so the caller has to pass each
 * resulting name to checkEnvironmentName, which judges it character by character.
 */
#include "secrets/names.hpp"

#include "util/strings.hpp"
#include "util/utf8.hpp"

namespace keepctl {
namespace {

// Why the character c may not appear in a path segment, or empty when it may.
std::string_view forbiddenReason(std::string_view c) {
  if (c.size() == 1) {
    switch (c.front()) {
      case '/': return R"(must not contain "/")";
      case '\\': return R"(must not contain "\\")";
      case '?': return R"(must not contain "?")";
      case '#': return R"(must not contain "#")";
      case '%': return R"(must not contain "%")";
      default: break;
    }
  }
  // Tested before the control characters, so a tab is reported as white space although it is also
  // below 0x20.
  if (trimSpace(c).empty()) return "must not contain white space";
  unsigned char lead = static_cast<unsigned char>(c.front());
  // C0 controls and DEL, then the C1 controls U+0080..U+009F (encoded C2 80..C2 9F).
  if (c.size() == 1 && (lead < 0x20 || lead == 0x7F)) return "must not contain control characters";
  if (c.size() == 2 && lead == 0xC2 && static_cast<unsigned char>(c[1]) < 0xA0) {
    return "must not contain control characters";
  }
  return {};
}

}  // namespace

const std::regex& projectNamePattern() {
  static const std::regex pattern("^[a-z][a-z0-9-]*$");
  return pattern;
}

Result<std::string> normalizeProjectName(std::string_view raw) {
  std::string lowered = toLower(raw);
  std::string name(trimSpace(lowered));
  if (name.empty()) return fail("project name is required");
  // Lower-casing and trimming come before the match, so " My-App " gives "my-app", while "my app"
  // and "1app" fail.
  if (!std::regex_match(name, projectNamePattern())) {
    return fail("project name must be lowercase alphanumeric with hyphens (e.g., 'my-app')");
  }
  return name;
}

std::vector<std::string> parseEnvironmentAnswer(std::string_view answer) {
  // Only a zero-length answer takes the default: "," splits into empty pieces and gives an empty
  // vector.
  if (answer.empty()) answer = "prod,dev";
  std::vector<std::string> environments;
  for (const auto& piece : split(answer, ',')) {
    std::string lowered = toLower(piece);
    std::string_view name = trimSpace(lowered);
    if (!name.empty()) environments.emplace_back(name);
  }
  return environments;
}

Result<> checkEnvironmentName(std::string_view name) {
  auto invalid = [name](std::string_view reason) {
    return failf("invalid environment name {}: {}", quoteText(name), reason);
  };
  if (name.empty()) return invalid("must not be empty");
  if (name == "." || name == "..") return invalid(R"(must not be "." or "..")");
  for (std::size_t i = 0; i < name.size();) {
    // One character, or one byte that starts no well-formed one.
    std::string_view character = name.substr(i, decodeUtf8(name, i).length);
    std::string_view reason = forbiddenReason(character);
    if (!reason.empty()) return invalid(reason);
    // Steps over the whole character, so C2 80 is judged once as a control and its second byte
    // never alone.
    i += character.size();
  }
  return {};
}

}  // namespace keepctl
