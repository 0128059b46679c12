// The manual page: text from the tree reaches roff escaped, and the page
// covers exactly the commands and flags that help lists.

#include <gtest/gtest.h>

#include "shell/command_tree.hpp"
#include "shell/man_page.hpp"
#include "util/strings.hpp"

namespace keepctl {
namespace {

// Checks the escaping function first on its own and then through whole pages. A table pairs raw
// text with the roff wanted for it. One page is built from a small tree full of text that roff
// would misread, and another from the real command tree, where the expected entries are worked out
// by walking that same tree. Pages are searched for fragments and not compared whole, so layout
// between the fragments may change freely.
struct EscapeCase {
  // Becomes the test's name, so it must be unique and hold only letters, digits and underscores.
  std::string label;
  std::string text;
  std::string roff;
};

class RoffEscapeTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(RoffEscapeTest, EscapesWhatRoffWouldRead) { EXPECT_EQ(roffEscape(GetParam().text), GetParam().roff); }

// A backslash becomes "\e", so "\fB" in a text prints as typed and does not switch to bold. A dot
// or apostrophe is guarded with "\&" only at the start of a line, where roff would take it for a
// request. The bytes E2 80 94 decode to U+2014, and a sequence cut short becomes U+FFFD. Escape
// and carriage return are dropped, while a tab turns into a space.
INSTANTIATE_TEST_SUITE_P(Cases, RoffEscapeTest,
                         ::testing::Values(EscapeCase{"Plain", "Output as JSON", "Output as JSON"},
                                           EscapeCase{"Flags", "--addr or -h", "\\-\\-addr or \\-h"},
                                           EscapeCase{"Backslash", "a\\fBb\\", "a\\efBb\\e"},
                                           EscapeCase{"DoubleQuote", "(default \"x\")", "(default \\(dqx\\(dq)"},
                                           EscapeCase{"LeadingDot", ".TH fake", "\\&.TH fake"},
                                           EscapeCase{"LeadingApostrophe", "'br", "\\&'br"},
                                           EscapeCase{"DotOnEveryLine", "a\n.b\n'c", "a\n\\&.b\n\\&'c"},
                                           EscapeCase{"DotInsideALine", "see a.b 'x'", "see a.b 'x'"},
                                           EscapeCase{"EmDash", "a \xE2\x80\x94 b", "a \\[u2014] b"},
                                           EscapeCase{"BrokenUtf8", "a\xC3", "a\\[uFFFD]"},
                                           EscapeCase{"ControlCharacters", "a\x1b[31mb\rc\td", "a[31mbc d"}),
                         [](const auto& p) { return p.param.label; });

// A fixture whose texts would break the page if they reached roff raw.
std::unique_ptr<Command> hostileTree() {
  auto root = std::make_unique<Command>();
  root->use = "tool";
  root->shortHelp = "A tool";
  root->version = "1.0";
  root->groups = {{"main", "Main Commands:"}};
  auto cmd = std::make_unique<Command>();
  cmd->use = "run-it [thing]";
  cmd->group = "main";
  cmd->shortHelp = "Runs it";
  // Holds one hazard per line: a request, an apostrophe request, a blank line, and an indented
  // line with a backslash.
  cmd->longHelp = ".SH INJECTED\n'also\n\n  indented \\ example";
  cmd->action = [](Context&, Command&, const FlagValues&, const std::vector<std::string>&) -> Result<> { return {}; };
  cmd->flags = {{FlagKind::String, "dir-name", "", "Where \"it\" goes"}};
  root->add(std::move(cmd));
  auto hidden = std::make_unique<Command>();
  hidden->use = "__secret";
  hidden->visibility = Visibility::Hidden;
  hidden->action = [](Context&, Command&, const FlagValues&, const std::vector<std::string>&) -> Result<> {
    return {};
  };
  root->add(std::move(hidden));
  return root;
}

TEST(ManPageTest, NoTreeTextStartsARequestOrEscape) {
  std::string page = manPage(*hostileTree());
  // The newline is part of the search because a request counts only at the start of a line; the
  // same words after "\&" are harmless text.
  EXPECT_EQ(page.find("\n.SH INJECTED"), std::string::npos) << page;
  EXPECT_NE(page.find("\n\\&.SH INJECTED\n\\&'also\n"), std::string::npos) << page;
  // Indented help lines keep their layout in a no-fill block.
  EXPECT_NE(page.find(".nf\n  indented \\e example\n.fi\n"), std::string::npos) << page;
  EXPECT_NE(page.find("\\fB\\-\\-dir\\-name\\fR \\fIstring\\fR\nWhere \\(dqit\\(dq goes\n"), std::string::npos) << page;
  // The group title "Main Commands:" loses its colon and is upper-cased. Only the first word of
  // the usage text is the command's name, so "[thing]" follows outside the bold part.
  EXPECT_NE(page.find(".SH \"MAIN COMMANDS\"\n.SS run\\-it\n\\fBtool run\\-it\\fR [thing] [flags]\n"),
            std::string::npos)
      << page;
  EXPECT_EQ(page.find("__secret"), std::string::npos) << "hidden commands stay out:\n" << page;
}

TEST(ManPageTest, ListsEveryListedCommandWithItsFlagsAndTheFixedSections) {
  auto root = buildCommandTree("0.1.3");
  std::string page = manPage(*root);
  // The page opens with a roff comment line.
  EXPECT_TRUE(startsWith(page, ".\\\" ")) << page.substr(0, 200);
  // The version given to the tree ends up in the title line; the empty argument is the date.
  EXPECT_NE(page.find(".TH KEEPCTL 1 \"\" \"keepctl 0.1.3\" \"User Commands\"\n"), std::string::npos);
  EXPECT_NE(page.find(".SH NAME\nkeepctl \\- Hardened OpenBao deployment and management CLI\n"), std::string::npos);
  // Headings of more than one word are quoted so that roff reads them as a single argument.
  for (const char* section :
       {".SH SYNOPSIS\n", ".SH DESCRIPTION\n", ".SH OPTIONS\n", ".SH \"SETUP COMMANDS\"\n",
        ".SH \"MANAGEMENT COMMANDS\"\n", ".SH \"UTILITY COMMANDS\"\n", ".SH \"ADDITIONAL COMMANDS\"\n", ".SH FILES\n",
        ".SH ENVIRONMENT\n", ".SH \"EXIT STATUS\"\n"}) {
    EXPECT_NE(page.find(section), std::string::npos) << section;
  }
  int listed = 0;
  for (const auto& child : root->children) {
    bool shown = child->shownInLists();
    listed += shown ? 1 : 0;
    // Comparing with shown checks both directions: a listed command must have its section, and an
    // unlisted one must not. The closing newline keeps a name from matching the start of a longer
    // one.
    EXPECT_EQ(page.find(".SS " + roffEscape(child->name()) + "\n") != std::string::npos, shown) << child->name();
    if (!shown) continue;
    for (const FlagSpec& flag : child->flags) {
      EXPECT_NE(page.find("\\fB" + roffEscape("--" + flag.name) + "\\fR"), std::string::npos)
          << child->name() << " --" << flag.name;
      // The usage text is escaped before the search, since the page holds it only in that form.
      EXPECT_NE(page.find(roffEscape(flag.usage)), std::string::npos) << child->name() << " --" << flag.name;
    }
  }
  // The loop compares the page with the tree, so a command missing from both would pass it; the
  // fixed count catches that, and has to change whenever a listed command is added or removed.
  EXPECT_EQ(listed, 14);  // twelve workflows, completion and help
  for (const char* variable : {"XDG_CONFIG_HOME", "HOME", "BAO_ADDR", "BAO_TOKEN", "KEEPCTL_TIMEOUTS", "PATH"}) {
    EXPECT_NE(page.find("\\fI" + std::string(variable) + "\\fR\n"), std::string::npos) << variable;
  }
  // The time bounds are listed with the defaults a run uses.
  for (const char* bound : {"discovery document (default 30s)", "clipboard program (10s)", "status summary (3s)",
                            "guided menu (2s)", "shows what that gave (10s)", "takes requests (30s)"}) {
    EXPECT_NE(page.find(roffEscape(bound)), std::string::npos) << bound;
  }
  // Nothing beyond ASCII reaches the page unescaped.
  for (char c : page) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
}

}  // namespace
}  // namespace keepctl
