/*
 * Builds the help, usage and version texts as plain strings from a command tree; nothing is
 * printed or stored here. helpText puts the description above usageText, which joins the use line,
 * aliases, grouped command lists, flag table and closing hint. Optional blocks bring their own
 * leading line breaks, so one that is left out leaves no gap. flagValueWord and flagHelpText also
 * serve the manual page, which keeps its value words and defaults the same as here.
 */
#include "shell/help.hpp"

#include <algorithm>

#include "shell/flags.hpp"
#include "util/strings.hpp"

namespace keepctl {
namespace {

// Command names are padded to the longest listed sibling, and at least this.
constexpr std::size_t kMinNamePadding = 11;

std::string trimTrailingSpace(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t' || text.back() == '\r')) {
    text.pop_back();
  }
  return text;
}

// Reads cmd.parent unchecked, so cmd must not be the root. Siblings of every group are measured
// together, which lines the help column up across groups: a longest name of 14 pads to 14, one of
// 6 still pads to 11.
std::size_t namePadding(const Command& cmd) {
  std::size_t longest = 0;
  for (const auto& sibling : cmd.parent->children) {
    if (sibling->visibility == Visibility::Listed) longest = std::max(longest, sibling->name().size());
  }
  return std::max(kMinNamePadding, longest);
}

std::string commandLine(const Command& cmd) {
  return "\n  " + padRight(cmd.name(), namePadding(cmd)) + " " + cmd.shortHelp;
}

std::string typeWord(FlagKind kind) {
  switch (kind) {
    case FlagKind::String: return "string";
    case FlagKind::Int: return "int";
    case FlagKind::StringList: return "strings";
    case FlagKind::StringArray: return "stringArray";
    case FlagKind::Bool: break;
  }
  return {};
}

// Compares spellings, not values: an integer default written "0" is hidden, while "00" would be
// shown as a default.
bool defaultIsZero(const FlagSpec& flag) {
  switch (flag.kind) {
    case FlagKind::Bool: return flag.defaultText == "false";
    case FlagKind::Int: return flag.defaultText == "0";
    case FlagKind::StringList:
    case FlagKind::StringArray: return flag.defaultText == "[]";
    case FlagKind::String: break;
  }
  return flag.defaultText.empty();
}

std::string commandSections(const Command& cmd) {
  std::string text;
  auto children = cmd.sortedChildren();
  for (const HelpGroup& group : cmd.groups) {
    text += "\n\n" + group.title;
    for (const Command* child : children) {
      if (child->group == group.id && child->shownInLists()) text += commandLine(*child);
    }
  }
  // Without groups one heading covers the shown children and their group field is ignored. With
  // groups, a child is listed only if its group is empty or equals a declared id.
  bool ungrouped = std::any_of(children.begin(), children.end(),
                               [](const Command* child) { return child->shownInLists() && child->group.empty(); });
  if (cmd.groups.empty() || ungrouped) {
    text += cmd.groups.empty() ? "\n\nAvailable Commands:" : "\n\nAdditional Commands:";
    for (const Command* child : children) {
      if (child->shownInLists() && (cmd.groups.empty() || child->group.empty())) text += commandLine(*child);
    }
  }
  return text;
}

}  // namespace

std::string useLine(const Command& cmd) {
  std::string line = cmd.parent ? cmd.parent->path() + " " + cmd.use : cmd.use;
  if (cmd.flagsInUseLine == FlagsInUseLine::Omitted) return line;
  // A use text that already places "[flags]" itself does not get a second one.
  if (!cmd.flags.empty() && line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

std::string flagUsages(const Command& cmd) {
  std::vector<std::pair<std::string, std::string>> rows;
  std::size_t width = 0;
  for (const FlagSpec& flag : flagsByName(cmd)) {
    // The six blanks take the place of "  -h, ", so long names start in the same column with or
    // without a shorthand.
    std::string names =
        flag.shorthand != '\0' ? std::string("  -") + flag.shorthand + ", --" + flag.name : "      --" + flag.name;
    if (std::string type = flagValueWord(flag); !type.empty()) names += " " + type;
    width = std::max(width, names.size());
    rows.emplace_back(std::move(names), flagHelpText(flag));
  }
  std::string text;
  // The padding needs the widest row, so the rows are collected first and joined only now.
  for (const auto& [names, help] : rows) text += padRight(names, width) + "   " + help + "\n";
  return text;
}

std::string flagValueWord(const FlagSpec& flag) { return typeWord(flag.kind); }

std::string flagHelpText(const FlagSpec& flag) {
  std::string help = flag.usage;
  if (!defaultIsZero(flag)) {
    help += flag.kind == FlagKind::String ? " (default " + quoteText(flag.defaultText) + ")"
                                          : " (default " + flag.defaultText + ")";
  }
  return help;
}

std::string usageText(const Command& cmd) {
  std::string text = "Usage:";
  if (cmd.runnable()) text += "\n  " + useLine(cmd);
  if (cmd.hasAvailableChildren()) text += "\n  " + cmd.path() + " [command]";
  if (!cmd.aliases.empty()) text += "\n\nAliases:\n  " + cmd.name() + ", " + join(cmd.aliases, ", ");
  if (cmd.hasAvailableChildren()) text += commandSections(cmd);
  // Each table row ends with a line end; trimming the last one leaves exactly one empty line
  // before the closing hint.
  if (std::string flags = flagUsages(cmd); !flags.empty()) text += "\n\nFlags:\n" + trimTrailingSpace(flags);
  if (cmd.hasAvailableChildren()) {
    text += "\n\nUse \"" + cmd.path() + " [command] --help\" for more information about a command.";
  }
  return text + "\n";
}

std::string helpText(const Command& cmd) {
  std::string about = trimTrailingSpace(cmd.longHelp.empty() ? cmd.shortHelp : cmd.longHelp);
  std::string text = about.empty() ? std::string() : about + "\n\n";
  if (cmd.runnable() || !cmd.children.empty()) text += usageText(cmd);
  return text;
}

std::string versionText(const Command& root) { return root.name() + " version " + root.version + "\n"; }

}  // namespace keepctl
