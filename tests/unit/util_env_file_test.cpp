// .env parsing: the line syntax, line endings and file reading.

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "util/env_file.hpp"
#include "test_support.hpp"

namespace keepctl {
namespace {

using testing::TempDir;

std::map<std::string, std::string> plain(const VariableSet& variables) {
  std::map<std::string, std::string> out;
  for (const auto& [name, value] : variables) out.emplace(name, std::string(value.view()));
  return out;
}

struct LineCase {
  const char* label;
  std::string line;
  std::optional<std::pair<std::string, std::string>> variable;  // nullopt: skipped
};

class EnvLineTest : public ::testing::TestWithParam<LineCase> {};

// Each line is followed by a known variable, so a skipped line still parses.
TEST_P(EnvLineTest, GivesItsVariableOrIsSkipped) {
  const LineCase& c = GetParam();
  std::map<std::string, std::string> expected{{"ANCHOR", "1"}};
  if (c.variable) expected.insert_or_assign(c.variable->first, c.variable->second);

  for (const char* ending : {"\n", "\r\n"}) {
    auto parsed = parseEnvLines(c.line + ending + "ANCHOR=1" + ending);
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(plain(*parsed), expected) << "line ending " << (ending[1] ? "CRLF" : "LF");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, EnvLineTest,
    ::testing::Values(
        LineCase{"comment", "# note", std::nullopt},
        LineCase{"indented_comment", "   # note", std::nullopt},
        LineCase{"commented_variable", "#NAME=value", std::nullopt},
        LineCase{"empty", "", std::nullopt},
        LineCase{"blanks", "   \t ", std::nullopt},
        LineCase{"no_equals", "JUSTAWORD", std::nullopt},
        LineCase{"empty_name", "=value", std::nullopt},
        LineCase{"blank_name", "   =value", std::nullopt},
        LineCase{"plain", "NAME=value", std::pair{"NAME", "value"}},
        LineCase{"further_equals", "NAME=a=b", std::pair{"NAME", "a=b"}},
        LineCase{"empty_value", "NAME=", std::pair{"NAME", ""}},
        LineCase{"export_is_part_of_name", "export NAME=value", std::pair{"export NAME", "value"}},
        LineCase{"no_inline_comment", "NAME=value # note", std::pair{"NAME", "value # note"}},
        LineCase{"spaces_around_equals", "NAME = \" spaced \"", std::pair{"NAME", " spaced "}},
        LineCase{"unpaired_open_quote", "NAME=\"abc", std::pair{"NAME", "abc"}},
        LineCase{"empty_quotes", "NAME=\"\"", std::pair{"NAME", ""}},
        LineCase{"mixed_trailing_quotes", "NAME=\"it'\"", std::pair{"NAME", "it"}},
        LineCase{"single_quotes", "NAME='x y'", std::pair{"NAME", "x y"}},
        LineCase{"inner_quotes_stay", "NAME=a\"b'c", std::pair{"NAME", "a\"b'c"}},
        LineCase{"no_expansion", "NAME=\"${OTHER}\"", std::pair{"NAME", "${OTHER}"}},
        LineCase{"no_escapes", "NAME=a\\nb", std::pair{"NAME", "a\\nb"}},
        LineCase{"unicode_space_trimmed", "\u00a0NAME\u00a0=\u2003v\u3000", std::pair{"NAME", "v"}},
        LineCase{"unicode_value", "NAME=gr\u00fc\u00dfe", std::pair{"NAME", "gr\u00fc\u00dfe"}}),
    [](const ::testing::TestParamInfo<LineCase>& row) { return std::string(row.param.label); });

TEST(EnvLines, LaterLineReplacesEarlierValue) {
  auto parsed = parseEnvLines("A=1\nB=2\nA=3\n");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(plain(*parsed), (std::map<std::string, std::string>{{"A", "3"}, {"B", "2"}}));
}

TEST(EnvLines, CrlfTextParsesLikeLfText) {
  const std::string lf = "# head\nA=1\n\nB = \"two words\"\nC='x'\nD=\n";
  std::string crlf;
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  auto a = parseEnvLines(lf);
  auto b = parseEnvLines(crlf);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(plain(*a), plain(*b));
  EXPECT_EQ(plain(*a).at("B"), "two words");
}

TEST(EnvLines, TextWithoutVariablesFails) {
  for (const char* text : {"", "\n\n", "# only\n  # comments\n\n", "=x\nnoequals\n"}) {
    auto parsed = parseEnvLines(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().message(), "no valid KEY=VALUE pairs found");
  }
}

// Bad bytes would reach the server as U+FFFD and corrupt a binary secret, so
// the value is refused by name and line, and never quoted.
TEST(EnvLines, InvalidUtf8IsRefusedNamingTheVariableNotTheValue) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::string hint = " is not valid UTF-8 (encode binary values, e.g. as base64)";
  const Case cases[] = {
      {"OK=1\nKEY=\xff\xfe-secret\n", "line 2: the value of KEY" + hint},
      {"KEY=\"ab\xc3\"\n", "line 1: the value of KEY" + hint},  // cut-off sequence before a quote
      {"KEY=\xc0\xafsecret\n", "line 1: the value of KEY" + hint},  // overlong "/"
      {"KEY=\xed\xa0\x80secret\n", "line 1: the value of KEY" + hint},  // surrogate
      {"KEY=secret\xf4\x90\x80\x80\n", "line 1: the value of KEY" + hint},  // past U+10FFFF
      {"# c\n\nK\x1b[2J=\x80secret\n", "line 3: the value of K\\x1b[2J" + hint},
      {"K\xffY=fine\n", "line 1: the variable name is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    auto parsed = parseEnvLines(c.text);
    ASSERT_FALSE(parsed) << c.message;
    EXPECT_EQ(parsed.error().message(), c.message);
    EXPECT_EQ(parsed.error().message().find("secret"), std::string::npos);
  }
  // Well-formed multi-byte text is a value like any other.
  auto parsed = parseEnvLines("KEY=gr\xc3\xbc\xc3\x9f \xf0\x9f\x94\x91\n");
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ(plain(*parsed).at("KEY"), "gr\xc3\xbc\xc3\x9f \xf0\x9f\x94\x91");
}

TEST(EnvLines, LastLineWithoutLineEndCounts) {
  auto parsed = parseEnvLines("A=1\nB=2");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->size(), 2u);
}

TEST(EnvLines, WipeValuesKeepsNames) {
  auto parsed = parseEnvLines("A=secret-one\nB=secret-two\n");
  ASSERT_TRUE(parsed);
  wipeValues(*parsed);
  EXPECT_EQ(plain(*parsed), (std::map<std::string, std::string>{{"A", ""}, {"B", ""}}));
}

class EnvFileTest : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& content) {
    std::string path = dir_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  TempDir dir_;
};

TEST_F(EnvFileTest, ReadsTheWholeFile) {
  // Larger than one read chunk, so the value spans chunk boundaries.
  std::string big(10000, 'x');
  auto parsed = parseEnvFile(write("app.env", "# app\nA=1\nBIG=" + big + "\nC=\"3\"\n"));
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ(plain(*parsed), (std::map<std::string, std::string>{{"A", "1"}, {"BIG", big}, {"C", "3"}}));
}

TEST_F(EnvFileTest, MissingFileNamesThePath) {
  std::string path = dir_ / "absent.env";
  auto parsed = parseEnvFile(path);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().message(), "open " + path + ": No such file or directory");
}

TEST_F(EnvFileTest, FolderIsAReadError) {
  auto parsed = parseEnvFile(dir_.path());
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().message(), "read " + dir_.path() + ": Is a directory");
}

TEST_F(EnvFileTest, FileWithoutVariablesGivesTheParseError) {
  auto parsed = parseEnvFile(write("empty.env", "# nothing here\n"));
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().message(), "no valid KEY=VALUE pairs found");
}

TEST_F(EnvFileTest, EndlessOrHugeInputIsRefused) {
  auto endless = parseEnvFile("/dev/zero");
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error().message(), "read /dev/zero: file is larger than 1048576 bytes");

  auto huge = parseEnvFile(write("huge.env", "A=" + std::string(kMaxEnvFileBytes, 'x') + "\n"));
  EXPECT_FALSE(huge);
}

}  // namespace
}  // namespace keepctl
