#pragma once
// Help and usage texts: the command's description, then "Usage:" with the use
// lines, aliases, commands by group and the flag table.

#include <string>

#include "shell/command.hpp"

namespace keepctl {

// The full help: the long help (or the short one), an empty line, the usage text.
std::string helpText(const Command& cmd);

// "Usage:" with the use lines, aliases, commands by group, flags and the
// closing hint; ends with a line end.
std::string usageText(const Command& cmd);

// The command path with the rest of the use line and " [flags]" when shown.
std::string useLine(const Command& cmd);

// The flag table: one line per flag, sorted by name, the help texts aligned.
std::string flagUsages(const Command& cmd);

// The word after a flag's name in the flag table ("string", "int",
// "strings"); empty for booleans.
std::string flagValueWord(const FlagSpec& flag);

// A flag's help text as the flag table shows it, with " (default ...)" when
// the default is not the zero value.
std::string flagHelpText(const FlagSpec& flag);

// "keepctl version 0.1.3" and a line end.
std::string versionText(const Command& root);

}  // namespace keepctl
