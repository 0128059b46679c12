// The failures of backup and restore that come before anything is written,
// each with the exact text their contracts name, through a scripted server
// and a host that runs nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "server_support.hpp"
#include "stack/backup.hpp"
#include "stack/deploy_templates.hpp"
#include "stack/restore.hpp"
#include "terminal_support.hpp"
#include "util/sealed_archive.hpp"
#include "workspace/config.hpp"
#include "workspace/stacks.hpp"

namespace keepctl {
namespace {

using testing::ConfigHome;
using testing::EnvGuard;
using testing::PtyConsole;
using testing::ScriptedHttp;
using testing::TempDir;

// Drives runBackup and runRestore through a pseudo-terminal with typed input, then compares the
// exact text and kind of the error that comes back. The fixture builds the input of both: addStack
// lays out a stack folder for a backup to read, and backupFile seals an archive for a restore to
// open. The tables run from the earliest check to the latest, and what a row types, or leaves
// untyped, shows which check came first. Each test then looks for side effects: a snapshot
// request, a new file or a stack folder.
const std::string kNoPassphrase = R"(reading passphrase: no answer to "Backup passphrase": end of input)";

// A host on which no program may run: every failure here comes first.
class NoRunHost final : public Host {
 public:
  // Fails the test besides returning an error, so a program started too early is noticed even if
  // the caller drops the error.
  Result<ProcessResult> run(const ProcessOptions& proc) override {
    ADD_FAILURE() << "ran " << proc.argv.front();
    return fail("not run");
  }
  // With no port reported as in use, a "port is taken" error can only come from the stacks on
  // record.
  bool portInUse(int) override { return false; }
  std::vector<int> freePorts(const std::vector<StackInfo>&, int, int) override { return {}; }
  std::string localAddress(int port) const override { return "http://127.0.0.1:" + std::to_string(port); }
};

// Stack folders go in stacks and loose files in work, so counting the entries of work shows
// whether a backup left a file there.
class BackupRestoreErrors : public ::testing::Test {
 protected:
  // A stack called name publishing port, with the files a backup reads; its
  // site URL is its loopback address.
  std::string addStack(const std::string& name, int port) {
    const std::string dir = stacks / stackDirName(name);
    std::filesystem::create_directories(dir + "/secrets");
    std::filesystem::create_directories(dir + "/config");
    // The site URL and the published port come from the same number, so asking for a backup by
    // name or by loopback address leads to the same server.
    const deployConfig cfg = makeDeployConfig(name, port, "http://127.0.0.1:" + std::to_string(port), "k");
    std::ofstream(dir + "/docker-compose.yml") << *renderTemplate(kComposeTemplate, cfg);
    std::ofstream(dir + "/config/bao.hcl") << *renderTemplate(kServerConfigTemplate, cfg);
    std::ofstream(dir + "/secrets/unseal.key") << "key";
    std::filesystem::permissions(dir + "/secrets/unseal.key", std::filesystem::perms::owner_read |
                                                                  std::filesystem::perms::owner_write);
    return dir;
  }
  void useStacksFolder() {
    // Until a test calls this, no stacks folder is configured; the restore table counts on that
    // for its row with an empty dir.
    Config config;
    config.StacksDir = stacks.path();
    ASSERT_TRUE(saveConfig(config));
  }
  // A backup file of the stack dev on port 8960, with members left out or replaced.
  std::string backupFile(const std::vector<std::string>& without = {}, std::string compose = "") {
    const deployConfig cfg = makeDeployConfig("dev", 8960, "http://127.0.0.1:8960", "k");
    // An empty compose means the rendered default, so a backup whose compose member is empty
    // cannot be asked for here.
    if (compose.empty()) compose = *renderTemplate(kComposeTemplate, cfg);
    std::vector<ArchiveMember> members;
    const std::pair<std::string_view, std::string> all[] = {
        {kMemberStackName, "dev"},
        {kMemberCompose, compose},
        {kMemberServerConfig, *renderTemplate(kServerConfigTemplate, cfg)},
        {kMemberUnsealKey, "key"},
        {kMemberSnapshot, "snapshot"}};
    for (const auto& [name, content] : all) {
      // Members are left out by exact name: naming only kMemberSnapshot leaves four of the five.
      if (std::find(without.begin(), without.end(), name) == without.end()) {
        members.push_back({std::string(name), Secret(content)});
      }
    }
    // The counter gives every call its own file, so the damaged backups built inside a table do
    // not overwrite the good one made before them.
    const std::string path = work / ("backup-" + std::to_string(++files) + ".keepctl-backup");
    // The passphrase is fixed to "pass"; a restore that should get beyond opening the file has to
    // type exactly that.
    std::ofstream(path, std::ios::binary) << *sealArchive(members, Secret("pass"), kMinKdfLimits);
    return path;
  }

