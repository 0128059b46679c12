#pragma once
// Shell completion: the answers to the scripts' requests. The scripts
// themselves are in shell/completion_scripts.hpp.
//
// A script runs `keepctl __complete <words before the cursor...> <word at the
// cursor>` and reads one candidate a line ("name" or "name<TAB>description"),
// then a last line ":<directive>". The directive is a set of bits.

#include <string>
#include <string_view>
#include <vector>

#include "shell/command.hpp"

namespace keepctl {

namespace directive {
inline constexpr int kDefault = 0;      // the shell may fall back to file names
inline constexpr int kError = 1;        // offer nothing
inline constexpr int kNoSpace = 2;      // no blank after the completed word
inline constexpr int kNoFileComp = 4;   // no file names as a fallback
inline constexpr int kFilterDirs = 16;  // folder names only
}  // namespace directive

struct CompletionAnswer {
  std::vector<std::string> candidates;  // "name" or "name\tdescription"
  int directive = directive::kDefault;
};

enum class Descriptions { Shown, Omitted };

// The candidates for the last of words, read with the words before it
// against the tree below root. An empty list completes an empty word. Never
// fails.
CompletionAnswer completeWords(Command& root, std::vector<std::string> words);

// The answer as the scripts read it. Never fails.
std::string formatAnswer(const CompletionAnswer& answer, Descriptions descriptions);

// The names of the shells a script exists for, in the order help lists them.
// Never fails.
const std::vector<std::string>& completionShells();

}  // namespace keepctl
