// The one resolver of which stack and server a command acts on: the order
// of its sources, the stack it hands on with the address, the probe of a
// site URL, and the rules for a command on a stack's folder.

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "server_support.hpp"
#include "session/target.hpp"
#include "terminal_support.hpp"
#include "util/file_io.hpp"
#include "workspace/resolve.hpp"
#include "workspace_support.hpp"

namespace keepctl {
namespace {

using testing::CwdGuard;
using testing::EnvGuard;
using testing::PlainConsole;
using testing::ScriptedHttp;
using testing::WorkspaceTest;
using testing::writeText;

// Each call reads the configuration and stacks afresh, as a new run would,
// on this machine's host; http answers the site-URL probe.
Result<Target> resolveAfresh(const TargetQuery& query, HttpClient& http) {
  PlainConsole console;
  Context ctx{console.console(), http};
  return resolveTarget(ctx, query);
}
Result<Target> resolveAfresh(const TargetQuery& query) {
  ScriptedHttp http;
  return resolveAfresh(query, http);
}
// The order of the address sources alone: no probe.
Result<std::string> checkedAfresh(std::string_view addr, std::string_view name) {
  auto target = TRY(resolveAfresh({.addr = addr, .name = name, .probeSiteURL = false}));
  return target.addr;
}
// The address, or "error: " and the message.
std::string addrAfresh(std::string_view addr, std::string_view name) {
  auto resolved = checkedAfresh(addr, name);
  return resolved ? *resolved : "error: " + resolved.error().message();
}
std::string nameAfresh(std::string_view name) { return addrAfresh("", name); }
// The address of the stack holding the working folder, or empty.
std::string stackHereAfresh() {
  auto target = resolveAfresh({.probeSiteURL = false});
  return target && target->stack ? target->addr : std::string();
}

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
  EXPECT_EQ(addrAfresh(c.addrFlag, c.nameFlag), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveAddrTest,
    ::testing::Values(
        ResolveCase{"addr_beats_name", "https://given:8200", "dev", "stacks/openbao-dev", "http://env:1", "",
                    "https://given:8200"},
        ResolveCase{"addr_used_unchanged", "http://x:8200", "", "outside", std::nullopt, "", "http://x:8200"},
        ResolveCase{"name_gives_local_port", "", "dev", "outside", std::nullopt, "", "http://localhost:8952"},
        ResolveCase{"name_prefers_site_url", "", "prod", "outside", std::nullopt, "", "https://bao.prod.example"},
        ResolveCase{"name_root_is_the_root_instance", "", "root", "outside", std::nullopt, "", "http://localhost:8951"},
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
    EXPECT_EQ(addrAfresh(c.addrFlag, c.nameFlag), c.expected) << c.name;
    auto checked = checkedAfresh(c.addrFlag, c.nameFlag);
    ASSERT_TRUE(checked.has_value()) << c.name;
    EXPECT_EQ(*checked, c.expected) << c.name;
  }
  EXPECT_EQ(nameAfresh("staging"), "https://bao.staging.example");
  EXPECT_NE(readFile(staging + "/config/bao.hcl").value_or("").find("\"https://bao.staging.example//\""),
            std::string::npos);
  EXPECT_EQ(loadConfig()->defaultSiteURL, "https://site/");
}

TEST_F(ResolveAddrTest, StackNamedRootIsReachableOnlyWithoutARootInstance) {
  useStacksDir();
  EXPECT_EQ(nameAfresh("root"), "http://localhost:8951");
  std::filesystem::remove_all(stacksDir() + "/openbao");
  EXPECT_EQ(nameAfresh("root"), "http://localhost:8960");
}

TEST_F(ResolveAddrTest, RootInstanceWithoutAddressFallsToAStackNamedRoot) {
  useStacksDir();
  addStack("openbao", 0);
  EXPECT_EQ(nameAfresh("root"), "http://localhost:8960");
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
    EXPECT_EQ(stackHereAfresh(), "");
    EXPECT_EQ(addrAfresh("", ""), "http://env:1");
  }

