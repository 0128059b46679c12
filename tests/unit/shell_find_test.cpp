// Picking the command a command line names, and suggesting close names.

#include <gtest/gtest.h>

#include "shell/command_tree.hpp"
#include "shell/find.hpp"
#include "test_support.hpp"

namespace keepctl {
namespace {

struct FindCase {
  std::vector<std::string> words;
  std::string path;               // the command found
  std::vector<std::string> rest;  // the words left for it
  std::string error;              // empty when the lookup succeeds
};

class FindCommandTest : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindCommandTest, FindsTheCommandAndTheWordsLeftForIt) {
  const FindCase& c = GetParam();
  auto root = buildCommandTree("0.1.3");
  Lookup lookup = findCommand(*root, c.words);
  EXPECT_EQ(lookup.command->path(), c.path);
  if (c.error.empty()) {
    EXPECT_FALSE(lookup.error.has_value()) << lookup.error->message();
    EXPECT_EQ(lookup.words, c.rest);
  } else {
    ASSERT_TRUE(lookup.error.has_value());
    EXPECT_EQ(lookup.error->message(), c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindCommandTest,
    ::testing::Values(
        FindCase{{}, "keepctl", {}, ""}, FindCase{{"--version"}, "keepctl", {"--version"}, ""},
        FindCase{{"deploy", "--name", "x"}, "keepctl deploy", {"--name", "x"}, ""},
        FindCase{{"list"}, "keepctl status", {}, ""},
        FindCase{{"bootstrap", "--addr", "a"}, "keepctl setup-oidc", {"--addr", "a"}, ""},
        // Extra words go to the subcommand, even when they name another command.
        FindCase{{"deploy", "status", "x"}, "keepctl deploy", {"status", "x"}, ""},
        // Root flags may come before the command word.
        FindCase{{"-h", "status"}, "keepctl status", {"-h"}, ""},
        // "--" ends the words that can name a command.
        FindCase{{"--", "deploy"}, "keepctl", {"--", "deploy"}, ""},
        FindCase{{"frobnicate"}, "keepctl", {}, "unknown command \"frobnicate\" for \"keepctl\""},
        FindCase{{"stat"}, "keepctl", {}, "unknown command \"stat\" for \"keepctl\"\n\nDid you mean this?\n\tstatus\n"},
        // A prefix of a name is close enough, however far the rest is.
        FindCase{{"in"}, "keepctl", {}, "unknown command \"in\" for \"keepctl\"\n\nDid you mean this?\n\tinit\n"},
        FindCase{
            {"s"},
            "keepctl",
            {},
            "unknown command \"s\" for \"keepctl\"\n\nDid you mean this?\n\tsecrets-init\n\tsetup-oidc\n\tstatus\n"},
        // Suggestions ignore case, and offer names only (no aliases, no help).
        FindCase{
            {"DEPLOI"}, "keepctl", {}, "unknown command \"DEPLOI\" for \"keepctl\"\n\nDid you mean this?\n\tdeploy\n"},
        FindCase{{"hlp"}, "keepctl", {}, "unknown command \"hlp\" for \"keepctl\""},
        FindCase{{"frobnicate", "status"}, "keepctl", {}, "unknown command \"frobnicate\" for \"keepctl\""}),
    [](const auto& p) { return keepctl::testing::numberedName(p.index, p.param.words); });

}  // namespace
}  // namespace keepctl
