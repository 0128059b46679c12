#include "shell/completion.hpp"

#include <algorithm>

#include "shell/find.hpp"
#include "shell/flags.hpp"
#include "stackdir/rules.hpp"
#include "util/control_chars.hpp"
#include "util/strings.hpp"
#include "workspace/config.hpp"
#include "workspace/stacks.hpp"

namespace keepctl {
namespace {

bool looksLikeFlag(std::string_view word) {
  return (word.size() >= 3 && word[1] == '-') || (word.size() >= 2 && word[0] == '-' && word[1] != '-');
}

// How the word at the cursor relates to the flags before it.
struct FlagValueAt {
  bool isValue = false;        // the word is a flag's value
  std::optional<FlagSpec> of;  // that flag, when known and given as a word of its own
};

// Whether the word at the cursor is a flag's value: "--flag=..." itself, or a
// word after a flag that takes a value (then dropped from rest). Unknown flags
// count too: their values are not ours to complete either.
FlagValueAt completingFlagValue(const Command& cmd, std::vector<std::string>& rest, std::string_view current) {
  if (current.starts_with("-")) return {current.find('=') != std::string_view::npos, std::nullopt};
  if (rest.empty() || !looksLikeFlag(rest.back()) || rest.back().find('=') != std::string::npos) return {};
  std::string_view previous = rest.back();
  auto flag = previous.starts_with("--") ? findFlag(cmd, previous.substr(2)) : findShorthand(cmd, previous.back());
  if (flag && flag->kind == FlagKind::Bool) return {};
  rest.pop_back();
  return {true, std::move(flag)};
}

// The names of the stacks in the configured stacks folder that start with
// current, each described by its port. The root instance has no name to offer.
std::vector<std::string> stackNameCandidates(std::string_view current) {
  std::vector<std::string> names;
  auto config = loadConfig();
  if (!config || config->stacksDir.empty()) return names;
  auto stacks = scanStacks(config->stacksDir);
  if (!stacks) return names;
  for (const StackInfo& stack : *stacks) {
    // Only a name deploy could have made is offered: anything else (a folder
    // named "openbao-a;touch x" on a shared host) would be pasted into the
    // command line unquoted and run on Enter.
    if (stack.name.empty() || !validateStackName(stack.name) || !stack.name.starts_with(current)) continue;
    names.push_back(stack.port > 0 ? stack.name + "\tport " + std::to_string(stack.port) : stack.name);
  }
  return names;
}

CompletionAnswer completeFlagValue(const std::optional<FlagSpec>& flag, std::string_view current) {
  if (!flag) return {};
  switch (flag->values) {
    case ValueHint::StackNames: return {stackNameCandidates(current), directive::kNoFileComp};
    case ValueHint::Folders: return {{}, directive::kFilterDirs};
    case ValueHint::Typed: return {{}, directive::kNoFileComp};
    case ValueHint::Files:
    case ValueHint::Any: break;
  }
  return {};
}

bool helpOrVersionGiven(const ScannedWords& scanned) {
  return std::any_of(scanned.uses.begin(), scanned.uses.end(), [](const FlagUse& use) {
    // upgrade's --version takes a release, not a yes.
    return (use.flag.name == "help" || use.flag.name == "version") && use.flag.kind == FlagKind::Bool &&
           use.value == "true";
  });
}

std::vector<std::string> flagCandidates(const Command& cmd, const ScannedWords& scanned, std::string_view current) {
  std::vector<std::string> candidates;
  for (const FlagSpec& flag : flagsByName(cmd)) {
    bool given = std::any_of(scanned.uses.begin(), scanned.uses.end(),
                             [&](const FlagUse& use) { return use.flag.name == flag.name; });
    // A flag already given is offered again only when it adds to a list.
    if (given && flag.kind != FlagKind::StringList && flag.kind != FlagKind::StringArray) continue;
    std::string name = "--" + flag.name;
    if (name.starts_with(current)) candidates.push_back(name + "\t" + flag.usage);
    std::string shorthand = flag.shorthand != '\0' ? std::string("-") + flag.shorthand : std::string();
    if (!shorthand.empty() && shorthand.starts_with(current)) candidates.push_back(shorthand + "\t" + flag.usage);
  }
  return candidates;
}

void addChildren(const Command& cmd, std::string_view current, CompletionAnswer& answer) {
  for (const Command* child : cmd.sortedChildren()) {
    if (!child->shownInLists()) continue;
    if (child->name().starts_with(current)) answer.candidates.push_back(child->name() + "\t" + child->shortHelp);
    answer.directive = directive::kNoFileComp;
  }
}

}  // namespace

CompletionAnswer completeWords(Command& root, std::vector<std::string> words) {
  std::string current = words.empty() ? std::string() : words.back();
  if (!words.empty()) words.pop_back();

  Lookup lookup = findCommand(root, words);
  if (lookup.error || lookup.command->flagParsing == FlagParsing::Disabled) return {};
  Command& cmd = *lookup.command;
  if (auto value = completingFlagValue(cmd, lookup.words, current); value.isValue) {
    return completeFlagValue(value.of, current);
  }
  auto scanned = scanWords(cmd, lookup.words);
  if (!scanned) return {};
  if (helpOrVersionGiven(*scanned)) return {{}, directive::kNoFileComp};

  if (current.starts_with("-") && !scanned->flagsEnded) {
    return {flagCandidates(cmd, *scanned, current), directive::kNoFileComp};
  }
  CompletionAnswer answer;
  if (cmd.parent != nullptr && cmd.name() == "help") {
    // `help` takes a command path: offer the children of what it names so far.
    answer.directive = directive::kNoFileComp;
    Lookup target = findCommand(root, scanned->positionals);
    if (!target.error) addChildren(*target.command, current, answer);
    return answer;
  }
  // The workflows take no positional argument but the files some name: no
  // file names to offer past those.
  if (cmd.runnable() && cmd.children.empty() && cmd.validArgs.empty() && scanned->positionals.size() >= cmd.fileArgs) {
    answer.directive = directive::kNoFileComp;
  }
  if (!scanned->positionals.empty()) return answer;
  if (scanned->uses.empty()) addChildren(cmd, current, answer);
  if (!cmd.validArgs.empty()) {
    for (const auto& value : cmd.validArgs) {
      if (value.starts_with(current)) answer.candidates.push_back(value);
    }
    answer.directive = directive::kNoFileComp;
  }
  return answer;
}

std::string formatAnswer(const CompletionAnswer& answer, Descriptions descriptions) {
  std::string text;
  for (const auto& candidate : answer.candidates) {
    std::string_view line = candidate;
    if (descriptions == Descriptions::Omitted) line = line.substr(0, line.find('\t'));
    text.append(line.substr(0, line.find('\n'))).append("\n");
  }
  return text + ":" + std::to_string(answer.directive) + "\n";
}

const std::vector<std::string>& completionShells() {
  static const std::vector<std::string> shells = {"bash", "zsh", "fish", "powershell"};
  return shells;
}

}  // namespace keepctl
