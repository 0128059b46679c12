// The discovery URL typed by the operator, turned into the provider's issuer.

#include <gtest/gtest.h>

#include "oidc/provider.hpp"
#include "server_support.hpp"

namespace keepctl {
namespace {

using testing::ScriptedHttp;

constexpr const char* kDoc = "https://idp.test/.well-known/openid-configuration";

// An operator's input and the exact document URL expected from it.
struct URLCase {
  const char* name;
  std::string input;
  std::string document;
};

class DocumentURL : public ::testing::TestWithParam<URLCase> {};

TEST_P(DocumentURL, IsBuiltFromTheInput) { EXPECT_EQ(discoveryDocumentURL(GetParam().input), GetParam().document); }

INSTANTIATE_TEST_SUITE_P(
    Table, DocumentURL,
    ::testing::Values(
        URLCase{"Issuer", "https://idp.test", kDoc}, URLCase{"IssuerSlash", "https://idp.test/", kDoc},
        URLCase{"IssuerTwoSlashes", "https://idp.test//", kDoc},
        URLCase{"IssuerThreeSlashes", "https://idp.test///", "https://idp.test//.well-known/openid-configuration"},
        URLCase{"Document", kDoc, kDoc}, URLCase{"DocumentSlash", std::string(kDoc) + "/", kDoc},
        URLCase{"SuffixWithoutSlash", "https://idp.test.well-known/openid-configuration",
                "https://idp.test/.well-known/openid-configuration"},
        URLCase{"Spaces", "  https://idp.test/app/ \t", "https://idp.test/app/.well-known/openid-configuration"},
        URLCase{"Empty", "", "/.well-known/openid-configuration"}),
    [](const auto& row) { return std::string(row.param.name); });

// Long enough that no fetch here could meet it.
constexpr std::chrono::milliseconds kBound{30'000};

// The answer is tied to the GET of kDoc, so the blanks and the slash in the input must be gone
// before the fetch. The result is the document's issuer, with its own path and trailing slash, not
// the typed URL: OpenID Connect compares issuers exactly, so even that slash has to survive.
TEST(NormalizeDiscoveryURL, ReturnsTheIssuerAsGivenWithABoundedFetch) {
  ScriptedHttp http;
  http.answer(std::string("GET ") + kDoc, 200, R"({"issuer":"https://idp.test/realms/main/","jwks_uri":"x"})");
  auto issuer = normalizeDiscoveryURL(http, " https://idp.test/ ", std::chrono::milliseconds(1234));
  ASSERT_TRUE(issuer) << issuer.error().message();
  EXPECT_EQ(*issuer, "https://idp.test/realms/main/");
  ASSERT_EQ(http.sent.size(), 1u);
  EXPECT_EQ(http.sent[0].method, "GET");
  EXPECT_TRUE(http.sent[0].headers.empty());
  EXPECT_EQ(http.sent[0].timeout, std::chrono::milliseconds(1234));
}

// One bad reply to the discovery fetch and the full error text it must give.
struct FailureCase {
  const char* name;
  long status;  // 0: transport failure
  std::string body;
  std::string message;
};

class DiscoveryFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(DiscoveryFailure, NamesWhatWentWrong) {
  ScriptedHttp http;
  http.unreachable = "Timeout was reached";
  // With status 0 no answer is queued, so the request fails with the unreachable text set above.
  if (GetParam().status != 0) http.answer(GetParam().status, GetParam().body);
  auto issuer = normalizeDiscoveryURL(http, "https://idp.test", kBound);
  ASSERT_FALSE(issuer);
  EXPECT_EQ(issuer.error().message(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DiscoveryFailure,
    ::testing::Values(
        FailureCase{"Transport", 0, "",
                    std::string("fetching discovery document at ") + kDoc + ": Timeout was reached"},
        FailureCase{"NotFound", 404, "", std::string("discovery document returned HTTP 404 (tried ") + kDoc + ")"},
        FailureCase{"Html", 200, "<html>login</html>", "parsing discovery document: invalid JSON"},
        FailureCase{"NoIssuer", 200, R"({"jwks_uri":"x"})",
                    std::string("discovery document has no issuer field (tried ") + kDoc + ")"},
        FailureCase{"EmptyIssuer", 200, R"({"issuer":""})",
                    std::string("discovery document has no issuer field (tried ") + kDoc + ")"},
        // Refused, never quoted: it would flood the terminal.
        FailureCase{"IssuerLongerThanAURL", 200,
                    R"({"issuer":"https://idp.test/)" + std::string(12 << 20, 'a') + R"("})",
                    std::string("discovery document names an issuer longer than 4096 bytes (tried ") + kDoc + ")"},
        FailureCase{"IssuerOneByteTooLong", 200,
                    R"({"issuer":"https://idp.test/)" + std::string(kMaxIssuerBytes - 16, 'a') + R"("})",
                    std::string("discovery document names an issuer longer than 4096 bytes (tried ") + kDoc + ")"}),
    [](const auto& row) { return std::string(row.param.name); });

// The accepting side of the same boundary: 17 bytes of prefix plus kMaxIssuerBytes - 17 letters is
// exactly the limit, and the issuer must come back whole.
TEST(NormalizeDiscoveryURL, TakesAnIssuerUpToTheLimit) {
  const std::string issuer = "https://idp.test/" + std::string(kMaxIssuerBytes - 17, 'a');
  ScriptedHttp http;
  http.answer(200, R"({"issuer":")" + issuer + R"("})");
  auto taken = normalizeDiscoveryURL(http, "https://idp.test", kBound);
  ASSERT_TRUE(taken) << taken.error().message();
  EXPECT_EQ(*taken, issuer);
}

// A 404 is used because its message quotes the URL that was tried, which here carries an ESC byte
// from the input. The check is that no raw ESC remains, not how it is replaced.
TEST(NormalizeDiscoveryURL, ControlCharactersInTheURLAreNotPrinted) {
  ScriptedHttp http;
  http.answer(404, "");
  auto issuer = normalizeDiscoveryURL(http, "https://idp.test/\x1b[2J", kBound);
  ASSERT_FALSE(issuer);
  EXPECT_EQ(issuer.error().message().find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace keepctl
