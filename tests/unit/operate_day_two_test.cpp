// upgrade, remove and logs below the command line: the rules they check
// before anything changes, the Compose file edit, the escaping of a log,
// and the backup offered before an upgrade.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "operate/logs.hpp"
#include "operate/remove.hpp"
#include "operate/upgrade.hpp"
#include "operate_support.hpp"
#include "server/openbao_release.hpp"
#include "server_support.hpp"
#include "terminal_support.hpp"
#include "util/file_io.hpp"
#include "util/strings.hpp"
#include "workspace/config.hpp"
#include "workspace/resolve.hpp"
#include "workspace/stack_templates.hpp"

namespace keepctl {
namespace {

using testing::ConfigHome;
using testing::FakeDockerHost;
using testing::PipeInput;
using testing::ScriptedHttp;
using testing::TempDir;

// The release deploy writes, and one after it for an upgrade to go to.
const std::string kPinned(kOpenBaoImage.substr(kOpenBaoImage.rfind(':') + 1));
const std::string kNext = [] {
  const std::size_t dot = kPinned.rfind('.');
  return kPinned.substr(0, dot + 1) + std::to_string(std::stoi(kPinned.substr(dot + 1)) + 1);
}();

// ---- the image tag in the Compose file ------------------------------------------

TEST(ReplaceImageTag, ChangesTheTagAndNothingElse) {
  auto rendered = renderTemplate(kComposeTemplate, makeDeployConfig("dev", 8951, "https://s", "k", kOpenBaoImage));
  ASSERT_TRUE(rendered);
  struct Case {
    std::string compose;
    std::string expected;
  };
  const std::string deployed = *rendered;
  std::string upgraded = deployed;
  upgraded.replace(upgraded.find("openbao/openbao:" + kPinned) + 16, kPinned.size(), "2.6.0");
  const Case cases[] = {
      {deployed, upgraded},
      {"services:\r\n  openbao:\r\n    image: openbao/openbao:2.5.1\r\n",
       "services:\r\n  openbao:\r\n    image: openbao/openbao:2.6.0\r\n"},
      {"    image: \"openbao/openbao:2.5.1\"  # pinned\n", "    image: \"openbao/openbao:2.6.0\"  # pinned\n"},
      // Other images, and images whose name only starts alike, are not ours.
      {"  a:\n    image: openbao/openbao-ui:1.0\n  b:\n    image: openbao/openbao:latest\n  c:\n    image: busybox:1\n",
       "  a:\n    image: openbao/openbao-ui:1.0\n  b:\n    image: openbao/openbao:2.6.0\n  c:\n    image: busybox:1\n"},
  };
  for (const Case& c : cases) {
    std::string old;
    auto changed = replaceImageTag(c.compose, "2.6.0", old);
    ASSERT_TRUE(changed) << c.compose;
    EXPECT_EQ(*changed, c.expected);
  }
  std::string old;
  ASSERT_TRUE(replaceImageTag(deployed, "2.6.0", old));
  EXPECT_EQ(old, kPinned);
}

TEST(ReplaceImageTag, NoneOrTwoImageLinesAreRefused) {
  std::string old;
  auto none = replaceImageTag("services:\n  openbao:\n    image: busybox:1\n", "2.6.0", old);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no OpenBao image line (image: openbao/openbao:<tag>)");
  auto two = replaceImageTag("image: openbao/openbao:2.5.1\nimage: openbao/openbao:2.5.0\n", "2.6.0", old);
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().message(), "more than one OpenBao image line");
}

// ---- a log on a terminal --------------------------------------------------------

TEST(EscapedLines, EscapesEachLineWhateverThePiecesAre) {
  std::ostringstream out;
  EscapedLines lines(out);
  const std::string text =
      "caf\xc3\xa9 \x1b[31mred\x1b[0m\r\nbell\x07\n\x9b"
      "2J and a last line";
  // One byte at a time: a character split between pieces stays whole.
  for (char c : text) lines.write(std::string_view(&c, 1));
  lines.finish();
  EXPECT_EQ(out.str(), "caf\xc3\xa9 \\x1b[31mred\\x1b[0m\nbell\\x07\n\\x9b2J and a last line");
}

TEST(Tail, AllOrALineCount) {
  for (const char* good : {"all", "0", "25", "999999999"}) EXPECT_TRUE(validateTail(good)) << good;
  for (const char* bad : {"", "-1", "+5", "1e3", "ALL", "1234567890", "5 "}) {
    auto checked = validateTail(bad);
    ASSERT_FALSE(checked) << bad;
    EXPECT_EQ(checked.error().message(), "invalid --tail " + quoteText(bad) + ": use a number of lines or \"all\"");
  }
}

// ---- which stack ------------------------------------------------------------------

class StackFolder : public ::testing::Test {
 protected:
  // A stack called name ("" for the root instance) publishing port, its Compose file as deploy writes it.
  std::string addStack(const std::string& name, int port) {
    const std::string dir = stacks / stackDirName(name);
    std::filesystem::create_directories(dir + "/secrets");
    auto compose = renderTemplate(kComposeTemplate, makeDeployConfig(name, port, "https://s", "k", kOpenBaoImage));
    std::ofstream(dir + "/docker-compose.yml") << *compose;
    return dir;
  }
  void useStacksFolder() {
    Config config;
    config.stacksDir = stacks.path();
    ASSERT_TRUE(saveConfig(config));
  }

