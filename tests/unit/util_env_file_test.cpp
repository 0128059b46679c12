// .env parsing: the line syntax, line endings and file reading.

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "util/env_file.hpp"

namespace keepctl {
namespace {

using testing::TempDir;

// Copies the set into a plain map that EXPECT_EQ can compare and print, sorted by name whatever
// the order in the file. emplace keeps the first value it meets for a name, so a set that still
// held both A=1 and A=3 would show up as A=1 and fail the later_line_replaces row.
std::map<std::string, std::string> plain(const VariableSet& variables) {
  std::map<std::string, std::string> out;
  for (const auto& [name, value] : variables) out.emplace(name, std::string(value.view()));
  return out;
}

// One .env text and what it must give: its variables, or the error that
// stops the import (which names the line and never quotes a value).
struct EnvTextCase {
  // Used as the test's name suffix, so it has to be unique in the table and made of letters,
  // digits and underscores.
  const char* label;
  std::string text;
  std::map<std::string, std::string> variables;  // expected when error is empty
  // Empty means that the text must parse. The default lets successful rows leave the field out,
  // while failing rows pass {} for the variables and then the full message.
  std::string error = {};
};

class EnvTextTest : public ::testing::TestWithParam<EnvTextCase> {};

// Every text is read with LF and with CR LF line ends: both mean the same.
TEST_P(EnvTextTest, GivesItsVariablesOrNamesTheLine) {
  const EnvTextCase& c = GetParam();
  // The second text turns each LF into CR LF, also inside quoted values. The expected variables
  // are the same for both, so a PEM block read from a CR LF file must come out with bare LF
  // between its lines.
  std::string crlf;
  for (char ch : c.text) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  // Both pairs have the type const char* and std::string, which the braced list needs to deduce
  // one element type. The first part only labels a failure with the line ending that caused it.
  for (const auto& [ending, text] : {std::pair{"LF", c.text}, std::pair{"CRLF", crlf}}) {
    auto parsed = parseEnvLines(text);
    if (c.error.empty()) {
      // Stops the test here on a failure, because the next line dereferences the result.
      ASSERT_TRUE(parsed) << ending << ": " << parsed.error().message();
      EXPECT_EQ(plain(*parsed), c.variables) << ending;
    } else {
      // error() may be read only when there is no value, so an unexpected success has to end the
      // test before the messages are compared.
      ASSERT_FALSE(parsed) << ending;
      EXPECT_EQ(parsed.error().message(), c.error) << ending;
      // Failing rows plant this word in their values, as in KEY="secret-abc, so that finding it in
      // the message proves a leak. In a row without the word the check passes trivially.
      EXPECT_EQ(parsed.error().message().find("secret"), std::string::npos) << "a value was quoted";
    }
  }
}

using EnvVars = std::map<std::string, std::string>;

INSTANTIATE_TEST_SUITE_P(
    Texts, EnvTextTest,
    ::testing::Values(
        // What a project's .env file means, line by line as operators write them.
        EnvTextCase{"export_prefix", "export STRIPE_KEY=sk_live_x\n", EnvVars{{"STRIPE_KEY", "sk_live_x"}}},
        EnvTextCase{"export_prefix_with_blanks", "export \t DB = 'x'\n", EnvVars{{"DB", "x"}}},
        EnvTextCase{"export_is_a_name_on_its_own", "export=1\nexportFOO=2\n",
                    EnvVars{{"export", "1"}, {"exportFOO", "2"}}},
        EnvTextCase{"pem_in_double_quotes", "KEY=\"-----BEGIN KEY-----\nMIIBOgIBAAJBAK\n-----END KEY-----\"\nNEXT=1\n",
                    EnvVars{{"KEY", "-----BEGIN KEY-----\nMIIBOgIBAAJBAK\n-----END KEY-----"}, {"NEXT", "1"}}},
        EnvTextCase{"unclosed_double_quote",
                    "A=1\nKEY=\"secret-abc\nB=2\n",
                    {},
                    "line 2: the value of KEY has no closing double quote"},
        EnvTextCase{"trailing_quote_is_part_of_a_plain_value", "KEY=abc\"\n", EnvVars{{"KEY", "abc\""}}},
        EnvTextCase{
            "unclosed_single_quote", "KEY='secret-abc\n", {}, "line 1: the value of KEY has no closing single quote"},
        EnvTextCase{"byte_order_mark",
                    "\xEF\xBB\xBF"
                    "A=1\nB=2\n",
                    EnvVars{{"A", "1"}, {"B", "2"}}},
        EnvTextCase{"line_without_equals", "A=1\nJUSTAKEY\n", {}, "line 2: not a NAME=value line (no \"=\")"},
        EnvTextCase{"inline_comment", "WITH_COMMENT=value # note\n", EnvVars{{"WITH_COMMENT", "value"}}},
        EnvTextCase{"quoted_values_keep_hash", "A=\"value # kept\"\nB='x # y'\n",
                    EnvVars{{"A", "value # kept"}, {"B", "x # y"}}},
        // Double quotes: escapes, line feeds kept.
        EnvTextCase{"double_quote_escapes", "A=\"l1\\nl2\\tt \\\"q\\\" back\\\\slash \\$HOME cr\\r\"\n",
                    EnvVars{{"A", "l1\nl2\tt \"q\" back\\slash $HOME cr\r"}}},
        EnvTextCase{"other_backslashes_stay", "A=\"C:\\dir\\x\\\"\"\n", EnvVars{{"A", "C:\\dir\\x\""}}},
        EnvTextCase{"blank_lines_inside_quotes", "A=\"one\n\n  three  \"\n", EnvVars{{"A", "one\n\n  three  "}}},
        // Single quotes: literal, may span lines.
        EnvTextCase{"single_quotes_are_literal", "A='no \\n escape, $HOME, \"x\"'\n",
                    EnvVars{{"A", "no \\n escape, $HOME, \"x\""}}},
        EnvTextCase{"single_quotes_span_lines", "A='line one\nline two'\n", EnvVars{{"A", "line one\nline two"}}},
        EnvTextCase{"single_quote_escaped", "A='it\\'s'\nB='end\\\\'\n", EnvVars{{"A", "it's"}, {"B", "end\\\\"}}},
        // After a closing quote: a comment or nothing.
        EnvTextCase{"comment_after_closing_quote", "A=\"v\" # note\nB='w'#x\nC=\"u\"   \n",
                    EnvVars{{"A", "v"}, {"B", "w"}, {"C", "u"}}},
        EnvTextCase{"text_after_closing_quote",
                    "A=1\nQUOTED='it'\"\n",
                    {},
                    "line 2: only a comment may follow the closing quote of QUOTED"},
        EnvTextCase{"text_after_multiline_value",
                    "A=\"x\nsecret\"junk\n",
                    {},
                    "line 2: only a comment may follow the closing quote of A"},
        // Plain values.
        EnvTextCase{"hash_without_blank_is_text", "A=abc#def\n", EnvVars{{"A", "abc#def"}}},
        EnvTextCase{"value_starting_with_hash", "A= # note\n", EnvVars{{"A", "# note"}}},
        EnvTextCase{"empty_values", "A=\nB=\"\"\nC=''\nD=   \n", EnvVars{{"A", ""}, {"B", ""}, {"C", ""}, {"D", ""}}},
        EnvTextCase{"blanks_around_equals", "NAME = \" spaced \"\nOTHER =  plain text  \n",
                    EnvVars{{"NAME", " spaced "}, {"OTHER", "plain text"}}},
        EnvTextCase{"further_equals", "NAME=a=b\n", EnvVars{{"NAME", "a=b"}}},
        EnvTextCase{"inner_quotes_stay", "NAME=a\"b'c\n", EnvVars{{"NAME", "a\"b'c"}}},
        EnvTextCase{"no_expansion", "A=${OTHER}\nB=\"$OTHER\"\n", EnvVars{{"A", "${OTHER}"}, {"B", "$OTHER"}}},
        EnvTextCase{"unicode_space_trimmed", "\u00a0NAME\u00a0=\u2003v\u3000\n", EnvVars{{"NAME", "v"}}},
        EnvTextCase{"unicode_value", "NAME=gr\u00fc\u00dfe\n", EnvVars{{"NAME", "gr\u00fc\u00dfe"}}},
        EnvTextCase{"name_characters", "a.b-c_D[0]=1\n", EnvVars{{"a.b-c_D[0]", "1"}}},
        // Lines that are skipped, and a later line for the same name.
        EnvTextCase{"comments_and_blank_lines", "# c\n   # indented\n#NAME=value\n\n  \t \nA=1\n", EnvVars{{"A", "1"}}},
        EnvTextCase{"later_line_replaces", "A=1\nB=2\nA=3\n", EnvVars{{"A", "3"}, {"B", "2"}}},
        EnvTextCase{"last_line_without_line_end", "A=1\nB=2", EnvVars{{"A", "1"}, {"B", "2"}}},
        // Names that cannot be read; line numbers count lines inside values.
        EnvTextCase{"empty_name", "=secret\n", {}, "line 1: no variable name before \"=\""},
        EnvTextCase{"name_with_a_blank",
                    "MY KEY=secret\n",
                    {},
                    "line 1: a variable name may hold only ASCII letters, digits and _ . - [ ]"},
        EnvTextCase{"name_with_controls",
                    "# c\n\nK\x1b[2J=secret\n",
                    {},
                    "line 3: a variable name may hold only ASCII letters, digits and _ . - [ ]"},
        EnvTextCase{"name_in_quotes",
                    "\"KEY\"=secret\n",
                    {},
                    "line 1: a variable name may hold only ASCII letters, digits and _ . - [ ]"},
        EnvTextCase{"line_after_a_multiline_value",
                    "A=\"x\ny\"\nB='open secret\n\n",
                    {},
                    "line 3: the value of B has no closing single quote"}),
    [](const ::testing::TestParamInfo<EnvTextCase>& row) { return std::string(row.param.label); });

TEST(EnvLines, TextWithoutVariablesFails) {
  // The last text shows that the byte order mark is dropped before the line is judged. Otherwise
  // the line would not begin with a number sign and would fail for its missing equals sign, with
  // another message.
  for (const char* text : {"", "\n\n", "# only\n  # comments\n\n", "\xEF\xBB\xBF# only a mark\n"}) {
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
  // A std::string, so that adding it to the literals in the table joins text. Two bare literals
  // cannot be added.
  const std::string hint = " is not valid UTF-8 (encode binary values, e.g. as base64)";
  const Case cases[] = {
      {"OK=1\nKEY=\xff\xfe-secret\n", "line 2: the value of KEY" + hint},
      {"KEY=\"ab\xc3\"\n", "line 1: the value of KEY" + hint},                    // cut-off sequence before a quote
      {"KEY=\xc0\xafsecret\n", "line 1: the value of KEY" + hint},                // overlong "/"
      {"KEY=\xed\xa0\x80secret\n", "line 1: the value of KEY" + hint},            // surrogate
      {"KEY=secret\xf4\x90\x80\x80\n", "line 1: the value of KEY" + hint},        // past U+10FFFF
      {"# c\n\nK=\"two\nlines \x80secret\"\n", "line 3: the value of K" + hint},  // named by its first line
      {"K\xffY=fine\n", "line 1: a variable name may hold only ASCII letters, digits and _ . - [ ]"},
  };
  for (const auto& c : cases) {
    auto parsed = parseEnvLines(c.text);
    ASSERT_FALSE(parsed) << c.message;
    EXPECT_EQ(parsed.error().message(), c.message);
    // Checked apart from the exact comparison above, so that a changed message that quotes the
    // value is reported as a leak too.
    EXPECT_EQ(parsed.error().message().find("secret"), std::string::npos);
  }
  // Well-formed multi-byte text is a value like any other.
  auto parsed = parseEnvLines("KEY=gr\xc3\xbc\xc3\x9f \xf0\x9f\x94\x91\n");
  ASSERT_TRUE(parsed) << parsed.error().message();
  // The bytes come back unchanged. at() throws if KEY is absent, which fails the test instead of
  // comparing with a made-up empty value.
  EXPECT_EQ(plain(*parsed).at("KEY"), "gr\xc3\xbc\xc3\x9f \xf0\x9f\x94\x91");
}

// Pasted lines show each variable's name as its line arrives, and an empty
// line inside a quoted value does not end the paste.
TEST(EnvProgress, NamesInOrderAndWhetherAValueIsOpen) {
  struct Case {
    std::string text;
    // One entry for each assignment read, in the order of the text and with repeats: A=1 followed
    // later by A=3 lists A twice, where parseEnvLines keeps one variable.
    std::vector<std::string> names;
    // True while the last value still waits for its closing quote, which is when an empty line has
    // to count as part of the value.
    bool open;
  };
  // The two PEM rows without an end line differ only in a trailing empty line, and both must stay
  // open. In the last row the reading stops at "broken", so B is not listed although its own line
  // is well formed, and no value counts as open.
  const Case cases[] = {
      {"", {}, false},
      {"# c\n\nA=1\n", {"A"}, false},
      {"A=1\nPEM=\"-----BEGIN\nabc\n", {"A", "PEM"}, true},
      {"A=1\nPEM=\"-----BEGIN\nabc\n\n", {"A", "PEM"}, true},
      {"A=1\nPEM=\"-----BEGIN\nabc\n-----END\"\nB=2\nA=3\n", {"A", "PEM", "B", "A"}, false},
      {"X='open\n", {"X"}, true},
      {"A=1\nbroken\nB=2\n", {"A"}, false},  // up to the first line that cannot be read
  };
  for (const auto& c : cases) {
    EnvTextProgress progress = envTextProgress(c.text);
    EXPECT_EQ(progress.names, c.names) << c.text;
    EXPECT_EQ(progress.valueOpen, c.open) << c.text;
  }
}

TEST(EnvLines, WipeValuesKeepsNames) {
  auto parsed = parseEnvLines("A=secret-one\nB=secret-two\n");
  ASSERT_TRUE(parsed);
  // Works on the set in place. Each name stays with an empty value, so code that lists the names
  // can still run after the wipe.
  wipeValues(*parsed);
  EXPECT_EQ(plain(*parsed), (std::map<std::string, std::string>{{"A", ""}, {"B", ""}}));
}

class EnvFileTest : public ::testing::Test {
 protected:
  // Returns the full path, so that a test can write a file and parse it in one expression.
  std::string write(const std::string& name, const std::string& content) {
    std::string path = dir_ / name;
    // The stream is a temporary: it is flushed and closed at the end of this statement, before any
    // caller opens the path. Binary mode keeps the line ends exactly as given.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  TempDir dir_;
};

TEST_F(EnvFileTest, ReadsTheWholeFile) {
  // Larger than one read chunk, so the value spans chunk boundaries.
  std::string big(10000, 'x');
  // C comes after the long value, so it is found only if parsing goes on correctly past the chunks
  // that BIG fills.
  auto parsed = parseEnvFile(write("app.env", "# app\nA=1\nBIG=" + big + "\nC=\"3\"\n"));
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ(plain(*parsed), (std::map<std::string, std::string>{{"A", "1"}, {"BIG", big}, {"C", "3"}}));
}

TEST_F(EnvFileTest, MissingFileNamesThePath) {
  std::string path = dir_ / "absent.env";
  auto parsed = parseEnvFile(path);
  ASSERT_FALSE(parsed);
  // The message is made of the step that failed, the path and the system's text for ENOENT, so the
  // user sees which file was meant.
  EXPECT_EQ(parsed.error().message(), "open " + path + ": No such file or directory");
}

TEST_F(EnvFileTest, FolderIsAReadError) {
  auto parsed = parseEnvFile(dir_.path());
  ASSERT_FALSE(parsed);
  // On Linux a folder can be opened for reading and it is the read that fails with EISDIR, hence
  // "read" and not "open" at the start.
  EXPECT_EQ(parsed.error().message(), "read " + dir_.path() + ": Is a directory");
}

TEST_F(EnvFileTest, FileWithoutVariablesGivesTheParseError) {
  auto parsed = parseEnvFile(write("empty.env", "# nothing here\n"));
  ASSERT_FALSE(parsed);
  // The parser's message arrives as it is, with no path put before it.
  EXPECT_EQ(parsed.error().message(), "no valid KEY=VALUE pairs found");
}

TEST_F(EnvFileTest, EndlessOrHugeInputIsRefused) {
  // /dev/zero never ends and reports no useful size, so the limit has to be applied to the bytes
  // actually read. Trusting the reported size would let this call run on without end.
  auto endless = parseEnvFile("/dev/zero");
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error().message(), "read /dev/zero: file is larger than 1048576 bytes");

  // The name, the equals sign and the line feed come on top of the limit, so the file is three
  // bytes too long. The value alone would just reach it.
  auto huge = parseEnvFile(write("huge.env", "A=" + std::string(kMaxEnvFileBytes, 'x') + "\n"));
  EXPECT_FALSE(huge);
}

}  // namespace
}  // namespace keepctl
