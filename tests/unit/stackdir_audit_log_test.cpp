// The audit folder check init makes before the server is asked anything:
// each way the server's user could be kept from its log, and what passes.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "stackdir/audit_log.hpp"
#include "test_support.hpp"

namespace keepctl {
namespace {

// Runs checkAuditFolder against real stack folders in temporary directories. Each case has layOut
// build a complete stack, applies one change to it, and then expects either a pass or an error
// with an exact text. The check takes the owner of data/ as the server's user, so the test process
// plays that user itself. Only the last test, run as root, gives data/ to another uid to tell the
// two apart.
constexpr std::string_view kDevice =
    "audit \"file\" \"file\" {\n  options {\n    file_path = \"/openbao/audit/audit.log\"\n  }\n}\n";

// A stack folder as deploy leaves it, data/ and audit/ with the caller as
// the server's user (the owner of data/); then changed by the case.
void layOut(const testing::TempDir& dir, std::string_view hcl) {
  std::filesystem::create_directories(dir / "config");
  std::filesystem::create_directories(dir / "data");
  // The unnamed stream is destroyed at the end of this statement, so the text is flushed and the
  // file closed before the check reads it.
  std::ofstream(dir / "config/bao.hcl") << hcl;
  ::mkdir((dir / "audit").c_str(), 0700);
}

// Needs audit/ to exist already. The mode is set after the content is written, so 0400 does not
// get in the way of the writing, and chmod makes it exact whatever the umask is.
void writeLog(const testing::TempDir& dir, mode_t mode) {
  std::ofstream(dir / "audit/audit.log") << "{}\n";
  ::chmod((dir / "audit/audit.log").c_str(), mode);
}

TEST(CheckAuditFolder, PassesWhereTheServerCanWriteOrNothingIsDeclared) {
  struct Case {
    const char* label;
    std::string hcl;
    std::function<void(const testing::TempDir&)> change;
  };
  const Case cases[] = {
      {"fresh folder", std::string(kDevice), [](const testing::TempDir&) {}},
      {"its own log", std::string(kDevice), [](const testing::TempDir& dir) { writeLog(dir, 0600); }},
      {"no device, no folder", "ui = true\n",
       [](const testing::TempDir& dir) { std::filesystem::remove(dir / "audit"); }},
      // A log elsewhere is not on this host where keepctl could look.
      {"log outside the mount", "audit \"file\" \"f\" {\n options { file_path = \"/var/log/a.log\" }\n}\n",
       [](const testing::TempDir& dir) { std::filesystem::remove(dir / "audit"); }},
      {"no configuration", std::string(kDevice),
       [](const testing::TempDir& dir) { std::filesystem::remove(dir / "config/bao.hcl"); }},
  };
  // Each case gets its own folder, so a removed audit/ or a changed mode cannot reach the next
  // case.
  for (const Case& c : cases) {
    testing::TempDir dir;
    layOut(dir, c.hcl);
    c.change(dir);
    auto checked = checkAuditFolder(dir.path());
    // The streamed text is evaluated only when the expectation fails, so error() is not asked for
    // on a passing result.
    EXPECT_TRUE(checked) << c.label << ": " << checked.error().message();
  }
  // An empty stack path passes too, with no folder laid out for it.
  EXPECT_TRUE(checkAuditFolder(""));
}

TEST(CheckAuditFolder, RefusesWithWhatIsWrongAndTheCommandThatFixesIt) {
  struct Case {
    const char* label;
    std::function<void(const testing::TempDir&)> change;
    std::string what;  // after "the audit folder <path> "
    std::string fix;   // after "fix it first: ", <audit> for the folder's path
  };
  // The uid and gid are fixed text in the expected command, whoever owns data/ during the test.
  const std::string makeIt = "sudo install -d -o 100 -g 1000 -m 0700 <audit>";
  const Case cases[] = {
      {"missing", [](const testing::TempDir& dir) { std::filesystem::remove(dir / "audit"); }, "is missing", makeIt},
      {"read-only", [](const testing::TempDir& dir) { ::chmod((dir / "audit").c_str(), 0500); },
       "is not writable by the server's user (mode 0500)", makeIt},
      {"a file",
       [](const testing::TempDir& dir) {
         // Works because audit/ is still empty: remove does not delete a folder with content. The
         // name must be free before the file can take it.
         std::filesystem::remove(dir / "audit");
         std::ofstream(dir / "audit") << "x";
       },
       "is not a folder", "sudo rm <audit> && " + makeIt},
      {"a link to a folder",
       [](const testing::TempDir& dir) {
         std::filesystem::remove(dir / "audit");
         // The target is a proper folder of the right owner, so the case would pass if the link
         // were followed; the refusal shows that the link itself is judged.
         std::filesystem::create_directory_symlink(dir / "data", dir / "audit");
       },
       "is not a folder", "sudo rm <audit> && " + makeIt},
      {"a log it cannot write", [](const testing::TempDir& dir) { writeLog(dir, 0400); },
       "holds <audit>/audit.log, which the server's user cannot write",
       "sudo chown 100:1000 <audit>/audit.log && sudo chmod 0600 <audit>/audit.log"},
      {"a folder for the log",
       [](const testing::TempDir& dir) { std::filesystem::create_directory(dir / "audit/audit.log"); },
       "holds <audit>/audit.log, which is not a regular file", "sudo rm <audit>/audit.log"},
  };
  const auto filled = [](std::string text, const std::string& audit) {
    // Replaces each "<audit>", seven characters long, until none is left; the "a file" command
    // holds two. The folder's path must not contain that marker itself, or the loop would not end.
    for (std::size_t at; (at = text.find("<audit>")) != std::string::npos;) text.replace(at, 7, audit);
    return text;
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    layOut(dir, kDevice);
    c.change(dir);
    const std::string audit = dir / "audit";
    auto checked = checkAuditFolder(dir.path());
    // Ends the test here on an unexpected pass, because the next statement reads error().
    ASSERT_FALSE(checked) << c.label;
    EXPECT_EQ(checked.error().message(),
              "the audit folder " + audit + " " + filled(c.what, audit) +
                  ": OpenBao could not write its audit log, and init would leave it initialized with its root token "
                  "and recovery keys lost; fix it first: " +
                  filled(c.fix, audit))
        << c.label;
  }
}

TEST(CheckAuditFolder, RefusesAFolderOfAnotherOwnerThanData) {
  // Only root may give a folder to another uid, so other users skip the test.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folder to another user";
  testing::TempDir dir;
  layOut(dir, kDevice);
  // Now data/ belongs to uid 100 while audit/ still belongs to uid 0, which is the mismatch under
  // test.
  ASSERT_EQ(::chown((dir / "data").c_str(), 100, 1000), 0);
  auto checked = checkAuditFolder(dir.path());
  ASSERT_FALSE(checked);
  EXPECT_NE(checked.error().message().find(" belongs to uid 0, not to the server's user (uid 100, the owner of data/)"),
            std::string::npos)
      << checked.error().message();
  // Giving audit/ the same owner is the only change before the second check, so its pass shows
  // that the owner alone caused the refusal.
  ASSERT_EQ(::chown((dir / "audit").c_str(), 100, 1000), 0);
  EXPECT_TRUE(checkAuditFolder(dir.path()));
}

}  // namespace
}  // namespace keepctl
