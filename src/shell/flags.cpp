#include "shell/flags.hpp"

#include <algorithm>

#include <CLI/CLI.hpp>

#include "shell/flag_scalars.hpp"
#include "util/strings.hpp"
#include "util/utf8.hpp"

namespace keepctl {
namespace {

std::string optionNames(std::string_view name, char shorthand) {
  std::string names;
  if (shorthand != '\0') names = std::string("-") + shorthand + ",";
  return names + "--" + std::string(name);
}

// A byte in single quotes with quoteText's escapes, except that a single quote
// is escaped and a double quote is not: 'x', '\'', '"', '\x01'.
std::string quoteChar(char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  // A byte stands for the code point of the same value: 0xE9 shows as 'é'.
  std::string utf8;
  appendUtf8(utf8, static_cast<unsigned char>(c));
  std::string quoted = quoteText(utf8);
  return "'" + quoted.substr(1, quoted.size() - 2) + "'";
}

// How the flag is named in value errors: "-h, --help" or "--port".
std::string errorName(const FlagSpec& flag) {
  std::string name = "--" + flag.name;
  return flag.shorthand != '\0' ? std::string("-") + flag.shorthand + ", " + name : name;
}

Result<FlagUse> checkValue(const FlagSpec& flag, std::string_view value) {
  auto invalid = [&](const Error& cause) {
    return failf("invalid argument {} for {} flag: {}", quoteText(value), quoteText(errorName(flag)), cause.message());
  };
  switch (flag.kind) {
    case FlagKind::Bool: {
      auto parsed = parseFlagBool(value);
      if (!parsed) return invalid(parsed.error());
      return FlagUse{flag, *parsed ? "true" : "false"};
    }
    case FlagKind::Int: {
      auto parsed = parseFlagInt(value);
      if (!parsed) return invalid(parsed.error());
      return FlagUse{flag, std::to_string(*parsed)};
    }
    case FlagKind::String:
    case FlagKind::StringList:
    case FlagKind::StringArray: break;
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
    auto use = TRY(checkValue(*flag, value));
    uses.push_back(std::move(use));
  }
  return {};
}

// Binds one CLI11 option per declared flag to its slot in values. Fails
// (false) when a flag is declared twice.
bool bindFlags(CLI::App& app, const std::vector<FlagSpec>& declared, FlagValues& values) {
  try {
    for (const FlagSpec& flag : declared) {
      FlagValues::Value& slot = *values.slot(flag.name);
      std::string names = optionNames(flag.name, flag.shorthand);
      switch (flag.kind) {
        case FlagKind::Bool: app.add_flag(names, std::get<bool>(slot)); break;
        case FlagKind::Int:
          app.add_option(names, std::get<int>(slot))->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
          break;
        case FlagKind::String:
          app.add_option(names, std::get<std::string>(slot))->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
          break;
        case FlagKind::StringList:
          app.add_option(names, std::get<std::vector<std::string>>(slot))
              ->delimiter(',')
              ->expected(1)
              ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
          break;
        case FlagKind::StringArray:
          app.add_option(names, std::get<std::vector<std::string>>(slot))
              ->expected(1)
              ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
          break;
      }
    }
  } catch (const CLI::Error&) {
    return false;
  }
  return true;
}

}  // namespace

std::vector<FlagSpec> flagsByName(const Command& cmd) {
  auto declared = cmd.flags;
  std::stable_sort(declared.begin(), declared.end(),
                   [](const FlagSpec& a, const FlagSpec& b) { return a.name < b.name; });
  return declared;
}

std::optional<FlagSpec> findFlag(const Command& cmd, std::string_view name) {
  for (const FlagSpec& flag : cmd.flags) {
    if (flag.name == name) return flag;
  }
  return std::nullopt;
}

std::optional<FlagSpec> findShorthand(const Command& cmd, char shorthand) {
  for (const FlagSpec& flag : cmd.flags) {
    if (flag.shorthand != '\0' && flag.shorthand == shorthand) return flag;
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
      auto use = TRY(scanLong(cmd, words, i));
      scanned.uses.push_back(std::move(use));
    } else {
      TRY(scanShorthands(cmd, words, i, scanned.uses));
    }
  }
  return scanned;
}

Result<ParsedWords> parseFlags(const Command& cmd, const std::vector<std::string>& words) {
  auto scanned = TRY(scanWords(cmd, words));
  ParsedWords parsed{FlagValues::defaults(cmd.flags), std::move(scanned.positionals)};
  // Every value is checked by now; a CLI11 app made for this run converts them
  // into this run's values.
  CLI::App app;
  app.set_help_flag();
  if (!bindFlags(app, cmd.flags, parsed.flags)) return fail("flag declared twice");
  // An empty value must be a word of its own, as CLI11 reads "--name=" as missing.
  std::vector<std::string> tokens;
  for (const FlagUse& use : scanned.uses) {
    std::string name = "--" + use.flag.name;
    // An empty list value adds no item (CLI11 would add an empty one).
    if ((use.flag.kind == FlagKind::StringList || use.flag.kind == FlagKind::StringArray) && use.value.empty()) {
      continue;
    }
    if (use.value.empty()) {
      tokens.push_back(name);
      tokens.emplace_back();
    } else {
      tokens.push_back(name + "=" + use.value);
    }
  }
  std::reverse(tokens.begin(), tokens.end());  // CLI11 reads a vector from the back
  try {
    app.parse(tokens);
  } catch (const CLI::Error& e) {
    return failf("{}", e.what());
  }
  for (const CLI::Option* option : app.get_options()) {
    if (option->count() > 0) parsed.flags.markGiven(option->get_lnames().front());
  }
  return parsed;
}

}  // namespace keepctl
