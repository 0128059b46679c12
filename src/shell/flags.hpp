#pragma once
// Flags: registration on a command's CLI11 app, and reading the words of a
// command line the way Go tools do (--flag value, --flag=value, bare booleans,
// -- ends the flags, positional words anywhere), with their error texts.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/command.hpp"

namespace keepctl::shell {

enum class FlagKind { Bool, String, Int, StringList };

// One flag as help and completion show it.
struct FlagInfo {
  std::string name;       // long name without dashes
  char shorthand = '\0';  // '\0': none
  FlagKind kind = FlagKind::String;
  std::string help;
  std::string defaultText;  // the default as Go prints it ("true", "0", "[]", text)
};

// Registration: each sets the variable to its default and binds it to the flag.
void addStringFlag(Command& cmd, std::string_view name, std::string& target, std::string_view defaultValue,
                   std::string_view help);
void addIntFlag(Command& cmd, std::string_view name, int& target, int defaultValue, std::string_view help);
void addBoolFlag(Command& cmd, std::string_view name, bool& target, bool defaultValue, std::string_view help,
                 char shorthand = '\0');
// A list flag: each occurrence is split at commas and added to the list.
void addListFlag(Command& cmd, std::string_view name, std::vector<std::string>& target, std::string_view help);

// The command's flags in registration order.
std::vector<FlagInfo> flagInfos(const Command& cmd);

// The command's flags sorted by long name, as help and completion list them.
std::vector<FlagInfo> flagInfosByName(const Command& cmd);

// The flag with this long name (no dashes) or shorthand; nullopt when none.
std::optional<FlagInfo> findFlag(const Command& cmd, std::string_view name);
std::optional<FlagInfo> findShorthand(const Command& cmd, char shorthand);

// One flag occurrence with its checked value.
struct FlagUse {
  FlagInfo flag;
  std::string value;  // booleans "true"/"false", integers in decimal
};

struct ScannedWords {
  std::vector<FlagUse> uses;             // in command-line order
  std::vector<std::string> positionals;  // the words that are not flags
  bool flagsEnded = false;               // a "--" word ended the flags
};

// Reads the words as flags and positional words without storing anything.
// Fails with the first problem in word order: "unknown flag: --%s",
// "unknown shorthand flag: %q in -%s", "flag needs an argument: ...",
// "bad flag syntax: %s", or "invalid argument %q for %q flag: ...".
Result<ScannedWords> scanWords(const Command& cmd, const std::vector<std::string>& words);

// Stores the flags among words into their variables (through CLI11) and
// returns the positional words. Fails as scanWords does.
Result<std::vector<std::string>> parseFlags(Command& cmd, const std::vector<std::string>& words);

}  // namespace keepctl::shell
