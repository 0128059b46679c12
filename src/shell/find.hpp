#pragma once
// Which command a command line names: the first word that is not a flag
// picks a child by name or alias; at the root a word that names no command is
// an error with suggestions.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/command.hpp"

namespace keepctl {

struct Lookup {
  Command* command = nullptr;      // the command found (the root when the first word names none)
  std::vector<std::string> words;  // the words left for that command
  std::optional<Error> error;      // `unknown command "<word>" for "<path>"` plus suggestions
};

// The command that words name below root and the words left for it.
Lookup findCommand(Command& root, const std::vector<std::string>& words);

// The non-flag words of a command line, skipping the values that flags unknown
// to cmd would take.
std::vector<std::string> wordsWithoutFlags(const Command& cmd, const std::vector<std::string>& words);

// The names of cmd's available children close to word (edit distance at most
// 2 ignoring case, or word is a prefix), sorted by name.
std::vector<std::string> suggestionsFor(const Command& cmd, std::string_view word);

// "\n\nDid you mean this?\n\t<name>\n..." for the suggestions, or empty.
std::string suggestionText(const Command& cmd, std::string_view word);

}  // namespace keepctl
