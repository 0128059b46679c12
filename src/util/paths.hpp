#pragma once
// Path names: joining and cleaning them, the user's folders, the working
// folder, and whether something exists at a path.

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace keepctl {

// The two paths joined with one slash and cleaned (see cleanPath).
std::string joinPath(std::string_view a, std::string_view b);

// The path in lexical shortest form: repeated slashes folded, "." removed,
// ".." resolved against its parent, no trailing slash; "" becomes ".".
std::string cleanPath(std::string_view path);

// The user's home folder from $HOME; empty when it is not set.
std::string homeDir();

// The per-user configuration base: $XDG_CONFIG_HOME when set and not empty,
// else $HOME/.config (".config" when the home folder is unknown).
std::string configBaseDir();

// The current working folder: $PWD when it is absolute and names the same
// folder (so a path through a symbolic link stays as the shell shows it),
// otherwise the system's answer; fails with the system's message.
Result<std::string> currentDir();

// The path made absolute against the working folder and cleaned.
Result<std::string> absolutePath(std::string_view path);

// True when a file system entry exists at path (following links).
bool pathExists(const std::string& path);

// True when path is a directory, not following a final symbolic link.
bool isRealDirectory(const std::string& path);

}  // namespace keepctl
