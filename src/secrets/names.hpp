#pragma once
// Project and environment names: both become parts of secret paths.

#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace keepctl {

// The project-name pattern ^[a-z][a-z0-9-]*$, compiled on first use and shared.
const std::regex& projectNamePattern();

// The project name lower-cased and trimmed. Fails with "project name is
// required" or "project name must be lowercase alphanumeric with hyphens (e.g., 'my-app')".
Result<std::string> normalizeProjectName(std::string_view raw);

// The environments of a typed answer: split at commas, each piece lower-cased
// and trimmed, empty pieces dropped, order and repeats kept; an empty answer
// stands for prod,dev. Never fails (the result may be empty).
std::vector<std::string> parseEnvironmentAnswer(std::string_view answer);

// Succeeds when name can stand as one segment of a request path: not empty,
// "." or "..", and free of "/", "\", white space, control characters, "?",
// "#" and "%". Fails with `invalid environment name "<name>": <reason>`.
Result<> checkEnvironmentName(std::string_view name);

}  // namespace keepctl
