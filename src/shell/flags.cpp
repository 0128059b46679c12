#include "shell/flags.hpp"

#include <algorithm>

#include <CLI/CLI.hpp>

#include "shell/go_values.hpp"
#include "util/strings.hpp"
#include "util/utf8.hpp"

namespace keepctl::shell {
namespace {

// The kind travels in the option's type name, so CLI11 stays the one record of the flags.
constexpr std::string_view kindName(FlagKind kind) {
  switch (kind) {
    case FlagKind::Bool: return "bool";
    case FlagKind::Int: return "int";
    case FlagKind::StringList: return "strings";
    case FlagKind::String: break;
  }
  return "string";
}

FlagKind kindOf(const CLI::Option& option) {
  std::string type = option.get_type_name();
  if (type == "bool") return FlagKind::Bool;
  if (type == "int") return FlagKind::Int;
  if (type == "strings") return FlagKind::StringList;
  return FlagKind::String;
}

FlagInfo infoOf(const CLI::Option& option) {
  FlagInfo info;
  info.name = option.get_lnames().empty() ? std::string() : option.get_lnames().front();
  if (!option.get_snames().empty()) info.shorthand = option.get_snames().front().front();
  info.kind = kindOf(option);
  info.help = option.get_description();
  info.defaultText = option.get_default_str();
  return info;
}

std::string optionNames(std::string_view name, char shorthand) {
  std::string names;
  if (shorthand != '\0') names = std::string("-") + shorthand + ",";
  return names + "--" + std::string(name);
}

void finish(CLI::Option* option, FlagKind kind, std::string defaultText) {
  option->type_name(std::string(kindName(kind)));
  option->default_str(std::move(defaultText));
}

// A byte quoted the way Go's %q prints a character: 'x', '\'', '\x01'.
std::string quoteChar(char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  // A byte stands for the code point of the same value, as a Go rune would.
  std::string utf8;
  appendUtf8(utf8, static_cast<unsigned char>(c));
  std::string quoted = goQuote(utf8);
  return "'" + quoted.substr(1, quoted.size() - 2) + "'";
}

// How the flag is named in value errors: "-h, --help" or "--port".
std::string errorName(const FlagInfo& flag) {
  std::string name = "--" + flag.name;
  return flag.shorthand != '\0' ? std::string("-") + flag.shorthand + ", " + name : name;
}

Result<FlagUse> checkValue(const FlagInfo& flag, std::string_view value) {
  auto invalid = [&](const Error& cause) {
    return failf("invalid argument {} for {} flag: {}", goQuote(value), goQuote(errorName(flag)), cause.message());
  };
  switch (flag.kind) {
    case FlagKind::Bool: {
      auto parsed = parseGoBool(value);
      if (!parsed) return invalid(parsed.error());
      return FlagUse{flag, *parsed ? "true" : "false"};
    }
    case FlagKind::Int: {
      auto parsed = parseGoInt(value);
      if (!parsed) return invalid(parsed.error());
      return FlagUse{flag, std::to_string(*parsed)};
    }
    case FlagKind::String:
    case FlagKind::StringList: break;
  }
  return FlagUse{flag, std::string(value)};
}

// Reads one "--name[=value]" word; may take the next word as the value.
Result<FlagUse> scanLong(const Command& cmd, const std::vector<std::string>& words, std::size_t& i) {
  const std::string& word = words[i];
  std::string_view body = std::string_view(word).substr(2);
  if (body.empty() || body[0] == '-' || body[0] == '=') return failf("bad flag syntax: {}", word);
  std::size_t equals = body.find('=');
  std::string_view name = body.substr(0, equals);
  auto flag = findFlag(cmd, name);
  if (!flag) return failf("unknown flag: --{}", name);
  if (equals != std::string_view::npos) return checkValue(*flag, body.substr(equals + 1));
  if (flag->kind == FlagKind::Bool) return checkValue(*flag, "true");
  if (i + 1 < words.size()) return checkValue(*flag, words[++i]);
  return failf("flag needs an argument: {}", word);
}

// Reads one "-abc" word of shorthands; may take the next word as a value.
Result<> scanShorthands(const Command& cmd, const std::vector<std::string>& words, std::size_t& i,
                        std::vector<FlagUse>& uses) {
  std::string_view shorts = std::string_view(words[i]).substr(1);
  while (!shorts.empty()) {
    char c = shorts[0];
    auto flag = findShorthand(cmd, c);
    if (!flag) return failf("unknown shorthand flag: {} in -{}", quoteChar(c), shorts);
    std::string value;
    if (shorts.size() > 2 && shorts[1] == '=') {
      value = shorts.substr(2);
      shorts = {};
    } else if (flag->kind == FlagKind::Bool) {
      value = "true";
      shorts.remove_prefix(1);
    } else if (shorts.size() > 1) {
      value = shorts.substr(1);
      shorts = {};
    } else if (i + 1 < words.size()) {
      value = words[++i];
      shorts = {};
    } else {
      return failf("flag needs an argument: {} in -{}", quoteChar(c), shorts);
    }
    auto use = checkValue(*flag, value);
    if (!use) return std::unexpected(use.error());
    uses.push_back(std::move(*use));
  }
  return {};
}

}  // namespace

void addStringFlag(Command& cmd, std::string_view name, std::string& target, std::string_view defaultValue,
                   std::string_view help) {
  target = defaultValue;
  auto* option = cmd.flags->add_option(optionNames(name, '\0'), target, std::string(help));
  option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  finish(option, FlagKind::String, target);
}

void addIntFlag(Command& cmd, std::string_view name, int& target, int defaultValue, std::string_view help) {
  target = defaultValue;
  auto* option = cmd.flags->add_option(optionNames(name, '\0'), target, std::string(help));
  option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  finish(option, FlagKind::Int, std::to_string(defaultValue));
}

void addBoolFlag(Command& cmd, std::string_view name, bool& target, bool defaultValue, std::string_view help,
                 char shorthand) {
  target = defaultValue;
  auto* option = cmd.flags->add_flag(optionNames(name, shorthand), target, std::string(help));
  finish(option, FlagKind::Bool, defaultValue ? "true" : "false");
}

void addListFlag(Command& cmd, std::string_view name, std::vector<std::string>& target, std::string_view help) {
  target.clear();
  auto* option = cmd.flags->add_option(optionNames(name, '\0'), target, std::string(help));
  option->delimiter(',')->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  finish(option, FlagKind::StringList, "[]");
}

std::vector<FlagInfo> flagInfos(const Command& cmd) {
  std::vector<FlagInfo> infos;
  for (const CLI::Option* option : cmd.flags->get_options()) infos.push_back(infoOf(*option));
  return infos;
}

std::vector<FlagInfo> flagInfosByName(const Command& cmd) {
  auto infos = flagInfos(cmd);
  std::stable_sort(infos.begin(), infos.end(), [](const FlagInfo& a, const FlagInfo& b) { return a.name < b.name; });
  return infos;
}

std::optional<FlagInfo> findFlag(const Command& cmd, std::string_view name) {
  for (const CLI::Option* option : cmd.flags->get_options()) {
    const auto& names = option->get_lnames();
    if (std::find(names.begin(), names.end(), name) != names.end()) return infoOf(*option);
  }
  return std::nullopt;
}

std::optional<FlagInfo> findShorthand(const Command& cmd, char shorthand) {
  for (const CLI::Option* option : cmd.flags->get_options()) {
    const auto& names = option->get_snames();
    if (std::find(names.begin(), names.end(), std::string(1, shorthand)) != names.end()) return infoOf(*option);
  }
  return std::nullopt;
}

Result<ScannedWords> scanWords(const Command& cmd, const std::vector<std::string>& words) {
  ScannedWords scanned;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word.size() < 2 || word[0] != '-') {
      scanned.positionals.push_back(word);
    } else if (word == "--") {
      scanned.positionals.insert(scanned.positionals.end(), words.begin() + static_cast<long>(i) + 1, words.end());
      scanned.flagsEnded = true;
      break;
    } else if (word[1] == '-') {
      auto use = scanLong(cmd, words, i);
      if (!use) return std::unexpected(use.error());
      scanned.uses.push_back(std::move(*use));
    } else if (auto done = scanShorthands(cmd, words, i, scanned.uses); !done) {
      return std::unexpected(done.error());
    }
  }
  return scanned;
}

Result<std::vector<std::string>> parseFlags(Command& cmd, const std::vector<std::string>& words) {
  auto scanned = scanWords(cmd, words);
  if (!scanned) return std::unexpected(scanned.error());
  // Every value is checked by now; CLI11 converts and stores them. An empty
  // value must be a word of its own, as CLI11 reads "--name=" as missing.
  std::vector<std::string> tokens;
  for (const FlagUse& use : scanned->uses) {
    std::string name = "--" + use.flag.name;
    // An empty list value adds no item (CLI11 would add an empty one).
    if (use.flag.kind == FlagKind::StringList && use.value.empty()) continue;
    if (use.value.empty()) {
      tokens.push_back(name);
      tokens.emplace_back();
    } else {
      tokens.push_back(name + "=" + use.value);
    }
  }
  std::reverse(tokens.begin(), tokens.end());  // CLI11 reads a vector from the back
  try {
    cmd.flags->parse(tokens);
  } catch (const CLI::Error& e) {
    return failf("{}", e.what());
  }
  return std::move(scanned->positionals);
}

}  // namespace keepctl::shell
