// Project and environment names.

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "secrets/names.hpp"

namespace keepctl {
namespace {

TEST(ProjectName, IsLowerCasedTrimmedAndMatched) {
  const std::string pattern = "project name must be lowercase alphanumeric with hyphens (e.g., 'my-app')";
  struct Case {
    const char* input;
    const char* result;  // the name, or the error message
    bool ok;
  };
  const Case cases[] = {
      {"MyApp", "myapp", true},
      {"  shop-2 \t", "shop-2", true},
      {"a", "a", true},
      {"a-", "a-", true},
      {"my_app", pattern.c_str(), false},
      {"1app", pattern.c_str(), false},
      {"-app", pattern.c_str(), false},
      {"my app", pattern.c_str(), false},
      {"my/app", pattern.c_str(), false},
      {"caf\u00c9", pattern.c_str(), false},
      {"app\nx", pattern.c_str(), false},
      {"", "project name is required", false},
      {" \u00a0 ", "project name is required", false},
  };
  for (const auto& c : cases) {
    auto name = normalizeProjectName(c.input);
    ASSERT_EQ(name.has_value(), c.ok) << c.input;
    // The conditional reads only the side that exists, which the ASSERT before it has made sure
    // of.
    EXPECT_EQ(c.ok ? *name : name.error().message(), c.result) << c.input;
  }
}

TEST(ProjectName, SharedPatternMatchesWholeNamesOnly) {
  const std::regex& pattern = projectNamePattern();
  for (const char* name : {"a", "my-app", "shop-2", "a-"}) EXPECT_TRUE(std::regex_match(name, pattern)) << name;
  // Anchored at both ends: a valid name inside other text is not a match.
  for (const char* text : {"My-app", "x my-app", "my-app x", "my-app\n", "", "-", "2a"}) {
    // regex_search and not regex_match, which demands a whole match by itself: without the anchors
    // the search would find my-app in "x my-app".
    EXPECT_FALSE(std::regex_search(text, pattern)) << text;
  }
}

TEST(EnvironmentAnswer, SplitsLowerCasesAndDropsEmptyPieces) {
  using List = std::vector<std::string>;
  // An empty answer means prod and dev, but an answer of commas and spaces alone gives an empty
  // list, not the defaults. Order and repeats are kept: b,a,b stays three names.
  const std::pair<const char*, List> cases[] = {
      {"", List{"prod", "dev"}},      {", Dev ,,prod", List{"dev", "prod"}}, {"staging", List{"staging"}},
      {"b,a,b", List{"b", "a", "b"}}, {"PROD , QA", List{"prod", "qa"}},     {" , ,", List{}},
  };
  for (const auto& [answer, expected] : cases) EXPECT_EQ(parseEnvironmentAnswer(answer), expected) << answer;
}

TEST(EnvironmentName, RefusesWhatWouldBendTheRequestPath) {
  // Each name comes with its whole message, in which the name is shown escaped: the raw strings
  // hold a backslash and a t where the name has a tab. Tab and U+0085 are control characters as
  // well as white space and are reported as white space. %2e%2e is ".." in percent-encoding.
  const std::pair<std::string, std::string> refused[] = {
      {"", R"(invalid environment name "": must not be empty)"},
      {".", R"(invalid environment name ".": must not be "." or "..")"},
      {"..", R"(invalid environment name "..": must not be "." or "..")"},
      {"prod/x", R"(invalid environment name "prod/x": must not contain "/")"},
      {"a\\b", R"(invalid environment name "a\\b": must not contain "\\")"},
      {"pro d", R"(invalid environment name "pro d": must not contain white space)"},
      {"prod\t", R"(invalid environment name "prod\t": must not contain white space)"},
      {"x\u00a0y", R"(invalid environment name "x\u00a0y": must not contain white space)"},
      {"x\u2003y", R"(invalid environment name "x\u2003y": must not contain white space)"},
      {"a\x01", R"(invalid environment name "a\x01": must not contain control characters)"},
      {"a\x7f", R"(invalid environment name "a\x7f": must not contain control characters)"},
      {"a\u0085b", R"(invalid environment name "a\u0085b": must not contain white space)"},
      {"a\u0090b", R"(invalid environment name "a\u0090b": must not contain control characters)"},
      {"dev?x=1", R"(invalid environment name "dev?x=1": must not contain "?")"},
      {"dev#top", R"(invalid environment name "dev#top": must not contain "#")"},
      {"%2e%2e", R"(invalid environment name "%2e%2e": must not contain "%")"},
      // A broken multi-byte sequence must not hide the slash after it.
      {"\xe0/x", R"(invalid environment name "\xe0/x": must not contain "/")"},
  };
  for (const auto& [name, message] : refused) {
    auto checked = checkEnvironmentName(name);
    ASSERT_FALSE(checked) << name;
    EXPECT_EQ(checked.error().message(), message);
  }
  // Only the exact names "." and ".." are refused, so three dots or a leading dot pass.
  // Underscores and letters beyond ASCII pass too, unlike in project names.
  for (const char* name : {"Prod", "dev", "staging-2", "...", ".hidden", "prüfung", "eu_west.1", "日本"}) {
    EXPECT_TRUE(checkEnvironmentName(name)) << name;
  }
}

}  // namespace
}  // namespace keepctl