  ConfigHome home;
  TempDir stacks;
};

// A removed stack keeps its Compose file, yet no scan counts it.
TEST_F(StackFolder, RemovedStacksAreNotScanned) {
  addStack("dev", 8952);
  const std::string removed =
      removedPath(stacks.path(), "openbao-qa",
                  std::chrono::sys_days{std::chrono::year{2026} / 12 / 16} + std::chrono::hours{3});
  EXPECT_EQ(removed, stacks / ".removed/openbao-qa-20261216T030000Z");
  std::filesystem::create_directories(removed);
  std::ofstream(removed + "/docker-compose.yml") << "services:\n";
  auto scanned = scanStacks(stacks.path());
  ASSERT_TRUE(scanned);
  ASSERT_EQ(scanned->size(), 1U);
  EXPECT_EQ(scanned->front().name, "dev");
}

// ---- the backup offered before an upgrade ---------------------------------------------

class UpgradeOffer : public StackFolder {
 protected:
  void SetUp() override {
    useStacksFolder();
    dir = addStack("dev", 8200);
    original = *readFile(dir + "/docker-compose.yml");
    // A stack of today's making: its configuration already declares the audit
    // log, so no offer comes between the release line and the backup question.
    std::filesystem::create_directories(dir + "/config");
    ASSERT_TRUE(writeFileAtomic(dir + "/config/bao.hcl",
                                *renderTemplate(kServerConfigTemplate,
                                                makeDeployConfig("dev", 8200, "https://s", "k", kOpenBaoImage)),
                                0644));
    // Before the upgrade: a stack that holds no data yet, so nothing is saved.
    http.answer(200, R"({"initialized":false,"sealed":true,"version":")" + kPinned + R"("})");
    reports(kNext);
  }
  void reports(std::string_view version) {
    http.answer("GET " + std::string(testing::kServerAddr) + "/v1/sys/seal-status", 200,
                R"({"initialized":true,"sealed":false,"version":")" + std::string(version) + R"("})");
  }
  // Runs the upgrade to kNext with the answers typed in; the backup step records its calls.
  Result<> run(const std::string& answers, Result<> backupResult = {}) {
    PipeInput input(answers);
    testing::TestConsole console(input.fd());
    Context ctx{console.console, http, {}, ContextParts{.host = &host}};
    ctx.today = [] { return std::chrono::sys_days{std::chrono::year{2027} / 1 / 4}; };
    UpgradeOptions options{.name = "dev", .version = asked, .versionGiven = !asked.empty()};
    options.backUp = [this, backupResult](Context&, const Target& target) {
      backedUp.emplace_back(nameFlagValue(*target.stack));
      backedUpAt.push_back(target.addr);
      callsBeforeBackup = host.calls.size();
      return backupResult;
    };
    options.wait = WaitSettings{.attempts = 3, .pause = std::chrono::milliseconds(1)};
    auto result = runUpgrade(ctx, options);
    out = console.out.str();
    return result;
  }
  std::string compose() { return *readFile(dir + "/docker-compose.yml"); }

