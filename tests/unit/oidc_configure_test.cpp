// The provider configuration against a scripted server: when the method at
// oidc/ counts as there already, and what the configuration write sends on a
// first setup and on a reconfiguration.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "oidc/provider.hpp"
#include "server_support.hpp"
#include "terminal_support.hpp"

namespace keepctl {
namespace {

using testing::kServerAddr;
using testing::PlainConsole;
using testing::ScriptedHttp;

// Keys for the scripted answers: method, one space, full URL. The first request mounts the auth
// method at oidc/, the second writes its settings.
const std::string kEnable = std::string("POST ") + kServerAddr + "/v1/sys/auth/oidc";
const std::string kConfig = std::string("POST ") + kServerAddr + "/v1/auth/oidc/config";

// One reply to the enable request and what must follow from it. An empty said leaves just the
// section title to search for.
struct Enabling {
  const char* name;
  long status;
  std::string body;
  std::string said;   // the line after the section title
  std::string error;  // empty: configured
};

class EnablingOIDC : public ::testing::TestWithParam<Enabling> {};

TEST_P(EnablingOIDC, OnlyOIDCItselfInUseIsThereAlready) {
  const Enabling& c = GetParam();
  PlainConsole console;
  ScriptedHttp http;
  Context ctx(console.console(), http);
  http.answer(kEnable, c.status, c.body);
  // Scripted for the refused rows too, so the request count below shows that the run stopped,
  // whatever the write would have been answered.
  http.answer(kConfig, 204, "");
  const OpenBao bao{.http = http, .addr = kServerAddr, .token = "t"};
  auto configured = configureProvider(ctx, bao, {.issuer = "https://idp.test", .clientID = "c"}, Secret("s"));
  const std::string out = console.out.str();
  EXPECT_NE(out.find("── Configuring OIDC ──\n" + c.said), std::string::npos) << out;
  if (c.error.empty()) {
    EXPECT_TRUE(configured) << configured.error().message();
    EXPECT_EQ(http.sent.size(), 2u);
  } else {
    ASSERT_FALSE(configured);
    EXPECT_EQ(configured.error().message(), c.error);
    EXPECT_EQ(http.sent.size(), 1u) << "configured after a refused enable";
  }
}

// AlreadyThere and MountBelow share status 400, and "path is already in use at oidc/" is also the
// start of the oidc/sub/ message, so neither the status nor a prefix match can tell them apart. In
// OtherRefusal the JSON escape decodes to a real ESC byte, which the error has to show as the four
// characters \x1b.
INSTANTIATE_TEST_SUITE_P(
    Table, EnablingOIDC,
    ::testing::Values(Enabling{"Enabled", 204, "", "  OIDC auth method enabled\n", ""},
                      Enabling{"AlreadyThere", 400, R"({"errors":["path is already in use at oidc/"]})",
                               "  OIDC auth method already enabled\n", ""},
                      Enabling{"MountBelow", 400, R"({"errors":["path is already in use at oidc/sub/"]})", "",
                               "enabling OIDC: HTTP 400: [path is already in use at oidc/sub/]"},
                      Enabling{"OtherRefusal", 400, R"({"errors":["plugin not found in the catalog: oidc\u001b[2J"]})",
                               "", "enabling OIDC: HTTP 400: [plugin not found in the catalog: oidc\\x1b[2J]"}),
    [](const auto& row) { return std::string(row.param.name); });

// One set of stored settings and the write it must lead to. kept holds the members of a JSON
// object without the outer braces; std::nullopt and an empty text both give the plain three-member
// body.
struct Written {
  const char* name;
  std::optional<std::string> kept;  // the stored settings written back
  std::string body;                 // the write, without the client secret
};

class ProviderWrite : public ::testing::TestWithParam<Written> {};

// A write replaces the whole configuration: a reconfiguration sends every
// stored setting back, with the new provider, client and role in place of
// the stored ones.
TEST_P(ProviderWrite, SendsTheStoredSettingsWithTheNewValues) {
  const Written& c = GetParam();
  PlainConsole console;
  ScriptedHttp http;
  Context ctx(console.console(), http);
  // Every row meets a method that is already mounted, FirstSetup included: what is sent depends on
  // kept, not on the enable answer. The write is therefore sent[1].
  http.answer(kEnable, 400, R"({"errors":["path is already in use at oidc/"]})");
  http.answer(kConfig, 204, "");
  const OpenBao bao{.http = http, .addr = kServerAddr, .token = "t"};
  ASSERT_TRUE(
      configureProvider(ctx, bao, {.issuer = "https://new.test", .clientID = "new"}, Secret("s3\"cret"), c.kept));
  ASSERT_EQ(http.sent.size(), 2u);
  auto body = nlohmann::json::parse(http.sent[1].body);
  // The quote in the secret would break the JSON if it were pasted in unescaped. The secret is
  // then removed so that the rows need not repeat it.
  EXPECT_EQ(body["oidc_client_secret"], "s3\"cret");
  body.erase("oidc_client_secret");
  // Compared as parsed objects: member order is free, but a missing or extra member fails.
  EXPECT_EQ(body, nlohmann::json::parse(c.body));
}

// In Reconfigure just the role, client ID and discovery URL change. bound_issuer keeps the old
// address, and the array, the false and the nested object must come back with their JSON types
// intact.
INSTANTIATE_TEST_SUITE_P(
    Table, ProviderWrite,
    ::testing::Values(
        Written{"FirstSetup", std::nullopt,
                R"({"default_role":"default","oidc_discovery_url":"https://new.test","oidc_client_id":"new"})"},
        Written{"NothingStored", "",
                R"({"default_role":"default","oidc_discovery_url":"https://new.test","oidc_client_id":"new"})"},
        Written{"Reconfigure",
                R"("bound_issuer":"https://old.test","default_role":"old","jwt_supported_algs":["RS256"],)"
                R"("namespace_in_state":false,"oidc_client_id":"old","oidc_discovery_ca_pem":"PEM",)"
                R"("oidc_discovery_url":"https://old.test","provider_config":{"provider":"azure"})",
                R"({"bound_issuer":"https://old.test","default_role":"default","jwt_supported_algs":["RS256"],
                    "namespace_in_state":false,"oidc_client_id":"new","oidc_discovery_ca_pem":"PEM",
                    "oidc_discovery_url":"https://new.test","provider_config":{"provider":"azure"}})"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace keepctl
