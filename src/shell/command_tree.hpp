#pragma once
// The keepctl command tree with every command, flag and help text, and the
// workflows bound as actions.

#include <memory>
#include <string_view>

#include "shell/command.hpp"

namespace keepctl::shell {

// The root command "keepctl" with its subcommands; version is what --version
// prints. Never fails.
std::unique_ptr<Command> buildCommandTree(std::string_view version);

}  // namespace keepctl::shell
