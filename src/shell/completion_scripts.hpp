#pragma once
// The completion scripts that `keepctl completion <shell>` prints; each asks
// the program itself for candidates (see shell/completion.hpp).

#include <optional>
#include <string>
#include <string_view>

namespace keepctl {

// The completion script of shell for the program named program; nullopt for
// a shell without one. Never fails.
std::optional<std::string> completionScript(std::string_view shell, std::string_view program);

}  // namespace keepctl
