// Reading command-line words into one run's flag values: the forms a flag
// and its value may take, positional words, and the first error in word order.

#include <gtest/gtest.h>

#include "shell/command.hpp"
#include "shell/flags.hpp"
#include "test_support.hpp"

namespace keepctl {
namespace {

// A command with one flag of each kind and the usual help flag.
struct Sample {
  Command cmd;

  Sample() {
    cmd.use = "sample";
    // Each entry gives kind, name, default as text, and usage; help alone adds a shorthand letter,
    // which the "-h" rows rely on. Clipboard defaults to true so that a row can show a boolean
    // being switched off.
    cmd.flags = {{FlagKind::String, "name", "", "Stack name"},
                 {FlagKind::Int, "port", "0", "Port"},
                 {FlagKind::Bool, "clipboard", "true", "Clipboard"},
                 {FlagKind::Bool, "json", "false", "JSON"},
                 {FlagKind::StringList, "env", "[]", "Environments"},
                 {FlagKind::Bool, "help", "false", "help for sample", 'h'}};
  }
};

// A row states the wanted value of the flags even when its words do not mention them, so a flag
// changed by accident fails too. The row without words therefore lists the plain defaults: "", 0,
// true, false and two empty lists.
struct ParseCase {
  std::vector<std::string> words;
  std::string name;
  int port;
  bool clipboard;
  bool json;
  std::vector<std::string> envs;
  std::vector<std::string> positionals;
};

class ParseFlagsTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseFlagsTest, StoresValuesAndKeepsPositionals) {
  const ParseCase& c = GetParam();
  Sample sample;
  auto parsed = parseFlags(sample.cmd, c.words);
  // Stops here on a failed parse, because the lines below read through the result.
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  // A reference into the parse result, so it is valid only while parsed lives.
  const FlagValues& flags = parsed->flags;
  EXPECT_EQ(flags.text("name"), c.name);
  EXPECT_EQ(flags.number("port"), c.port);
  EXPECT_EQ(flags.boolean("clipboard"), c.clipboard);
  EXPECT_EQ(flags.boolean("json"), c.json);
  EXPECT_EQ(flags.list("env"), c.envs);
  EXPECT_EQ(parsed->positionals, c.positionals);
}

using Words = std::vector<std::string>;

// Only the first "=" splits a word, so "--name=a=b" stores "a=b". A repeated string or boolean
// keeps its last value, while a list grows: "a,b" and then "c" give three entries, and an empty
// value adds none. A lone "-" and an empty word are positional. The "--" itself is dropped, and
// "--name" after it stays a plain word.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseFlagsTest,
    ::testing::Values(ParseCase{{}, "", 0, true, false, {}, {}},
                      ParseCase{{"--name", "web", "--port", "8951"}, "web", 8951, true, false, {}, {}},
                      ParseCase{{"--name=web", "--port=0x10"}, "web", 16, true, false, {}, {}},
                      ParseCase{{"--name=a=b"}, "a=b", 0, true, false, {}, {}},
                      // A value-taking flag takes the next word whatever it looks like.
                      ParseCase{{"--name", "--json"}, "--json", 0, true, false, {}, {}},
                      ParseCase{{"--name", "-x"}, "-x", 0, true, false, {}, {}},
                      ParseCase{{"--name", "a", "--name", "b"}, "b", 0, true, false, {}, {}},
                      ParseCase{{"--json", "--clipboard=false"}, "", 0, false, true, {}, {}},
                      ParseCase{{"--clipboard=F", "--clipboard=1"}, "", 0, true, false, {}, {}},
                      // A boolean never takes the next word: "false" is positional.
                      ParseCase{{"--clipboard", "false"}, "", 0, true, false, {}, {"false"}},
                      ParseCase{{"--env", "a,b", "--env", "c"}, "", 0, true, false, {"a", "b", "c"}, {}},
                      ParseCase{{"--env=dev"}, "", 0, true, false, {"dev"}, {}},
                      ParseCase{{"--env", ""}, "", 0, true, false, {}, {}},
                      ParseCase{{"one", "--json", "two", "-", ""}, "", 0, true, true, {}, {"one", "two", "-", ""}},
                      ParseCase{{"--json", "--", "--name", "x"}, "", 0, true, true, {}, {"--name", "x"}},
                      ParseCase{{"--port", "-7"}, "", -7, true, false, {}, {}}),
    [](const auto& p) { return keepctl::testing::numberedName(p.index, p.param.words); });