  std::string asked = kNext;  // --version; empty: not given
  ScriptedHttp http;
  FakeDockerHost host;
  std::string dir;
  std::string original;
  std::string out;
  std::vector<std::string> backedUp;
  std::vector<std::string> backedUpAt;  // the address each backup was given
  std::size_t callsBeforeBackup = 0;
};

TEST_F(UpgradeOffer, DefaultYesBacksUpBeforeAnythingChanges) {
  ASSERT_TRUE(run("\n")) << out;
  EXPECT_EQ(backedUp, std::vector<std::string>{"dev"});
  // At its local port: the site URL may not answer before a proxy is in front.
  EXPECT_EQ(backedUpAt, std::vector<std::string>{testing::kServerAddr});
  EXPECT_EQ(callsBeforeBackup, 0U);
  EXPECT_EQ(host.calls.front(), (std::vector<std::string>{"docker", "compose", "pull"}));
  EXPECT_NE(compose().find("image: openbao/openbao:" + kNext + "\n"), std::string::npos);
}

TEST_F(UpgradeOffer, NoSkipsTheBackup) {
  ASSERT_TRUE(run("n\n")) << out;
  EXPECT_TRUE(backedUp.empty());
  EXPECT_NE(out.find("Stack 'dev' upgraded: OpenBao " + kNext + " is running (was " + kPinned + ")."),
            std::string::npos)
      << out;
}

// Before the backup question: from which release to which, and whether the
// older one's line has ended. Without --version: to keepctl's release.
TEST_F(UpgradeOffer, SaysFromWhichReleaseToWhichFirst) {
  ASSERT_TRUE(run("n\n")) << out;
  const std::string maintained = "Upgrading stack 'dev' from " + kPinned + " to " + kNext + " (the " +
                                 kPinned.substr(0, kPinned.rfind('.')) + " line is maintained).\n";
  EXPECT_TRUE(out.starts_with(maintained + "Back up the stack first? [Y/n] ")) << out;

  const std::string from = "2.6.1";
  std::string older = original;
  older.replace(older.find(":" + kPinned) + 1, kPinned.size(), from);
  ASSERT_TRUE(writeFileAtomic(dir + "/docker-compose.yml", older, 0644));
  http.answer(200, R"({"initialized":false,"sealed":true,"version":")" + from + R"("})");
  reports(kDefaultRelease);
  asked.clear();
  ASSERT_TRUE(run("n\n")) << out;
  EXPECT_TRUE(out.starts_with("Upgrading stack 'dev' from 2.6.1 to " + std::string(kDefaultRelease) +
                              " (the 2.6 line reached its end of life on 2026-09-23).\n"))
      << out;
  EXPECT_NE(compose().find("image: openbao/openbao:" + std::string(kDefaultRelease) + "\n"), std::string::npos);
}

TEST_F(UpgradeOffer, AFailedBackupStopsTheUpgradeUnchanged) {
  auto result = run("y\n", fail("disk full"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "backup before upgrade (nothing was changed): disk full");
  EXPECT_EQ(compose(), original);
  EXPECT_TRUE(host.calls.empty());
}

// The server keeps reporting the old release: the wait runs out, the old file
// comes back and that release is waited for.
TEST_F(UpgradeOffer, AWrongVersionInTimeIsRolledBack) {
  reports(kPinned);
  auto result = run("n\n");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "upgrade of stack 'dev' to " + kNext + " failed; rolled back to " + kPinned);
  EXPECT_EQ(compose(), original);
  EXPECT_NE(out.find("OpenBao " + kNext + " did not come up: no healthy answer in time (it reports version " + kPinned +
                     ")."),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("runs OpenBao " + kPinned + " again."), std::string::npos) << out;
}

// An old tag that is no release number cannot be compared: the server it
// brings back may report any version.
TEST_F(UpgradeOffer, AnOldTagLikeLatestComesBackWithAnyVersion) {
  std::string latest = original;
  latest.replace(latest.find("openbao:" + kPinned) + 8, kPinned.size(), "latest");
  std::ofstream(dir + "/docker-compose.yml") << latest;
  reports(kPinned);
  auto result = run("n\n");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "upgrade of stack 'dev' to " + kNext + " failed; rolled back to latest");
  EXPECT_EQ(compose(), latest);
}

// A sealed server after the restart is not a finished upgrade either.
TEST_F(UpgradeOffer, ASealedNewVersionIsRolledBack) {
  host.onRun = [this](const std::vector<std::string>& argv) {
    if (argv == std::vector<std::string>{"docker", "compose", "up", "-d"} && compose() == original) reports(kPinned);
  };
  http.answer("GET " + std::string(testing::kServerAddr) + "/v1/sys/seal-status", 200,
              R"({"initialized":true,"sealed":true,"version":")" + kNext + R"("})");
  auto result = run("n\n");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "upgrade of stack 'dev' to " + kNext + " failed; rolled back to " + kPinned);
  EXPECT_NE(out.find("(it is sealed)"), std::string::npos) << out;
}

// The old tag names the snapshot file an upgrade writes into the stack
// folder: one that is no tag is refused before anything is read or changed.
TEST_F(UpgradeOffer, AnOldTagThatIsNoTagIsRefused) {
  for (const std::string tag : {"2.6.1/../../elsewhere", "..", "-rm"}) {
    std::string odd = original;
    odd.replace(odd.find("openbao:" + kPinned) + 8, kPinned.size(), tag);
    std::ofstream(dir + "/docker-compose.yml", std::ios::trunc) << odd;
    auto result = run("n\n");
    ASSERT_FALSE(result) << tag;
    EXPECT_EQ(result.error().message(),
              dir + "/docker-compose.yml: the image tag " + quoteText(tag) + " is not a valid tag");
    EXPECT_EQ(compose(), odd);
  }
  EXPECT_TRUE(host.calls.empty());
  EXPECT_TRUE(http.sent.empty());
}

}  // namespace
}  // namespace keepctl
