#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "util/file_io.hpp"
#include "workspace/resolve.hpp"
#include "workspace_support.hpp"

namespace keepctl {
namespace {

// Each call reads the configuration and stacks afresh, as a new run would.
// The address, or "error: " and the message.
std::string resolveAddrAfresh(std::string_view addr, std::string_view name) {
  Workspace workspace;
  auto resolved = resolveAddr(workspace, addr, name);
  return resolved ? *resolved : "error: " + resolved.error().message();
}
Result<std::string> resolveServerAddrAfresh(std::string_view addr, std::string_view name) {
  Workspace workspace;
  return resolveServerAddr(workspace, addr, name);
}
std::string resolveNameToAddrAfresh(std::string_view name) {
  Workspace workspace;
  auto resolved = resolveNameToAddr(workspace, name);
  return resolved ? *resolved : "error: " + resolved.error().message();
}
std::string detectStackFromPWDAfresh() {
  Workspace workspace;
  return detectStackFromPWD(workspace);
}

using testing::CwdGuard;
using testing::EnvGuard;
using testing::WorkspaceTest;
using testing::writeText;

const std::string kDefault = "{default}";

struct ResolveCase {
  std::string name;
  std::string addrFlag;
  std::string nameFlag;
  std::string cwd;  // relative to the test folder
  std::optional<std::string> baoAddr;
  std::string defaultSiteURL;
  std::string expected;  // kDefault: the built-in address
};
void PrintTo(const ResolveCase& c, std::ostream* os) { *os << c.name; }

// Stacks: the root instance on 8951, dev on 8952, prod with a site URL, a
// stack named "root", one without any address, and a folder that only
// shares dev's name as a prefix.
class ResolveAddrTest : public WorkspaceTest, public ::testing::WithParamInterface<ResolveCase> {
 protected:
  void SetUp() override {
    addStack("openbao", 8951);
    addStack("openbao-dev", 8952);
    addStack("openbao-prod", 8953, "https://bao.prod.example");
    addStack("openbao-root", 8960);
    addStack("openbao-blank", 0);
    std::filesystem::create_directories(stacksDir() + "/openbao-dev2/data");
    std::filesystem::create_directories(stacksDir() + "/openbao-dev/config/deep");
    std::filesystem::create_directories(root / "outside");
  }
};

TEST_P(ResolveAddrTest, PicksTheFirstSourceThatGivesAnAddress) {
  const ResolveCase& c = GetParam();
  useStacksDir(c.defaultSiteURL);
  EnvGuard bao("BAO_ADDR", c.baoAddr);
  CwdGuard cwd(root / c.cwd);
  std::string expected = c.expected == kDefault ? std::string(defaultServerAddr()) : c.expected;
  EXPECT_EQ(resolveAddrAfresh(c.addrFlag, c.nameFlag), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveAddrTest,
    ::testing::Values(
        ResolveCase{"addr_beats_name", "https://given:8200", "dev", "stacks/openbao-dev", "http://env:1", "",
                    "https://given:8200"},
        ResolveCase{"addr_used_unchanged", "http://x:8200", "", "outside", std::nullopt, "", "http://x:8200"},
        ResolveCase{"name_gives_local_port", "", "dev", "outside", std::nullopt, "", "http://localhost:8952"},
        ResolveCase{"name_prefers_site_url", "", "prod", "outside", std::nullopt, "", "https://bao.prod.example"},
        ResolveCase{"name_root_is_the_root_instance", "", "root", "outside", std::nullopt, "",
                    "http://localhost:8951"},
        ResolveCase{"name_beats_working_folder", "", "prod", "stacks/openbao-dev", std::nullopt, "",
                    "https://bao.prod.example"},
        // A name that gives no address is an error, never another server.
        ResolveCase{"unknown_name_is_an_error", "", "nope", "stacks/openbao-dev", "http://env:1", "https://site",
                    "error: no stack named \"nope\" (stacks: root, blank, dev, prod, root)"},
        ResolveCase{"name_is_case_sensitive", "", "Dev", "outside", std::nullopt, "",
                    "error: no stack named \"Dev\" (stacks: root, blank, dev, prod, root)"},
        ResolveCase{"name_without_address", "", "blank", "outside", "http://env:1", "",
                    "error: stack \"blank\" has neither a port nor a site URL"},
        ResolveCase{"inside_named_stack", "", "", "stacks/openbao-dev", "http://env:1", "", "http://localhost:8952"},
        ResolveCase{"below_named_stack", "", "", "stacks/openbao-dev/config/deep", std::nullopt, "",
                    "http://localhost:8952"},
        ResolveCase{"inside_root_stack", "", "", "stacks/openbao", std::nullopt, "", "http://localhost:8951"},
        ResolveCase{"inside_site_url_stack", "", "", "stacks/openbao-prod", std::nullopt, "",
                    "https://bao.prod.example"},
        ResolveCase{"prefix_sibling_is_not_inside", "", "", "stacks/openbao-dev2/data", "http://env:1", "",
                    "http://env:1"},
        ResolveCase{"stack_without_address_moves_on", "", "", "stacks/openbao-blank", "http://env:1", "",
                    "http://env:1"},
        ResolveCase{"stacks_folder_itself_is_outside", "", "", "stacks", "http://env:1", "", "http://env:1"},
        ResolveCase{"env_outside_stacks", "", "", "outside", "http://env:1", "https://site", "http://env:1"},
        ResolveCase{"empty_env_is_unset", "", "", "outside", "", "https://site", "https://site"},
        ResolveCase{"configured_site_url", "", "", "outside", std::nullopt, "https://site", "https://site"},
        ResolveCase{"nothing_gives_default", "", "", "outside", std::nullopt, "", kDefault}),
    [](const auto& p) { return p.param.name; });

// Whichever source gives it, an address comes without a trailing '/':
// endpoint paths are appended to it. The files keep what they hold.
TEST_F(ResolveAddrTest, TrailingSlashesAreRemovedFromEverySource) {
  struct Case {
    const char* name;
    std::string addrFlag;
    std::string nameFlag;
    std::string cwd;
    std::optional<std::string> baoAddr;
    std::string defaultSiteURL;
    std::string expected;
  };
  const std::string staging = addStack("openbao-staging", 8971, "https://bao.staging.example//");
  for (const Case& c : std::initializer_list<Case>{
           {"--addr", "http://127.0.0.1:8200/", "", "outside", "http://env:1", "", "http://127.0.0.1:8200"},
           {"--name with a site URL", "", "staging", "outside", std::nullopt, "", "https://bao.staging.example"},
           {"working folder", "", "", "stacks/openbao-staging", std::nullopt, "", "https://bao.staging.example"},
           {"BAO_ADDR", "", "", "outside", "http://127.0.0.1:8200///", "https://site/", "http://127.0.0.1:8200"},
           {"default_site_url", "", "", "outside", std::nullopt, "https://site/", "https://site"},
       }) {
    useStacksDir(c.defaultSiteURL);
    EnvGuard bao("BAO_ADDR", c.baoAddr);
    CwdGuard cwd(root / c.cwd);
    EXPECT_EQ(resolveAddrAfresh(c.addrFlag, c.nameFlag), c.expected) << c.name;
    auto checked = resolveServerAddrAfresh(c.addrFlag, c.nameFlag);
    ASSERT_TRUE(checked.has_value()) << c.name;
    EXPECT_EQ(*checked, c.expected) << c.name;
  }
  EXPECT_EQ(resolveNameToAddrAfresh("staging"), "https://bao.staging.example");
  EXPECT_NE(readFile(staging + "/config/bao.hcl").value_or("").find("\"https://bao.staging.example//\""),
            std::string::npos);
  EXPECT_EQ(loadConfig()->DefaultSiteURL, "https://site/");
}

TEST_F(ResolveAddrTest, StackNamedRootIsReachableOnlyWithoutARootInstance) {
  useStacksDir();
  EXPECT_EQ(resolveNameToAddrAfresh("root"), "http://localhost:8951");
  std::filesystem::remove_all(stacksDir() + "/openbao");
  EXPECT_EQ(resolveNameToAddrAfresh("root"), "http://localhost:8960");
}

TEST_F(ResolveAddrTest, RootInstanceWithoutAddressFallsToAStackNamedRoot) {
  useStacksDir();
  addStack("openbao", 0);
  EXPECT_EQ(resolveNameToAddrAfresh("root"), "http://localhost:8960");
}

// The working folder is compared as the shell shows it: a configured path
// that runs through a link matches, a link from elsewhere does not.
TEST_F(ResolveAddrTest, WorkingFolderIsComparedAsText) {
  std::filesystem::create_directory_symlink(stacksDir(), root / "stacks-link");
  std::filesystem::create_directory_symlink(stacksDir() + "/openbao-dev", root / "outside/dev-shortcut");
  EnvGuard bao("BAO_ADDR", "http://env:1");

  useStacksDir();
  {
    CwdGuard cwd(root / "outside/dev-shortcut");
    EXPECT_EQ(detectStackFromPWDAfresh(), "");
    EXPECT_EQ(resolveAddrAfresh("", ""), "http://env:1");
  }

  Config config;
  config.StacksDir = root / "stacks-link";
  ASSERT_TRUE(saveConfig(config));
  {
    CwdGuard cwd(root / "stacks-link/openbao-dev");
    EXPECT_EQ(detectStackFromPWDAfresh(), "http://localhost:8952");
  }
}

TEST_F(ResolveAddrTest, BrokenOrMissingConfigurationFallsThrough) {
  EnvGuard bao("BAO_ADDR", std::nullopt);
  CwdGuard cwd(stacksDir() + "/openbao-dev");
  // no configuration file at all
  const std::string noStacks = "error: no stack named \"dev\": no stacks found in the stacks folder";
  EXPECT_EQ(detectStackFromPWDAfresh(), "");
  EXPECT_EQ(resolveNameToAddrAfresh("dev"), noStacks);
  EXPECT_EQ(resolveAddrAfresh("", ""), defaultServerAddr());
  // a configuration that does not parse, with a site URL in it
  writeConfig("default_site_url: https://site\nstacks_dir: [" + stacksDir() + "\n");
  EXPECT_EQ(resolveNameToAddrAfresh("dev"), noStacks);
  EXPECT_EQ(resolveAddrAfresh("", ""), defaultServerAddr());
  // a stacks folder that cannot be listed
  writeText(root / "plain-file", "x");
  writeConfig("stacks_dir: " + root / "plain-file" + "\ndefault_site_url: https://site\n");
  EXPECT_EQ(resolveAddrAfresh("", "dev"), noStacks);
  EXPECT_EQ(resolveAddrAfresh("", ""), "https://site");
}

// Whichever source gives an address with "user:password@", it is refused
// before any request, and the password is never shown.
TEST_F(ResolveAddrTest, CredentialsInAnAddressAreRefusedFromEverySource) {
  struct Case {
    const char* name;
    std::string addrFlag;
    std::string nameFlag;
    std::optional<std::string> baoAddr;
    std::string defaultSiteURL;
  };
  const std::string bad = "http://admin:hunter2@127.0.0.1:8200";
  addStack("openbao-creds", 8970, bad);
  useStacksDir();
  for (const Case& c : std::initializer_list<Case>{
           {"--addr", bad, "", std::nullopt, ""},
           {"--name of a stack whose site URL has them", "", "creds", std::nullopt, ""},
           {"BAO_ADDR", "", "", bad, ""},
       }) {
    EnvGuard bao("BAO_ADDR", c.baoAddr);
    CwdGuard cwd(root / "outside");
    auto resolved = resolveServerAddrAfresh(c.addrFlag, c.nameFlag);
    ASSERT_FALSE(resolved.has_value()) << c.name;
    EXPECT_EQ(resolved.error().message(),
              "address \"http://***@127.0.0.1:8200\" carries a user name or password: remove them from the address "
              "(sign in with a token instead)")
        << c.name;
  }
  {
    EnvGuard bao("BAO_ADDR", std::nullopt);
    CwdGuard cwd(root / "outside");
    useStacksDir(bad);
    EXPECT_FALSE(resolveServerAddrAfresh("", "").has_value()) << "default_site_url";
    useStacksDir();
    auto fine = resolveServerAddrAfresh("", "dev");
    ASSERT_TRUE(fine.has_value()) << fine.error().message();
    EXPECT_EQ(*fine, "http://localhost:8952");
  }
}

TEST(DefaultServerAddrTest, IsAnHttpsURLWithoutTrailingSlash) {
  std::string_view addr = defaultServerAddr();
  EXPECT_TRUE(addr.starts_with("https://"));
  EXPECT_FALSE(addr.ends_with("/"));
}

// A hint names the server the way the run was told it, ready to paste.
TEST(TargetFlagTest, NamesTheStackOrTheAddressJustUsed) {
  struct Case {
    std::string addr, name, resolved, flag;
  };
  const Case cases[] = {
      {"", "dev", "https://dev.example.org", "--name dev"},
      {"", "root", "http://localhost:8200", "--name root"},
      {"http://127.0.0.1:8201", "", "http://127.0.0.1:8201", "--addr http://127.0.0.1:8201"},
      // --addr wins over --name, so the hint names the address.
      {"http://127.0.0.1:8201/", "dev", "http://127.0.0.1:8201", "--addr http://127.0.0.1:8201"},
      // From BAO_ADDR or the configuration: the address the run used.
      {"", "", "http://[::1]:8200", "--addr http://[::1]:8200"},
      {"", "", "http://localhost:8200/a b", "--addr \"http://localhost:8200/a b\""},
      {"", "a;b", "http://localhost:8200", "--name \"a;b\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(targetFlag(c.addr, c.name, c.resolved), c.flag) << c.addr << " " << c.name;
  }
}

}  // namespace
}  // namespace keepctl
