// The decoders of the server's answers that the OIDC setup reads: the created
// root token, the OIDC configuration and the identity group and auth mount
// answers. Their edge cases, and deeply nested bodies, which a hostile server
// may send up to the size limit of a response.

#include <pthread.h>

#include <gtest/gtest.h>

#include <functional>

#include "server/answers.hpp"
#include "server/group_answers.hpp"

namespace keepctl {
namespace {

// Runs fn on a thread with a 1 MiB stack: nesting far deeper than that is a
// small answer, so a decoder that recurses per level overflows here.
void onSmallStack(const std::function<void()>& fn) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 1024 * 1024), 0);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&fn)), 0);
  pthread_attr_destroy(&attr);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

// A JSON array nested levels deep: 2 * levels bytes.
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

constexpr std::size_t kDeep = 400'000;

struct TokenCase {
  const char* name;
  std::string body;
  std::string token;  // empty: refused with error
  std::string error = "no token in response";
};

void PrintTo(const TokenCase& c, std::ostream* out) { *out << c.name; }

class CreatedToken : public ::testing::TestWithParam<TokenCase> {};

TEST_P(CreatedToken, ReadsClientTokenOrRefuses) {
  auto token = createdToken(GetParam().body);
  if (GetParam().token.empty()) {
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().message(), GetParam().error);
  } else {
    ASSERT_TRUE(token) << token.error().message();
    EXPECT_EQ(token->view(), GetParam().token);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CreatedToken,
    ::testing::Values(
        TokenCase{"Real", R"({"auth":{"client_token":"s.Hq3zXwT8","policies":["root"]},"data":null})", "s.Hq3zXwT8"},
        TokenCase{"Escaped", R"({"auth":{"client_token":"\u0073.x\/y"}})", "s.x/y"},
        TokenCase{"NoAuth", R"({"auth":null,"data":null})", ""},
        TokenCase{"NotText", R"({"auth":{"client_token":42}})", ""},
        TokenCase{"Empty", R"({"auth":{"client_token":""}})", ""},
        TokenCase{"NotJSON", R"({"auth":{"client_token":"s.cut)", ""},
        // It goes into the X-Vault-Token header, where these cannot travel.
        TokenCase{"LineBreak", R"({"auth":{"client_token":"s.a\r\nX-Evil: 1"}})", "", "invalid token in response"},
        TokenCase{"NulByte", R"({"auth":{"client_token":"s.a\u0000b"}})", "", "invalid token in response"},
        TokenCase{"Space", R"({"auth":{"client_token":"s.a b"}})", "", "invalid token in response"},
        TokenCase{"Escape", R"({"auth":{"client_token":"s.\u001b[2J"}})", "", "invalid token in response"},
        TokenCase{"NonASCII", R"({"auth":{"client_token":"s.\u00e9"}})", "", "invalid token in response"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(CreatedToken, DeeplyNestedAnswerIsReadWithoutRecursion) {
  const std::string body = R"({"auth":{"client_token":"s.deep"},"x":)" + nested(kDeep) + "}";
  onSmallStack([&] {
    auto token = createdToken(body);
    ASSERT_TRUE(token);
    EXPECT_EQ(token->view(), "s.deep");
  });
}

// rotate-oidc reads the configuration before writing it back; a hostile or
// broken answer nesting `data`, or a member of it, must not overflow the stack.
TEST(OIDCSettingsAnswer, DeeplyNestedDataIsReadWithoutRecursion) {
  const std::string deep = nested(kDeep);
  onSmallStack([&] {
    auto nestedData = decodeOIDCSettings(R"({"data":)" + deep + "}");
    ASSERT_TRUE(nestedData);
    EXPECT_EQ(nestedData->discoveryURL, "");
    auto nestedMember = decodeOIDCSettings(R"({"data":{"oidc_discovery_url":"https://idp.test","provider_config":)" +
                                           deep + R"(,"oidc_client_id":"c"}})");
    ASSERT_TRUE(nestedMember);
    EXPECT_EQ(nestedMember->discoveryURL, "https://idp.test");
    EXPECT_EQ(nestedMember->clientID, "c");
  });
}

TEST(GroupAnswers, ListedIDsAreTheTextKeysThatNameAGroup) {
  EXPECT_EQ(listedGroupIDs(HttpResponse(200, R"({"data":{"keys":["b","",7,null,"a/x",["c"]]}})")),
            (std::vector<std::string>{"b", "a/x"}));
  EXPECT_TRUE(listedGroupIDs(HttpResponse(404, R"({"errors":[]})")).empty());
  EXPECT_TRUE(listedGroupIDs(HttpResponse(200, R"({"data":{"keys":"b"}})")).empty());
}

TEST(GroupAnswers, ExternalGroupKeepsTheAskedIDAndSkipsWrongTypes) {
  auto group = externalGroupOf("g-1", HttpResponse(200, R"({"data":{"id":"other","name":"ops","type":"external",
      "policies":["admin",3],"alias":{"id":"al","name":"Ops","mount_accessor":"auth_oidc_1"}}})"));
  ASSERT_TRUE(group);
  EXPECT_EQ(group->id, "g-1");
  EXPECT_EQ(group->name, "ops");
  EXPECT_EQ(group->policies, std::vector<std::string>{"admin"});
  EXPECT_EQ(group->aliasID, "al");
  EXPECT_EQ(group->aliasName, "Ops");
  EXPECT_EQ(group->aliasMountAccessor, "auth_oidc_1");
  auto oddAlias = externalGroupOf("g", HttpResponse(200, R"({"data":{"type":"external","alias":["al"]}})"));
  ASSERT_TRUE(oddAlias);
  EXPECT_EQ(oddAlias->aliasID, "");
  EXPECT_FALSE(externalGroupOf("g", HttpResponse(200, R"({"data":{"type":"internal"}})")));
  EXPECT_FALSE(externalGroupOf("g", HttpResponse(200, "<html>")));
}

TEST(GroupAnswers, GroupIDOfCreateAndReadAnswers) {
  EXPECT_EQ(groupIDOf(HttpResponse(200, R"({"data":{"id":"g-1","name":"ops"}})")), "g-1");
  EXPECT_EQ(groupIDOf(HttpResponse(200, R"({"data":{}})")), "");
  EXPECT_EQ(groupIDOf(HttpResponse(200, R"({"data":{"id":5}})")), "");
}

TEST(GroupAnswers, AccessorFromEitherCopyOfTheMountTable) {
  EXPECT_EQ(oidcAccessorOf(HttpResponse(200, R"({"oidc/":{"accessor":"auth_oidc_1"},"data":{}})")).value(),
            "auth_oidc_1");
  EXPECT_EQ(oidcAccessorOf(HttpResponse(200, R"({"data":{"oidc/":{"accessor":"auth_oidc_2"}}})")).value(),
            "auth_oidc_2");
  EXPECT_EQ(oidcAccessorOf(HttpResponse(200, R"({"data":{"oidc/":"auth_oidc_3"}})")).error().message(),
            "could not read OIDC mount accessor");
  EXPECT_EQ(oidcAccessorOf(HttpResponse(200, "")).error().message(), "OIDC auth method not found");
}

TEST(GroupAnswers, DeeplyNestedAnswersAreReadWithoutRecursion) {
  const std::string deep = nested(kDeep);
  onSmallStack([&] {
    EXPECT_EQ(listedGroupIDs(HttpResponse(200, R"({"data":{"keys":["g"],"x":)" + deep + "}}")),
              std::vector<std::string>{"g"});
    auto group = externalGroupOf("g", HttpResponse(200, R"({"data":{"type":"external","alias":)" + deep + "}}"));
    ASSERT_TRUE(group);
    EXPECT_EQ(oidcAccessorOf(HttpResponse(200, R"({"data":{"oidc/":{"accessor":"a","x":)" + deep + "}}}")).value(),
              "a");
  });
}

}  // namespace
}  // namespace keepctl