// Holds the complete message, so a change of wording in the parser has to be made here as well.
struct ErrorCase {
  std::vector<std::string> words;
  std::string message;
};

class ParseFlagsErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ParseFlagsErrorTest, ReportsTheFirstProblem) {
  Sample sample;
  // Despite its name this is the whole parse result, of which only the error is read.
  auto positionals = parseFlags(sample.cmd, GetParam().words);
  ASSERT_FALSE(positionals.has_value());
  EXPECT_EQ(positionals.error().message(), GetParam().message);
}

// Letters after a single dash are read one by one: in "-hxy" the h is accepted as help, then x
// fails, and the message shows what was left, "-xy". An unknown long flag is reported without its
// value, so "--bogus=1" and "--bogus" read alike. A bad value names the flag with its shorthand if
// it has one, hence "-h, --help" but plain "--port".
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseFlagsErrorTest,
    ::testing::Values(
        ErrorCase{{"--bogus"}, "unknown flag: --bogus"}, ErrorCase{{"--bogus=1"}, "unknown flag: --bogus"},
        ErrorCase{{"-x"}, "unknown shorthand flag: 'x' in -x"},
        ErrorCase{{"-hxy"}, "unknown shorthand flag: 'x' in -xy"}, ErrorCase{{"---name"}, "bad flag syntax: ---name"},
        ErrorCase{{"--=x"}, "bad flag syntax: --=x"}, ErrorCase{{"--name"}, "flag needs an argument: --name"},
        ErrorCase{{"--port", "x"},
                  "invalid argument \"x\" for \"--port\" flag: strconv.ParseInt: parsing \"x\": invalid syntax"},
        ErrorCase{{"--port", "99999999999"},
                  "invalid argument \"99999999999\" for \"--port\" flag: strconv.ParseInt: parsing \"99999999999\": "
                  "value out of range"},
        ErrorCase{{"--json="},
                  "invalid argument \"\" for \"--json\" flag: strconv.ParseBool: parsing \"\": invalid syntax"},
        ErrorCase{{"-h=maybe"},
                  "invalid argument \"maybe\" for \"-h, --help\" flag: strconv.ParseBool: parsing \"maybe\": invalid "
                  "syntax"},
        // Errors come in word order.
        ErrorCase{{"--bogus", "--port", "x"}, "unknown flag: --bogus"},
        ErrorCase{{"--port", "x", "--bogus"},
                  "invalid argument \"x\" for \"--port\" flag: strconv.ParseInt: parsing \"x\": invalid syntax"}),
    [](const auto& p) { return keepctl::testing::numberedName(p.index, p.param.words); });

// An explicit empty value and the default both read as "", so given() is the only way to tell them
// apart.
TEST(ParseFlags, RecordsWhichFlagsWereGivenEvenEmpty) {
  Sample sample;
  auto given = parseFlags(sample.cmd, {"--name="});
  ASSERT_TRUE(given.has_value());
  EXPECT_TRUE(given->flags.given("name"));
  EXPECT_EQ(given->flags.text("name"), "");

  // A positional word alone must not mark a flag as given.
  auto absent = parseFlags(sample.cmd, {"word"});
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->flags.given("name"));
}

// Each parse starts from the declared defaults: nothing an earlier parse of the
// same command read carries over.
TEST(ParseFlags, EachParseStartsFromTheDefaults) {
  Sample sample;
  // Moves every flag except help away from its default, so a value left behind would show up in
  // the second parse.
  auto first = parseFlags(sample.cmd, {"--name", "web", "--port", "7", "--clipboard=false", "--json", "--env", "a,b"});
  ASSERT_TRUE(first.has_value());
  // The first result stays alive across this parse, so the last checks can tell whether it was
  // overwritten.
  auto second = parseFlags(sample.cmd, {});
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->flags.text("name"), "");
  EXPECT_EQ(second->flags.number("port"), 0);
  EXPECT_TRUE(second->flags.boolean("clipboard"));
  EXPECT_FALSE(second->flags.boolean("json"));
  // Lists add up within one parse, so shared storage would show here as "a" and "b".
  EXPECT_TRUE(second->flags.list("env").empty());
  EXPECT_FALSE(second->flags.given("name"));
  // The first run's values are its own.
  EXPECT_EQ(first->flags.text("name"), "web");
  // The outer parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(first->flags.list("env"), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace keepctl
