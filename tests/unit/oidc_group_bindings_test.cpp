// Group bindings against a scripted server: the requests made, the re-run
// paths (existing group, existing alias) and what the listing keeps.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "oidc/group_bindings.hpp"
#include "server_support.hpp"
#include "terminal_support.hpp"

namespace keepctl {
namespace {

using testing::PlainConsole;
using testing::ScriptedHttp;

using testing::kServerAddr;

std::string at(std::string_view method, std::string_view path) {
  return std::string(method) + " " + kServerAddr + std::string(path);
}

class GroupBindings : public ::testing::Test {
 protected:
  PlainConsole console_;
  ScriptedHttp http_;
  Context ctx_{console_.console(), http_};
};

TEST_F(GroupBindings, NewGroupThenAlias) {
  http_.answer(at("POST", "/v1/identity/group"), 200, R"({"data":{"id":"g-1","name":"ops"}})");
  http_.answer(at("POST", "/v1/identity/group-alias"), 200, R"({"data":{"id":"a-1","canonical_id":"g-1"}})");
  ASSERT_TRUE(createGroupBinding(ctx_, kServerAddr, "s.root", "auth_oidc_1", "ops", "admin"));
  ASSERT_EQ(http_.sent.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(http_.sent[0].body),
            nlohmann::json::parse(R"({"name":"ops","type":"external","policies":["admin"]})"));
  EXPECT_EQ(nlohmann::json::parse(http_.sent[1].body),
            nlohmann::json::parse(R"({"name":"ops","mount_accessor":"auth_oidc_1","canonical_id":"g-1"})"));
  for (const auto& sent : http_.sent) {
    EXPECT_EQ(sent.token(), "s.root");
    EXPECT_GT(sent.timeout.count(), 0);
  }
  EXPECT_EQ(console_.out.str(), "");
}

TEST_F(GroupBindings, ExistingGroupIsReadBackByItsEncodedName) {
  http_.answer(at("POST", "/v1/identity/group"), 204, "");
  http_.answer(at("GET", "/v1/identity/group/name/platform%20admins%2F.."), 200,
               R"({"data":{"id":"g-9","name":"platform admins/..","type":"external"}})");
  http_.answer(at("POST", "/v1/identity/group-alias"), 400,
               R"({"errors":["combination of mount and group alias name is already in use"]})");
  ASSERT_TRUE(createGroupBinding(ctx_, kServerAddr, "s.root", "acc", "platform admins/..", "admin"));
  ASSERT_EQ(http_.sent.size(), 3u);
  EXPECT_EQ(nlohmann::json::parse(http_.sent[2].body)["canonical_id"], "g-9");
}

struct BindingFailure {
  const char* name;
  long groupStatus;
  std::string groupBody;
  long aliasStatus;
  std::string message;
};

class GroupBindingFailure : public GroupBindings, public ::testing::WithParamInterface<BindingFailure> {};

TEST_P(GroupBindingFailure, ReportsTheStep) {
  const BindingFailure& c = GetParam();
  http_.answer(at("POST", "/v1/identity/group"), c.groupStatus, c.groupBody);
  http_.answer(at("GET", "/v1/identity/group/name/ops"), 404, R"({"errors":[]})");
  http_.answer(at("POST", "/v1/identity/group-alias"), c.aliasStatus, R"({"errors":["boom\u001b[2J"]})");
  auto bound = createGroupBinding(ctx_, kServerAddr, "t", "acc", "ops", "admin");
  ASSERT_FALSE(bound);
  EXPECT_EQ(bound.error().message(), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Table, GroupBindingFailure,
    ::testing::Values(
        BindingFailure{"GroupRefused", 400, R"({"errors":["policy \"root\" cannot be assigned"]})", 200,
                       "creating identity group: HTTP 400: [policy \"root\" cannot be assigned]"},
        BindingFailure{"NoID", 200, R"({"data":{}})", 200, "no group ID in response"},
        BindingFailure{"ExistingGroupVanished", 204, "", 200, "reading identity group: HTTP 404: []"},
        BindingFailure{"AliasRefused", 200, R"({"data":{"id":"g"}})", 500,
                       "creating group alias: HTTP 500: [boom\\x1b[2J]"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(GroupBindings, ListingKeepsExternalGroupsInOrder) {
  http_.answer(at("GET", "/v1/identity/group/id?list=true"), 200, R"({"data":{"keys":["b","a/x","int","gone"]}})");
  http_.answer(at("GET", "/v1/identity/group/id/b"), 200,
               R"({"data":{"name":"ops","type":"external","policies":["admin","x"],"alias":{}}})");
  http_.answer(at("GET", "/v1/identity/group/id/a%2Fx"), 200,
               R"({"data":{"name":"devs","type":"external","policies":["default"],"alias":{"id":"al","name":"Developers"}}})");
  http_.answer(at("GET", "/v1/identity/group/id/int"), 200, R"({"data":{"name":"staff","type":"internal"}})");
  http_.answer(at("GET", "/v1/identity/group/id/gone"), 404, R"({"errors":[]})");
  auto groups = listExternalGroups(ctx_, kServerAddr, "t");
  ASSERT_TRUE(groups);
  ASSERT_EQ(groups->size(), 2u);
  EXPECT_EQ((*groups)[0].ID, "b");
  EXPECT_EQ((*groups)[0].Policies, (std::vector<std::string>{"admin", "x"}));
  EXPECT_EQ((*groups)[0].AliasID, "");
  EXPECT_EQ((*groups)[1].ID, "a/x");
  EXPECT_EQ((*groups)[1].AliasName, "Developers");
  EXPECT_EQ((*groups)[1].AliasID, "al");
}

TEST_F(GroupBindings, NoGroupsIsAnEmptyList) {
  http_.answer(at("GET", "/v1/identity/group/id?list=true"), 404, R"({"errors":[]})");
  auto groups = listExternalGroups(ctx_, kServerAddr, "t");
  ASSERT_TRUE(groups);
  EXPECT_TRUE(groups->empty());
  http_.answer(at("GET", "/v1/identity/group/id?list=true"), 403, R"({"errors":["permission denied"]})");
  EXPECT_EQ(listExternalGroups(ctx_, kServerAddr, "t").error().message(), "listing groups: HTTP 403: [permission denied]");
}

TEST_F(GroupBindings, AccessorOfTheOIDCMount) {
  http_.answer(200,
               R"({"data":{"oidc/":{"type":"oidc","accessor":"auth_oidc_42"}}})");
  http_.answer(200, R"({"data":{"token/":{"accessor":"t"}}})");
  http_.answer(200, R"({"data":{"oidc/":{"type":"oidc"}}})");
  http_.answer(503, R"({"errors":["Vault is sealed"]})");
  EXPECT_EQ(getOIDCAccessor(ctx_, kServerAddr, "t").value(), "auth_oidc_42");
  EXPECT_EQ(getOIDCAccessor(ctx_, kServerAddr, "t").error().message(), "OIDC auth method not found");
  EXPECT_EQ(getOIDCAccessor(ctx_, kServerAddr, "t").error().message(), "could not read OIDC mount accessor");
  EXPECT_EQ(getOIDCAccessor(ctx_, kServerAddr, "t").error().message(), "reading auth mounts: HTTP 503: [Vault is sealed]");
}

}  // namespace
}  // namespace keepctl