  static BackupOptions backupOf(std::string addr, std::string name, std::string outDir) {
    return {.addr = std::move(addr), .name = std::move(name), .outDir = std::move(outDir)};
  }
  static RestoreOptions restoreOf(std::string file, std::string dir, std::optional<std::string> name = {}) {
    // nameGiven is kept apart from name, so that an empty name that was given differs from no name
    // at all.
    return {.file = std::move(file), .name = name.value_or(""), .nameGiven = name.has_value(), .dir = std::move(dir)};
  }

  Result<> backup(const BackupOptions& options, const std::string& typed) {
    PtyConsole pty;
    // A terminal that reads by lines takes Ctrl-D as end of input only at the start of a line, so
    // typed must be empty or end in a newline.
    pty.type(typed + "\x04");  // then end of input, so that no question waits
    Context ctx{pty.console(), http, {}, ContextParts{.host = &host}};
    auto result = runBackup(ctx, options);
    out = pty.out.str();
    return result;
  }
  Result<> restore(const RestoreOptions& options, const std::string& typed) {
    PtyConsole pty;
    pty.type(typed + "\x04");  // then end of input, so that no question waits
    Context ctx{pty.console(), http, {}, ContextParts{.host = &host}};
    auto result = runRestore(ctx, options);
    out = pty.out.str();
    return result;
  }

  ConfigHome home;
  TempDir stacks;
  TempDir work;
  ScriptedHttp http;
  NoRunHost host;
  // Screen text of the latest run only; the tables print it when a run succeeds that should have
  // failed.
  std::string out;
  int files = 0;
};

TEST_F(BackupRestoreErrors, BackupRefusesBeforeTheSnapshot) {
  useStacksFolder();
  const std::string dir = addStack("dev", 8952);
  const std::string addr = "http://127.0.0.1:8952";
  // BAO_TOKEN stands in for the typed token, so what is typed is the passphrase.
  EnvGuard token("BAO_TOKEN", "s.token");
  http.answer("GET " + addr + "/v1/auth/token/lookup-self", 200, R"({"data":{"ttl":3600,"policies":["admin"]}})");
  // This file is the single entry that the count after the table expects in work.
  const std::string plainFile = work / "not-a-folder";
  std::ofstream(plainFile) << "x";
  struct Case {
    BackupOptions options;
    std::string typed;
    std::string message;
    ErrorKind kind = ErrorKind::Other;
  };
  // The first two rows type nothing. Had the passphrase been asked for first, they would end with
  // kNoPassphrase, so their messages also prove that the stack and the output folder are checked
  // before it.
  const Case cases[] = {
      {backupOf("http://127.0.0.1:8999", "", ""), "",
       "no stack on this host serves http://127.0.0.1:8999: a backup needs its folder"},
      {backupOf("", "dev", plainFile), "", plainFile + " is not a folder"},
      {backupOf("", "dev", work.path()), "", kNoPassphrase, ErrorKind::NoAnswer},
      {backupOf("", "dev", work.path()), "\n", "the passphrase is empty"},
      {backupOf("", "dev", work.path()), "one\ntwo\n", "the passphrases do not match"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto result = backup(c.options, c.typed);
    ASSERT_FALSE(result) << out;
    EXPECT_EQ(result.error().message(), c.message);
    EXPECT_TRUE(result.error().is(c.kind));
  }
  // No request for the snapshot, and no file written.
  EXPECT_TRUE(http.to(addr + "/v1/sys/storage/raft/snapshot").empty());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(work.path()), {}), 1);

