// The redirect URIs and the site URL behind a local address, from the
// configuration and the stacks on disk.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "oidc/provider.hpp"
#include "server_support.hpp"

namespace keepctl {
namespace {

using testing::ConfigHome;

class RedirectURIs : public ::testing::Test {
 protected:
  void stack(const std::string& folder, int port, const std::string& siteURL) {
    const std::filesystem::path dir = stacks_ + "/" + folder;
    // Creating the nested config folder also creates the stack folder that the compose file goes
    // into.
    std::filesystem::create_directories(dir / "config");
    std::ofstream(dir / "docker-compose.yml") << "services:\n  openbao:\n    ports:\n      - " << port << ":8200\n";
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // scan reads it. Without a site URL the file is not written at all.
    if (!siteURL.empty()) std::ofstream(dir / "config" / "bao.hcl") << "api_addr     = \"" << siteURL << "\"\n";
  }
  Config config(std::string defaultSite = "") {
    Config c;
    c.stacksDir = stacks_;
    c.defaultSiteURL = std::move(defaultSite);
    return c;
  }

  // The site URL as set-up finds it, with the stacks of c's folder.
  std::string siteURL(std::string_view addr, const Config& c) {
    auto stacks = scanStacks(c.stacksDir);
    // A failed scan is treated like a folder without stacks, leaving only the configured default
    // to be found.
    return findSiteURLByAddr(addr, c, stacks ? *stacks : std::vector<StackInfo>{});
  }
  std::vector<std::string> redirectURIs(std::string_view addr) {
    return buildRedirectURIs(addr, siteURL(addr, config()));
  }

  ConfigHome home_;
  // Initialised from home_, so it has to be declared after it.
  std::string stacks_ = home_.path() + "/stacks";
};

// Two stacks share port 8300 and the first, openbao-a, wins. The stack on 8200 has no site URL and
// falls back to the default. Port 18300 must not match 8300, and a trailing slash, https or an
// uppercase host gives no site URL.
TEST_F(RedirectURIs, SiteURLOfTheStackOnThatPort) {
  stack("openbao", 8200, "");
  stack("openbao-a", 8300, "https://a.example.com");
  stack("openbao-b", 8300, "https://b.example.com");
  EXPECT_EQ(siteURL("http://localhost:8300", config("https://default.test")), "https://a.example.com");
  EXPECT_EQ(siteURL("http://127.0.0.1:8200", config("https://default.test")), "https://default.test");
  EXPECT_EQ(siteURL("http://127.0.0.1:18300", config()), "");
  EXPECT_EQ(siteURL("http://localhost:8300/", config()), "");
  EXPECT_EQ(siteURL("https://localhost:8300", config("https://default.test")), "");
  EXPECT_EQ(siteURL("http://LOCALHOST:8300", config()), "");
}

TEST_F(RedirectURIs, ThreeOrFiveEntries) {
  stack("openbao", 8200, "https://vault.example.com");
  stack("openbao-same", 8400, "http://localhost:8400");
  EXPECT_EQ(redirectURIs("http://localhost:8200"),
            (std::vector<std::string>{"http://localhost:8200/ui/vault/auth/oidc/oidc/callback",
                                      "http://localhost:8200/v1/auth/oidc/callback",
                                      "http://localhost:8250/oidc/callback",
                                      "https://vault.example.com/ui/vault/auth/oidc/oidc/callback",
                                      "https://vault.example.com/v1/auth/oidc/callback"}));
  // The site URL equals the address itself, so its two entries would be duplicates and are left
  // out: 3 instead of 5.
  EXPECT_EQ(redirectURIs("http://localhost:8400").size(), 3u);
  // For an address that is not local, its own two callbacks are followed by the fixed one on
  // localhost:8250.
  EXPECT_EQ(redirectURIs("https://vault.example.com"),
            (std::vector<std::string>{"https://vault.example.com/ui/vault/auth/oidc/oidc/callback",
                                      "https://vault.example.com/v1/auth/oidc/callback",
                                      "http://localhost:8250/oidc/callback"}));
}

}  // namespace
}  // namespace keepctl