  Config config;
  config.stacksDir = root / "stacks-link";
  ASSERT_TRUE(saveConfig(config));
  {
    CwdGuard cwd(root / "stacks-link/openbao-dev");
    EXPECT_EQ(stackHereAfresh(), "http://localhost:8952");
  }
}

TEST_F(ResolveAddrTest, BrokenOrMissingConfigurationFallsThrough) {
  EnvGuard bao("BAO_ADDR", std::nullopt);
  CwdGuard cwd(stacksDir() + "/openbao-dev");
  // no configuration file at all
  const std::string noStacks = "error: no stack named \"dev\": no stacks found in the stacks folder";
  EXPECT_EQ(stackHereAfresh(), "");
  EXPECT_EQ(nameAfresh("dev"), noStacks);
  EXPECT_EQ(addrAfresh("", ""), defaultServerAddr());
  // a configuration that does not parse, with a site URL in it
  writeConfig("default_site_url: https://site\nstacks_dir: [" + stacksDir() + "\n");
  EXPECT_EQ(nameAfresh("dev"), noStacks);
  EXPECT_EQ(addrAfresh("", ""), defaultServerAddr());
  // a stacks folder that cannot be listed
  writeText(root / "plain-file", "x");
  writeConfig("stacks_dir: " + root / "plain-file" + "\ndefault_site_url: https://site\n");
  EXPECT_EQ(addrAfresh("", "dev"), noStacks);
  EXPECT_EQ(addrAfresh("", ""), "https://site");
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
    auto resolved = checkedAfresh(c.addrFlag, c.nameFlag);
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
    EXPECT_FALSE(checkedAfresh("", "").has_value()) << "default_site_url";
    useStacksDir();
    auto fine = checkedAfresh("", "dev");
    ASSERT_TRUE(fine.has_value()) << fine.error().message();
    EXPECT_EQ(*fine, "http://localhost:8952");
  }
}

// The stack comes with the address: the one --name or the working folder
// gave, else the one on this host that serves the address, else none.
TEST_F(ResolveAddrTest, TheStackComesWithTheAddress) {
  struct Case {
    const char* name;
    std::string addrFlag;
    std::string nameFlag;
    std::string cwd;
    std::optional<std::string> baoAddr;
    std::string expected;  // the stack's folder entry, or "none"
  };
  useStacksDir();
  for (const Case& c : std::initializer_list<Case>{
           {"--name", "", "dev", "outside", std::nullopt, "openbao-dev"},
           {"--name root", "", "root", "outside", std::nullopt, "openbao"},
           {"working folder", "", "", "stacks/openbao-prod", "http://env:1", "openbao-prod"},
           {"--addr at a stack's port", "http://127.0.0.1:8952", "", "outside", std::nullopt, "openbao-dev"},
           {"--addr at a stack's site URL", "https://bao.prod.example/", "dev", "outside", std::nullopt,
            "openbao-prod"},
           {"BAO_ADDR at a stack's port", "", "", "outside", "http://localhost:8960", "openbao-root"},
           {"--addr of another host", "http://10.0.0.1:8952", "", "outside", std::nullopt, "none"},
           {"BAO_ADDR of no stack", "", "", "outside", "http://env:1", "none"},
       }) {
    EnvGuard bao("BAO_ADDR", c.baoAddr);
    CwdGuard cwd(root / c.cwd);
    auto target = resolveAfresh({.addr = c.addrFlag, .name = c.nameFlag, .probeSiteURL = false});
    ASSERT_TRUE(target) << c.name << ": " << target.error().message();
    EXPECT_EQ(target->stack ? target->stack->dir : "none",
              c.expected == "none" ? c.expected : stacksDir() + "/" + c.expected)
        << c.name;
  }
}