  std::filesystem::remove(dir + "/secrets/unseal.key");
  // Both passphrases match and the folder is good, which leaves the removed key as the only thing
  // to fail on.
  auto missing = backup(backupOf("", "dev", work.path()), "pass\npass\n");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "reading " + dir + "/secrets/unseal.key: No such file or directory");
  EXPECT_TRUE(missing.error().is(ErrorKind::NotFound));
}

TEST_F(BackupRestoreErrors, RestoreRefusesBeforeTheFolderIsWritten) {
  const std::string good = backupFile();
  const std::string notBackup = work / "notes.txt";
  std::ofstream(notBackup) << "hello, this is no backup";
  const std::string missing = work / "missing.keepctl-backup";
  // Spelled out rather than built with stackDirName, so the test also pins the folder name a stack
  // called dev gets.
  const std::string dir = stacks / "openbao-dev";
  struct Case {
    RestoreOptions options;
    std::string typed;
    std::string message;
    ErrorKind kind = ErrorKind::Other;
  };
  // The first four rows type nothing, so the file, the folder and the name are all checked before
  // the passphrase. "Bad Name!" comes back as "bad name!" because the name is lowercased before it
  // is checked.
  const Case cases[] = {
      {restoreOf(missing, stacks.path()), "", "reading " + missing + ": No such file or directory",
       ErrorKind::NotFound},
      {restoreOf(notBackup, stacks.path()), "", notBackup + ": not a keepctl backup file"},
      {restoreOf(good, ""), "", "no stacks folder configured; give one with --dir"},
      {restoreOf(good, stacks.path(), "Bad Name!"), "",
       R"(invalid stack name "bad name!": use letters, digits, '-', '_' and '.')"},
      {restoreOf(good, stacks.path()), "", kNoPassphrase, ErrorKind::NoAnswer},
      {restoreOf(good, stacks.path()), "wrong\n", "opening " + good + ": wrong passphrase or damaged file"},
      {restoreOf(backupFile({std::string(kMemberSnapshot)}), stacks.path()), "pass\n",
       "the backup lacks raft.snap"},
      {restoreOf(backupFile({}, "services:\n  openbao:\n    image: openbao/openbao:2.5.1\n"), stacks.path()),
       "pass\n", "the backup's docker-compose.yml publishes no port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto result = restore(c.options, c.typed);
    ASSERT_FALSE(result) << out;
    EXPECT_EQ(result.error().message(), c.message);
    EXPECT_TRUE(result.error().is(c.kind));
    EXPECT_FALSE(std::filesystem::exists(dir));
  }

  // Another stack's port, then the stack's own folder, are never written over.
  useStacksFolder();
  // The stack qa publishes 8960, the same port as the backup of dev, while its folder has another
  // name, so only the port collides.
  addStack("qa", 8960);
  auto taken = restore(restoreOf(good, stacks.path()), "pass\n");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message(), "port 8960 is taken by stack qa");
  // An empty folder is enough to be refused. Since qa still holds port 8960, getting the folder
  // message here also shows that the folder is checked before the port.
  std::filesystem::create_directories(dir);
  auto exists = restore(restoreOf(good, stacks.path()), "pass\n");
  ASSERT_FALSE(exists);
  EXPECT_EQ(exists.error().message(), "stack folder " + dir +
                                          " already exists; restore never writes over a stack (move it aside, or "
                                          "restore with another --name)");
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}

}  // namespace
}  // namespace keepctl
