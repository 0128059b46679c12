// Secret paths and the usage guidance printed after the writes.

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "secrets/guidance.hpp"
#include "test_support.hpp"

namespace keepctl {
namespace {

struct PathCase {
  const char* organization;
  const char* project;
  const char* environment;
  const char* path;
};

class SecretPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(SecretPathTest, JoinsAndCleans) {
  const PathCase& c = GetParam();
  EXPECT_EQ(buildSecretPath(c.organization, c.project, c.environment), c.path)
      << c.organization << " " << c.project << " " << c.environment;
}

// Only the exact text project-first gives stacks/project/environment; an empty, unknown or
// differently cased organization gives environment/project. Letters keep their case. Empty parts
// take their slash with them, and the path comes out without leading, doubled or trailing slashes
// and without "." steps. A ".." removes the part before it: stacks/shop/../prod becomes
// stacks/prod.
INSTANTIATE_TEST_SUITE_P(
    Layouts, SecretPathTest,
    ::testing::Values(PathCase{"project-first", "myapp", "prod", "stacks/myapp/prod"},
                      PathCase{"env-first", "myapp", "prod", "prod/myapp"}, PathCase{"", "myapp", "prod", "prod/myapp"},
                      PathCase{"Project-First", "myapp", "prod", "prod/myapp"},
                      PathCase{"something-else", "shop", "Prod", "Prod/shop"},
                      PathCase{"project-first", "", "prod", "stacks/prod"}, PathCase{"env-first", "", "", ""},
                      PathCase{"env-first", "shop", "", "shop"}, PathCase{"env-first", "shop", "a//b/", "a/b/shop"},
                      PathCase{"env-first", "shop", "./prod", "prod/shop"},
                      PathCase{"project-first", "shop", "../prod", "stacks/prod"},
                      PathCase{"env-first", "shop", "/prod", "prod/shop"}),
    [](const auto& p) {
      // gtest accepts only unique names of letters, digits and underscores, while these parts hold
      // slashes, dots and hyphens and may be empty, so the joined text goes through numberedName
      // with its index.
      const PathCase& c = p.param;
      return testing::numberedName(p.index, std::string(c.organization) + "_" + c.project + "_" + c.environment);
    });

std::string guidance(std::string_view organization, std::string_view project,
                     const std::vector<std::string>& environments) {
  std::ostringstream out, err;
  Console console(-1, out, err);
  printUsageGuidance(console, organization, project, environments);
  EXPECT_TRUE(err.str().empty());
  return out.str();
}

constexpr std::string_view kEnvironmentsHeading = "── Your Environments ──\n";
constexpr std::string_view kLastLine = "  Run 'keepctl secrets-init' again for another project.\n";

// The path after each "secret/" in the text, in order ("" for a bare "secret/").
std::vector<std::string> secretPathsIn(const std::string& text) {
  // The match stops at white space or a closing parenthesis, so "secret/prod/shop)" gives
  // "prod/shop". The star lets a bare "secret/" count as an empty path instead of being skipped.
  static const std::regex reference("secret/([^\\s)]*)");
  std::vector<std::string> paths;
  for (std::sregex_iterator it(text.begin(), text.end(), reference), end; it != end; ++it) {
    paths.push_back((*it)[1].str());
  }
  return paths;
}

struct GuidanceCase {
  const char* title;
  const char* organization;
  const char* project;
  std::vector<std::string> environments;
  std::string firstPath;           // the path every command and pattern works on
  std::vector<std::string> table;  // the rows under kEnvironmentsHeading; none for one environment
};

// gtest finds this by argument-dependent lookup; without it a failure would show the raw bytes of
// the struct.
void PrintTo(const GuidanceCase& c, std::ostream* os) { *os << c.title; }

class UsageGuidanceTest : public ::testing::TestWithParam<GuidanceCase> {};

// The commands of the quick reference and of the three patterns: four, one,
// two and one of them name the secret.
constexpr std::size_t kPathMentions = 8;

TEST_P(UsageGuidanceTest, FillsInTheFirstPathAndListsEveryEnvironment) {
  const GuidanceCase& c = GetParam();
  const std::string text = guidance(c.organization, c.project, c.environments);

  // Sections in order, the closing line last.
  const std::size_t reference = text.find("── Quick Reference ──\n");
  const std::size_t patterns = text.find("── Integration Patterns ──\n");
  const std::size_t table = text.find(kEnvironmentsHeading);
  EXPECT_EQ(reference, 0u);
  ASSERT_NE(patterns, std::string::npos);
  EXPECT_LT(reference, patterns);
  // This has to stop the test: the subtractions below would wrap around for a text shorter than
  // the closing line.
  ASSERT_TRUE(text.ends_with(kLastLine)) << text;
  // The search runs from the front, so finding the line at the very end shows that it is printed
  // once.
  EXPECT_EQ(text.find(kLastLine), text.size() - kLastLine.size());

  const std::string body = text.substr(0, text.size() - kLastLine.size());
  // The prose ends where the table starts, so that the paths in the table rows are not counted
  // among the commands.
  const std::string prose = body.substr(0, table == std::string::npos ? body.size() : table);
  // Checks number and content at once: for prod, dev and staging of shop the list has to be
  // prod/shop eight times, so a ninth mention or a path of dev fails.
  EXPECT_EQ(secretPathsIn(prose), std::vector<std::string>(kPathMentions, c.firstPath)) << prose;
  EXPECT_TRUE(prose.ends_with("\n\n"));  // a blank line before what follows

  if (c.table.empty()) {
    EXPECT_EQ(table, std::string::npos);
    return;
  }
  ASSERT_NE(table, std::string::npos);
  std::string rows;
  for (const std::string& row : c.table) rows += row + "\n";
  // Exact from the heading to the end: a blank line on either side of the rows and nothing else
  // around them.
  EXPECT_EQ(text.substr(table), std::string(kEnvironmentsHeading) + "\n" + rows + "\n" + std::string(kLastLine));
}

// The first environment given supplies the path of the commands, without sorting: prod before dev
// gives prod/shop. A row is two spaces, the name padded to ten, two more spaces and the path, so
// prod is followed by eight spaces and staging by five.
INSTANTIATE_TEST_SUITE_P(
    Cases, UsageGuidanceTest,
    ::testing::Values(
        GuidanceCase{"OneEnvironmentHasNoTable", "project-first", "myapp", {"prod"}, "stacks/myapp/prod", {}},
        GuidanceCase{"EnvFirstListsEachPathInOrder",
                     "env-first",
                     "shop",
                     {"prod", "dev", "staging"},
                     "prod/shop",
                     {"  prod        secret/prod/shop", "  dev         secret/dev/shop",
                      "  staging     secret/staging/shop"}},
        GuidanceCase{"ProjectFirstListsEachPath",
                     "project-first",
                     "shop",
                     {"dev", "prod"},
                     "stacks/shop/dev",
                     {"  dev         secret/stacks/shop/dev", "  prod        secret/stacks/shop/prod"}},
        // Names pad to ten columns; a name of ten or more keeps the two spaces
        // and is never cut. Padding counts characters: the two-byte ü pads
        // like one letter.
        GuidanceCase{"LongAndWideNamesAreNotCut",
                     "unknown-layout",
                     "shop",
                     {"production-eu", "prüfung", "tenletters", "dev"},
                     "production-eu/shop",
                     {"  production-eu  secret/production-eu/shop", "  prüfung     secret/prüfung/shop",
                      "  tenletters  secret/tenletters/shop", "  dev         secret/dev/shop"}}),
    [](const auto& p) { return std::string(p.param.title); });

}  // namespace
}  // namespace keepctl
