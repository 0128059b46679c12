#pragma once
// The command tree: parsing, help, errors and completion.

#include <string>
#include <string_view>
#include <vector>

#include "session/context.hpp"

namespace keepctl {

// Runs the command line (args without the program name) and returns the exit
// status: 0 on success, 1 after printing the error report to stderr.
int execute(Context& ctx, const std::vector<std::string>& args, std::string_view version);

}  // namespace keepctl
