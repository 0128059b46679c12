// Planning rules of deploy: default site URLs, port texts, and the checks on
// names and URLs that end up inside generated files.

#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "stackdir/rules.hpp"
#include "workspace/config.hpp"

namespace keepctl {
namespace {

// Checks the pure planning rules with tables of inputs and expected results: how a site URL is
// derived for a stack name, how ports are listed and parsed, and which names and URLs are refused.
// Nothing here touches the disk or shares state between tests. The refusals are checked by their
// message as well, since it has to tell the user what to change. In this struct, an empty
// defaultSiteURL means none is configured, and an empty name means the root stack.
struct SiteURLCase {
  const char* label;
  const char* defaultSiteURL;
  const char* name;
  const char* expected;
};

class DefaultSiteURL : public ::testing::TestWithParam<SiteURLCase> {};

TEST_P(DefaultSiteURL, FollowsTheRootDefault) {
  const auto& c = GetParam();
  Config config;
  config.defaultSiteURL = c.defaultSiteURL;
  EXPECT_EQ(buildDefaultSiteURL(config, c.name), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DefaultSiteURL,
    ::testing::Values(
        SiteURLCase{"RootWithoutDefault", "", "", "https://secrets.example.com"},
        SiteURLCase{"RootKeepsDefaultVerbatim", "http://vault.corp.test:8443/x", "", "http://vault.corp.test:8443/x"},
        SiteURLCase{"NamedWithoutDefault", "", "dev", "https://dev-secrets.example.com"},
        SiteURLCase{"NamedPrefixesFirstLabel", "https://vault.acme.io", "dev", "https://dev-vault.acme.io"},
        // The scheme of the default is dropped; a port and path ride along.
        SiteURLCase{"NamedFromHttpKeepsPortAndPath", "http://vault.acme.io:8200/ui", "qa",
                    "https://qa-vault.acme.io:8200/ui"},
        SiteURLCase{"OnlyFirstDotSplits", "https://a.b.c", "x", "https://x-a.b.c"},
        SiteURLCase{"DefaultWithoutDot", "https://localhost", "dev", "https://dev-secrets.example.com"},
        // Only one scheme prefix of each kind comes off, https first.
        SiteURLCase{"DoubledSchemeOnlyOnceEach", "https://http://h.d", "n", "https://n-h.d"},
        // A stored default with a trailing '/' is offered without it.
        SiteURLCase{"RootDropsTrailingSlash", "https://vault.acme.io//", "", "https://vault.acme.io"},
        SiteURLCase{"NamedDropsTrailingSlash", "https://vault.acme.io/", "dev", "https://dev-vault.acme.io"}),
    [](const auto& p) { return std::string(p.param.label); });

TEST(FormatPorts, JoinsWithCommaAndBlank) {
  // The separator stands only between ports, so no ports give an empty text and a single port
  // stands alone.
  EXPECT_EQ(formatPorts({}), "");
  EXPECT_EQ(formatPorts({8951}), "8951");
  EXPECT_EQ(formatPorts({8951, 8953, 10000}), "8951, 8953, 10000");
}

TEST(ExtractSubdomainPattern, RemovesOneSchemeEach) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://vault.acme.io", "vault.acme.io"},
      {"http://vault.acme.io", "vault.acme.io"},
      {"vault.acme.io", "vault.acme.io"},
      {"https://https://x", "https://x"},
      {"https://http://x", "x"},
      {"http://https://x", "https://x"},
      {"", ""},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(extractSubdomainPattern(url), expected) << url;
}

TEST(ValidateStackName, AcceptsDockerSafeNames) {
  // A digit may come first, as in "0day", and one character is enough.
  for (const char* name : {"dev", "acme-corp", "team_2", "v1.2", "0day", "a"}) {
    EXPECT_TRUE(validateStackName(name).has_value()) << name;
  }
}

TEST(ValidateStackName, RefusesNamesThatEscapeOrBreakFiles) {
  // Dots are fine inside a name, as in "v1.2", but two in a row are not, nor is a dot, dash or
  // underscore in front. The two escaped bytes are an accented letter in UTF-8, so letters means
  // ASCII letters only.
  const char* bad[] = {"a/b", "../x", "..",  "a..b", ".hidden", "-dash",       "_under",
                       "a b", "a\"b", "a:b", "a$b",  "a\nb",    "caf\xc3\xa9", ""};
  for (const char* name : bad) {
    auto result = validateStackName(name);
    ASSERT_FALSE(result.has_value()) << name;
    EXPECT_NE(result.error().message().find("use letters, digits, '-', '_' and '.'"), std::string::npos);
  }
}

TEST(ValidateStackName, MessageQuotesTheName) {
  EXPECT_EQ(validateStackName("a/b").error().message(),
            R"(invalid stack name "a/b": use letters, digits, '-', '_' and '.')");
}

TEST(ValidateSiteURL, AcceptsOrdinaryURLs) {
  // A lone '$' or '%' passes, as in "/$path" and "%20"; only when a '{' follows does it open a
  // template in HCL.
  for (const char* url :
       {"https://secrets.example.com", "http://10.0.0.5:8200/ui?x=1&y=%20", "https://h/$path", "https://h/%7Bx"}) {
    EXPECT_TRUE(validateSiteURL(url).has_value()) << url;
  }
}

TEST(ValidateSiteURL, RefusesWhatBreaksTheQuotedHCLString) {
  // The second text of each pair must occur in the message, so each refusal names its own reason.
  // The bytes c2 85 are U+0085 in UTF-8, a control character beyond ASCII, so looking for bytes
  // below 0x20 would not be enough.
  const std::pair<const char*, const char*> cases[] = {
      {"https://a\"b", "double quote"}, {"https://a\\b", "backslash"}, {"https://a\nb", "control"},
      {"https://a\tb", "control"},      {"https://a\x7f", "control"},  {"https://a\xc2\x85", "control"},
      {"https://${env}", "${"},         {"https://%{x}", "%{"},
  };
  for (const auto& [url, why] : cases) {
    auto result = validateSiteURL(url);
    ASSERT_FALSE(result.has_value()) << url;
    EXPECT_NE(result.error().message().find(why), std::string::npos) << result.error().message();
    EXPECT_TRUE(result.error().message().starts_with("invalid site URL \"")) << result.error().message();
  }
}

TEST(ParsePortAnswer, TakesSignedDecimalInRange) {
  // Both ends of the range, 1 and 65535, are valid, and a leading plus sign is allowed.
  const std::pair<const char*, int> good[] = {{"1", 1}, {"8200", 8200}, {"+8200", 8200}, {"65535", 65535}};
  for (const auto& [text, port] : good) {
    auto parsed = parsePortAnswer(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(*parsed, port);
  }
  // The whole text must be a number: "8200x" is not cut down to 8200. The twenty nines exceed 64
  // bits and must be refused, not wrapped into some valid port.
  for (const char* text : {"0", "65536", "-1", "abc", "82 00", "8200x", "99999999999999999999", "0x20"}) {
    auto parsed = parsePortAnswer(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_EQ(parsed.error().message(), std::string("invalid port: ") + text);
  }
}

// --port is checked like a typed answer, except that 0 asks for a suggestion.
TEST(ValidatePortFlag, TakesZeroOrAPortInRange) {
  for (int port : {0, 1, 8200, 65535}) EXPECT_TRUE(validatePortFlag(port)) << port;
  // 65536 cut to 16 bits would be 0, which is accepted, and 99999 would be 34463, so the range has
  // to be checked on the full int.
  for (int port : {-1, 65536, 99999, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()}) {
    auto checked = validatePortFlag(port);
    ASSERT_FALSE(checked) << port;
    EXPECT_EQ(checked.error().message(), "invalid port: " + std::to_string(port));
  }
}

}  // namespace
}  // namespace keepctl
