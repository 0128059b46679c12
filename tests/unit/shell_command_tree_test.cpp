// Every flag of every command lands in its own field of its command's record.

#include <functional>

#include <gtest/gtest.h>

#include "oidc/rotate.hpp"
#include "oidc/setup.hpp"
#include "secrets/secrets_init.hpp"
#include "shell/command_tree.hpp"
#include "shell/find.hpp"
#include "shell/flags.hpp"
#include "stack/deploy.hpp"
#include "stack/init.hpp"
#include "stack/status.hpp"

namespace keepctl::shell {
namespace {

struct BindingCase {
  std::string label;
  std::vector<std::string> words;
  std::function<void(const Command&)> check;
};

class FlagBindingTest : public testing::TestWithParam<BindingCase> {};

TEST_P(FlagBindingTest, StoresIntoTheCommandsRecord) {
  // Building the tree puts every record back to its defaults.
  auto root = buildCommandTree("test");
  Lookup lookup = findCommand(*root, GetParam().words);
  ASSERT_FALSE(lookup.error.has_value());
  auto parsed = parseFlags(*lookup.command, lookup.words);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
  GetParam().check(*lookup.command);
}

using V = std::vector<std::string>;

INSTANTIATE_TEST_SUITE_P(
    Commands, FlagBindingTest,
    testing::Values(
        BindingCase{"deploy",
                    {"deploy", "--name", "web", "--port", "8951", "--site-url", "https://s", "--dir", "/srv"},
                    [](const Command& cmd) {
                      const DeployOptions& f = deployFlags();
                      EXPECT_EQ(f.name, "web");
                      EXPECT_EQ(f.port, 8951);
                      EXPECT_EQ(f.siteURL, "https://s");
                      EXPECT_EQ(f.dir, "/srv");
                      EXPECT_TRUE(cmd.changed("name"));
                    }},
        BindingCase{"deployDefaults", {"deploy"},
                    [](const Command& cmd) {
                      const DeployOptions& f = deployFlags();
                      EXPECT_EQ(f.name, "");
                      EXPECT_EQ(f.port, 0);
                      EXPECT_FALSE(cmd.changed("name"));
                    }},
        BindingCase{"init", {"init", "--addr", "http://a", "--name", "n"},
                    [](const Command&) {
                      EXPECT_EQ(initFlags().addr, "http://a");
                      EXPECT_EQ(initFlags().name, "n");
                    }},
        BindingCase{"setupOIDC",
                    {"bootstrap", "--admin-group", "g", "--discovery-url", "d", "--client-id", "c", "--addr", "a",
                     "--name", "n"},
                    [](const Command&) {
                      const SetupOIDCOptions& f = setupOIDCFlags();
                      EXPECT_EQ(V({f.adminGroup, f.discoveryURL, f.clientID, f.addr, f.name}),
                                V({"g", "d", "c", "a", "n"}));
                    }},
        BindingCase{"secretsInit",
                    {"secrets-init", "--addr", "a", "--name", "n", "--project", "p", "--env", "dev,prod", "--env",
                     "qa", "--env-file", ".env"},
                    [](const Command&) {
                      const SecretsInitOptions& f = secretsInitFlags();
                      EXPECT_EQ(V({f.addr, f.name, f.project, f.envFile}), V({"a", "n", "p", ".env"}));
                      EXPECT_EQ(f.envs, V({"dev", "prod", "qa"}));
                    }},
        BindingCase{"status", {"list", "--json", "--addr", "a", "--name", "n"},
                    [](const Command&) {
                      EXPECT_TRUE(statusFlags().json);
                      EXPECT_EQ(statusFlags().addr, "a");
                      EXPECT_EQ(statusFlags().name, "n");
                    }},
        BindingCase{"rotateOIDC", {"rotate-oidc", "--addr", "a", "--name", "n", "--clipboard=false"},
                    [](const Command&) {
                      const RotateOIDCOptions& f = rotateOIDCFlags();
                      EXPECT_EQ(f.addr, "a");
                      EXPECT_EQ(f.name, "n");
                      EXPECT_FALSE(f.clipboard);
                    }},
        BindingCase{"rotateOIDCDefault", {"rotate-oidc", "--clipboard", "false"},
                    [](const Command&) { EXPECT_TRUE(rotateOIDCFlags().clipboard); }}),
    [](const testing::TestParamInfo<BindingCase>& tested) { return tested.param.label; });

}  // namespace
}  // namespace keepctl::shell
