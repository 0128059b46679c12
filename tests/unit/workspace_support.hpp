#pragma once
// A private configuration home and stacks folder for each workspace test.

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "util_support.hpp"
#include "workspace/config.hpp"

namespace keepctl::testing {

class WorkspaceTest : public ::testing::Test {
 protected:
  TempDir root;
  EnvGuard xdg{"XDG_CONFIG_HOME", root / "config"};
  EnvGuard home{"HOME", root / "home"};
  EnvGuard baoAddr{"BAO_ADDR", std::nullopt};
  UmaskGuard mask{022};

  std::string stacksDir() const { return root / "stacks"; }
  std::string configFile() const { return root / "config/keepctl/config.yaml"; }

  void writeConfig(std::string_view text) const { writeText(configFile(), text); }

  // Points the configuration at the test's stacks folder.
  void useStacksDir(std::string defaultSiteURL = "") const {
    Config config;
    config.stacksDir = stacksDir();
    config.defaultSiteURL = std::move(defaultSiteURL);
    ASSERT_TRUE(saveConfig(config));
  }

  // A stack folder as the deploy workflow lays it out: a compose file that
  // publishes port (none when 0) and a bao.hcl with api_addr when siteURL is given.
  std::string addStack(std::string_view entry, int port, std::string_view siteURL = "") const {
    std::string dir = stacksDir() + "/" + std::string(entry);
    std::string compose = "services:\n  openbao:\n    image: openbao/openbao:2.5.1\n";
    if (port > 0) compose += "    ports:\n      - \"" + std::to_string(port) + ":8200\"\n";
    writeText(dir + "/docker-compose.yml", compose);
    std::string hcl = "ui = true\n";
    if (!siteURL.empty()) hcl += "api_addr = \"" + std::string(siteURL) + "\"\n";
    writeText(dir + "/config/bao.hcl", hcl);
    return dir;
  }
};

}  // namespace keepctl::testing
