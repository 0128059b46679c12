#include "shell/find.hpp"

#include <algorithm>

#include "shell/flags.hpp"
#include "util/strings.hpp"

namespace keepctl {
namespace {

bool isBoolFlag(const std::optional<FlagSpec>& flag) { return flag && flag->kind == FlagKind::Bool; }

// Levenshtein distance between two texts, compared byte by byte after lower-casing.
std::size_t editDistance(std::string_view a, std::string_view b) {
  std::string s = toLower(a);
  std::string t = toLower(b);
  std::vector<std::size_t> row(t.size() + 1);
  for (std::size_t j = 0; j <= t.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= s.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= t.size(); ++j) {
      std::size_t above = row[j];
      std::size_t cost = s[i - 1] == t[j - 1] ? 0 : 1;
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + cost});
      diagonal = above;
    }
  }
  return row[t.size()];
}

// The index in words of the first non-flag word, or npos. A flag that is not
// known to be boolean is taken to consume the next word as its value.
std::size_t firstCommandWord(const Command& cmd, const std::vector<std::string>& words) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--") return std::string::npos;
    bool hasValue = word.find('=') != std::string::npos;
    bool longFlag = word.starts_with("--") && !hasValue && !isBoolFlag(findFlag(cmd, std::string_view(word).substr(2)));
    bool shortFlag = word.starts_with("-") && !hasValue && word.size() == 2 && !isBoolFlag(findShorthand(cmd, word[1]));
    if (longFlag || shortFlag) {
      // A value-taking flag at the end, or followed by one word, leaves no command word.
      if (words.size() - i <= 2) return std::string::npos;
      ++i;
      continue;
    }
    if (!word.empty() && word[0] != '-') return i;
  }
  return std::string::npos;
}

}  // namespace

std::vector<std::string> wordsWithoutFlags(const Command& cmd, const std::vector<std::string>& words) {
  std::vector<std::string> rest;
  std::vector<std::string> remaining = words;
  for (;;) {
    std::size_t index = firstCommandWord(cmd, remaining);
    if (index == std::string::npos) return rest;
    rest.push_back(remaining[index]);
    remaining.erase(remaining.begin(), remaining.begin() + static_cast<long>(index) + 1);
  }
}

Lookup findCommand(Command& root, const std::vector<std::string>& words) {
  Lookup lookup{&root, words, std::nullopt};
  for (;;) {
    std::size_t index = firstCommandWord(*lookup.command, lookup.words);
    if (index == std::string::npos) break;
    Command* next = lookup.command->findChild(lookup.words[index]);
    if (next == nullptr) break;
    lookup.words.erase(lookup.words.begin() + static_cast<long>(index));
    lookup.command = next;
  }
  // Only the root rejects a word that names none of its commands; every other
  // command takes extra words as positional arguments.
  const Command& found = *lookup.command;
  if (found.parent == nullptr && !found.argsCheck && !found.children.empty()) {
    auto rest = wordsWithoutFlags(found, lookup.words);
    if (!rest.empty()) {
      lookup.error = Error(fmt::format("unknown command {} for {}{}", quoteText(rest.front()), quoteText(found.path()),
                                       suggestionText(found, rest.front())));
    }
  }
  return lookup;
}

std::vector<std::string> suggestionsFor(const Command& cmd, std::string_view word) {
  std::vector<std::string> names;
  for (const Command* child : cmd.sortedChildren()) {
    if (!child->available()) continue;
    std::string name = child->name();
    if (editDistance(word, name) <= 2 || startsWith(toLower(name), toLower(word))) names.push_back(name);
  }
  return names;
}

std::string suggestionText(const Command& cmd, std::string_view word) {
  auto names = suggestionsFor(cmd, word);
  if (names.empty()) return {};
  std::string text = "\n\nDid you mean this?\n";
  for (const auto& name : names) text += "\t" + name + "\n";
  return text;
}

}  // namespace keepctl
