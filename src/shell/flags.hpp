#pragma once
// Flags: looking up a command's declared flags, and reading the words of a
// command line (--flag value, --flag=value, bare booleans, shorthands grouped
// as -abc or with their value attached, -- ends the flags, positional words
// anywhere), with their error texts.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/command.hpp"

namespace keepctl {

// The command's flags sorted by long name, as help and completion list them.
std::vector<FlagSpec> flagsByName(const Command& cmd);

// The flag with this long name (no dashes) or shorthand; nullopt when none.
std::optional<FlagSpec> findFlag(const Command& cmd, std::string_view name);
std::optional<FlagSpec> findShorthand(const Command& cmd, char shorthand);

// One flag occurrence with its checked value.
struct FlagUse {
  FlagSpec flag;
  std::string value;  // booleans "true"/"false", integers in decimal
};

struct ScannedWords {
  std::vector<FlagUse> uses;             // in command-line order
  std::vector<std::string> positionals;  // the words that are not flags
  bool flagsEnded = false;               // a "--" word ended the flags
};

// Reads the words as flags and positional words without storing anything.
// Fails with the first problem in word order: "unknown flag: --<name>",
// "unknown shorthand flag: '<letter>' in -<letters>", "flag needs an argument:
// ...", "bad flag syntax: <word>", or `invalid argument "<value>" for
// "<flag>" flag: ...`.
Result<ScannedWords> scanWords(const Command& cmd, const std::vector<std::string>& words);

// What one run's words amount to: every flag's value and the other words.
struct ParsedWords {
  FlagValues flags;
  std::vector<std::string> positionals;
};

// Reads the words into fresh flag values (every flag not given at its
// default) and the positional words. Fails as scanWords does.
Result<ParsedWords> parseFlags(const Command& cmd, const std::vector<std::string>& words);

}  // namespace keepctl
