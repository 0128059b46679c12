#pragma once
// Where a project's secrets live, and how applications read them afterwards.

#include <string>
#include <string_view>
#include <vector>

#include "terminal/console.hpp"

namespace keepctl {

// The secret path inside secret/: stacks/<project>/<env> when organization is
// exactly "project-first", else <env>/<project>; joined and cleaned like a
// slash path (empty parts dropped, "." removed, ".." folded), never with a
// leading or trailing slash. Never fails.
std::string buildSecretPath(std::string_view organization, std::string_view project, std::string_view environment);

// Prints the quick reference, the integration patterns and, for more than one
// environment, the path of each, all for the first environment's secret path.
// environments must not be empty. Never fails.
void printUsageGuidance(Console& console, std::string_view organization, std::string_view project,
                        const std::vector<std::string>& environments);

}  // namespace keepctl
