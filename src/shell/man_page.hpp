#pragma once
// The manual page keepctl.1, written from the same command tree that help and
// completion read, so the three never disagree.

#include <string>
#include <string_view>

#include "shell/command.hpp"

namespace keepctl {

// text as roff input for a text line: backslashes, hyphens, double quotes and
// characters beyond ASCII escaped, control characters dropped, and a line
// that would start with "." or "'" protected. Never fails.
std::string roffEscape(std::string_view text);

// The man(7) page of the tree below root: name, synopsis, description, the
// root's flags, every listed command with its aliases, flags and help texts,
// then files, environment and exit status. Never fails.
std::string manPage(const Command& root);

}  // namespace keepctl
