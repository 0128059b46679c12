#pragma once
// The command tree: parsing, help, errors and completion.

#include <string>
#include <string_view>
#include <vector>

#include "session/context.hpp"
#include "shell/command.hpp"

namespace keepctl {

// Runs the command line (args without the program name) against the tree of
// root: flags, help and version first, then the argument check, then the
// action. Each call parses its own flag values, so a tree can serve several
// runs. Returns the exit status as execute does.
int runCommandLine(Context& ctx, Command& root, const std::vector<std::string>& args);

// Runs the command line (args without the program name) and returns the exit
// status: 0 on success, 1 after printing the error report to stderr.
int execute(Context& ctx, const std::vector<std::string>& args, std::string_view version);

}  // namespace keepctl