// A site URL that --name gave is probed once when the stack also publishes a
// port: one that does not answer stops the run before any token is sent,
// naming the way around it.
TEST_F(ResolveAddrTest, ASiteURLFromANameIsProbedFirst) {
  useStacksDir();
  EnvGuard bao("BAO_ADDR", std::nullopt);
  CwdGuard cwd(root / "outside");
  const std::string health = "GET https://bao.prod.example/v1/sys/health";
  {
    ScriptedHttp http;
    http.answer(health, 503, "{}");  // any answer will do
    auto target = resolveAfresh({.name = "prod"}, http);
    ASSERT_TRUE(target) << target.error().message();
    EXPECT_EQ(target->addr, "https://bao.prod.example");
    ASSERT_EQ(http.sent.size(), 1U);
    EXPECT_FALSE(http.sent[0].token().has_value());
  }
  {
    ScriptedHttp http;
    auto target = resolveAfresh({.name = "prod"}, http);
    ASSERT_FALSE(target);
    EXPECT_EQ(target.error().message(),
              "cannot reach stack \"prod\" at its site URL https://bao.prod.example: Couldn't connect to server\n"
              "The site URL answers once a reverse proxy is in front; on this host, use --addr http://localhost:8953");
  }
  // No probe: an address given, a name without a site URL, or the probe switched off.
  for (const TargetQuery& query : {TargetQuery{.addr = "https://bao.prod.example", .name = "prod"},
                                   TargetQuery{.name = "dev"}, TargetQuery{.name = "prod", .probeSiteURL = false}}) {
    ScriptedHttp http;
    EXPECT_TRUE(resolveAfresh(query, http)) << query.name;
    EXPECT_TRUE(http.sent.empty()) << query.name;
  }
}

// A command on a stack's folder: by name, else the stack holding the working
// folder, else the root instance, else the only one; at its local address
// when it publishes a port, else at its site URL.
TEST_F(WorkspaceTest, AStackFolderIsChosenByNameElseHereElseRootElseTheOnlyOne) {
  EnvGuard bao("BAO_ADDR", "http://env:1");
  std::filesystem::create_directories(root / "outside");
  CwdGuard cwd(root / "outside");
  useStacksDir();
  auto chosen = [](std::string_view name) {
    auto target = resolveAfresh({.addr = "http://ignored:1", .name = name, .stackFolder = true});
    if (!target) return target.error().message();
    return "stack " + displayName(target->stack->name) + " at " + target->addr;
  };
  EXPECT_EQ(chosen(""), "no stacks found in the stacks folder: deploy one with 'keepctl deploy'");
  EXPECT_EQ(chosen("dev"), "no stack named \"dev\": no stacks found in the stacks folder");
  addStack("openbao-dev", 8952, "https://dev.example");
  EXPECT_EQ(chosen(""), "stack dev at http://localhost:8952");
  addStack("openbao-qa", 0, "https://qa.example");
  EXPECT_EQ(chosen(""), "several stacks and none chosen: use --name (stacks: dev, qa)");
  EXPECT_EQ(chosen("prod"), "no stack named \"prod\" (stacks: dev, qa)");
  EXPECT_EQ(chosen("qa"), "stack qa at https://qa.example");
  addStack("openbao", 8951);
  EXPECT_EQ(chosen(""), "stack (root) at http://localhost:8951");
  EXPECT_EQ(chosen("root"), "stack (root) at http://localhost:8951");
  {
    CwdGuard inside(stacksDir() + "/openbao-qa");
    EXPECT_EQ(chosen(""), "stack qa at https://qa.example");
  }
  // Otherwise stacks that exist would be reported as none.
  writeConfig("stacks_dir: [" + stacksDir() + "\n");
  EXPECT_FALSE(resolveAfresh({.name = "dev", .stackFolder = true}));
}
}  // namespace
}  // namespace keepctl
