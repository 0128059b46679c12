// The backup workflow against a scripted server: the sealed file it writes
// and what it holds, the snapshot it refuses to keep, and each way it stops
// with nothing written.

#include <gtest/gtest.h>

#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "operate/backup.hpp"
#include "operate_support.hpp"
#include "server/openbao.hpp"
#include "server/openbao_release.hpp"
#include "server_support.hpp"
#include "terminal_support.hpp"
#include "util/file_io.hpp"
#include "util/paths.hpp"
#include "util/pinned_entry.hpp"
#include "util/sealed_archive.hpp"
#include "workspace/stack_templates.hpp"

// A namespace of its own: the unit-test binaries are unity builds.
namespace keepctl::backup_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ConfigHome;
using testing::EnvGuard;
using testing::FakeDockerHost;
using testing::ScriptedHttp;
using testing::TempDir;

const std::string kAddr = testing::kServerAddr;  // the stack below publishes 8200
const std::string kSnapshotURL = kAddr + "/v1/sys/storage/raft/snapshot";
const std::string kLookupURL = kAddr + "/v1/auth/token/lookup-self";
const std::string kPass = "correct horse battery";
// An unseal key is raw bytes: zeros and line ends must come back as they were.
const std::string kUnsealKey = std::string("\x00\x01key\nbytes\r\n\xff", 14) + std::string(18, 'k');
const std::string kSnapshot = testing::raftSnapshotOf(std::string(70'000, 's'));

std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string sha256Hex(std::string_view data) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  char hex[sizeof digest * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

// The stem a backup taken at t is named by.
std::string stemAt(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return std::string("openbao-dev-") + text;
}

// Public: the table rows below change the scene through a reference.
class Backup : public ::testing::Test {
 public:
  void SetUp() override {
    fs::remove_all(dir);  // table rows start again from the stack as deploy left it
    fs::create_directories(home.path() + "/keepctl");
    ASSERT_TRUE(writeFile(home.path() + "/keepctl/config.yaml", "stacks_dir: " + stacks.path() + "\n", 0644));
    const DeployConfig cfg = makeDeployConfig("dev", 8200, "https://vault.example", "key-20260101", kOpenBaoImage);
    compose = *renderTemplate(kComposeTemplate, cfg);
    hcl = *renderTemplate(kServerConfigTemplate, cfg);
    fs::create_directories(dir + "/config");
    fs::create_directories(dir + "/secrets");
    fs::create_directories(dir + "/data");
    ASSERT_TRUE(writeFile(dir + "/docker-compose.yml", compose, 0644));
    ASSERT_TRUE(writeFile(dir + "/config/bao.hcl", hcl, 0644));
    ASSERT_TRUE(writeFile(dir + "/stack.yaml", meta, 0644));
    ASSERT_TRUE(writeFile(dir + "/secrets/unseal.key", kUnsealKey, 0600));
    http.answer("GET " + kLookupURL, 200, R"({"data":{"ttl":0,"policies":["root"]}})");
    http.answer("GET " + kSnapshotURL, 200, kSnapshot);
  }

  // Runs the backup with the answers typed in; the output lands in out.
  Result<> run(const std::string& answers, BackupOptions options = {}) {
    if (options.addr.empty()) options.addr = kAddr;
    if (options.outDir.empty()) options.outDir = outDir.path();
    // Passphrases are typed with echo off: on a terminal, as an operator does.
    testing::PtyConsole pty;
    pty.type(answers);
    ScriptPrompter prompter(pty.console());
    Context ctx{pty.console(), http, {}, ContextParts{.host = &host, .prompter = &prompter}};
    auto result = runBackup(ctx, options);
    out = pty.out.str();
    return result;
  }

  std::vector<ScriptedHttp::Sent> snapshotRequests() const { return http.to(kSnapshotURL); }

  ConfigHome home;
  EnvGuard token{"BAO_TOKEN", "s.operator"};
  EnvGuard baoAddr{"BAO_ADDR", std::nullopt};
  TempDir stacks;
  TempDir outDir;
  const std::string dir = stacks / "openbao-dev";
  std::string compose, hcl;
  std::string meta = "has_recovery_keys: true\n";
  ScriptedHttp http;
  FakeDockerHost host;
  std::string out;
};

TEST_F(Backup, SealsTheStackFilesAndTheSnapshotIntoOneNewFile) {
  ASSERT_TRUE(run(kPass + "\n" + kPass + "\n")) << out;

  const auto names = namesIn(outDir.path());
  ASSERT_EQ(names.size(), 1U) << out;
  EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(openbao-dev-\d{8}-\d{6}\.keepctl-backup)"))) << names[0];
  const std::string path = outDir / names[0];
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600U);

  const std::string file = *readFile(path);
  auto members = openArchive(file, Secret(kPass));
  ASSERT_TRUE(members) << members.error().message();
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"stack-name", "dev"}, {"docker-compose.yml", compose},    {"config/bao.hcl", hcl},
      {"stack.yaml", meta},  {"secrets/unseal.key", kUnsealKey}, {"raft.snap", kSnapshot}};
  ASSERT_EQ(members->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ((*members)[i].name, expected[i].first);
    EXPECT_TRUE((*members)[i].content == expected[i].second) << expected[i].first;
  }
  // What the report says is the file that is there.
  EXPECT_NE(out.find("Backup complete.\n  File:    " + path + "\n  Size:    " + std::to_string(file.size()) +
                     " bytes ("),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("  SHA-256: " + sha256Hex(file) + "\n"), std::string::npos) << out;

  // The operator's token takes the snapshot, under the transfer's own bound.
  ASSERT_EQ(snapshotRequests().size(), 1U);
  EXPECT_EQ(snapshotRequests()[0].token(), "s.operator");
  EXPECT_EQ(snapshotRequests()[0].timeout, std::chrono::milliseconds(kSnapshotTimeout));
  EXPECT_EQ(out.find(kPass), std::string::npos);
}

// Without stack.yaml (a stack never initialized by keepctl) the file simply lacks it.
TEST_F(Backup, AStackWithoutItsRecordIsBackedUpWithoutIt) {
  fs::remove(dir + "/stack.yaml");
  ASSERT_TRUE(run(kPass + "\n" + kPass + "\n")) << out;
  const auto names = namesIn(outDir.path());
  ASSERT_EQ(names.size(), 1U);
  auto members = openArchive(*readFile(outDir / names[0]), Secret(kPass));
  ASSERT_TRUE(members);
  std::vector<std::string> held;
  for (const auto& m : *members) held.push_back(m.name);
  EXPECT_EQ(held, (std::vector<std::string>{"stack-name", "docker-compose.yml", "config/bao.hcl", "secrets/unseal.key",
                                            "raft.snap"}));
}

// Files already there under the names the next seconds give are kept; the
// new backup takes the next free name beside them.
TEST_F(Backup, AnExistingFileIsNeverReplaced) {
  const std::time_t now = std::time(nullptr);
  for (std::time_t t = now; t < now + 30; ++t) {
    ASSERT_TRUE(writeFile(outDir / (stemAt(t) + ".keepctl-backup"), "an older backup", 0600));
  }
  ASSERT_TRUE(run(kPass + "\n" + kPass + "\n")) << out;
  std::string added;
  for (const std::string& name : namesIn(outDir.path())) {
    if (*readFile(outDir / name) != "an older backup") {
      EXPECT_TRUE(added.empty()) << "two new files: " << added << ", " << name;
      added = name;
    }
  }
  EXPECT_TRUE(std::regex_match(added, std::regex(R"(openbao-dev-\d{8}-\d{6}-2\.keepctl-backup)"))) << added;
  EXPECT_EQ(namesIn(outDir.path()).size(), 31U);
}

// An answer that is no whole snapshot is never sealed into a file: not an
// empty one, a cut one, another body sent with 200, a refusal or no answer.
TEST_F(Backup, ASnapshotThatIsNotWholeLeavesNothingBehind) {
  struct Case {
    const char* label;
    long status;  // 0: no answer at all
    std::string body;
    std::string message;
  };
  const Case cases[] = {
      {"empty", 200, "", "taking the snapshot: the snapshot is empty"},
      {"cut", 200, kSnapshot.substr(0, kSnapshot.size() / 2), "taking the snapshot: the snapshot is cut short"},
      {"not gzip", 200, R"({"data":{}})", "taking the snapshot: not a snapshot: no gzip data"},
      {"gzip but no tar", 200, testing::gzipOf(std::string(2048, 'x')),
       "taking the snapshot: not a snapshot: not a tar archive"},
      {"refused", 403, R"({"errors":["permission denied"]})", "taking the snapshot: HTTP 403: [permission denied]"},
      {"standby", 429, "", "taking the snapshot: HTTP 429 (no response body)"},
      {"no answer", 0, "", "taking the snapshot: Couldn't connect to server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.status == 0) {
      http.refuse("GET " + kSnapshotURL);
    } else {
      http.answer("GET " + kSnapshotURL, c.status, c.body);
    }
    auto result = run(kPass + "\n" + kPass + "\n");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.message);
    EXPECT_TRUE(namesIn(outDir.path()).empty());
    EXPECT_EQ(out.find("Backup complete."), std::string::npos) << out;
  }
}

// Each stop before the snapshot: the message, no snapshot asked for and no file.
TEST_F(Backup, EachFailureBeforeTheSnapshotSaysWhyAndWritesNothing) {
  struct Case {
    const char* label;
    std::function<void(Backup&, BackupOptions&)> scene;
    std::string typed;
    std::function<std::string(const Backup&)> message;
    ErrorKind kind = ErrorKind::Other;  // what a caller can ask the error
  };
  const std::string twice = kPass + "\n" + kPass + "\n";
  const Case cases[] = {
      {"no stack at the address", [](Backup&, BackupOptions& o) { o.addr = "http://127.0.0.1:8300"; }, twice,
       [](const Backup&) {
         return std::string("no stack on this host serves http://127.0.0.1:8300: a backup needs its folder");
       }},
      {"output folder missing", [](Backup& t, BackupOptions& o) { o.outDir = t.outDir / "missing"; }, twice,
       [](const Backup& t) { return t.outDir / "missing" + " is not a folder"; }},
      {"no server configuration", [](Backup& t, BackupOptions&) { fs::remove(t.dir + "/config/bao.hcl"); }, twice,
       [](const Backup& t) { return "reading " + t.dir + "/config/bao.hcl: No such file or directory"; },
       ErrorKind::NotFound},
      {"no unseal key", [](Backup& t, BackupOptions&) { fs::remove(t.dir + "/secrets/unseal.key"); }, twice,
       [](const Backup& t) { return "reading " + t.dir + "/secrets/unseal.key: No such file or directory"; },
       ErrorKind::NotFound},
      {"empty unseal key",
       [](Backup& t, BackupOptions&) { ASSERT_TRUE(writeFile(t.dir + "/secrets/unseal.key", "", 0600)); }, twice,
       [](const Backup& t) { return "reading " + t.dir + "/secrets/unseal.key: the file is empty"; }},
      // A key swapped for a link is never followed to whatever it points at.
      {"unseal key is a link",
       [](Backup& t, BackupOptions&) {
         ASSERT_TRUE(writeFile(t.dir + "/elsewhere.key", kUnsealKey, 0600));
         fs::remove(t.dir + "/secrets/unseal.key");
         fs::create_symlink(t.dir + "/elsewhere.key", t.dir + "/secrets/unseal.key");
       },
       twice,
       [](const Backup& t) { return "reading " + t.dir + "/secrets/unseal.key: Too many levels of symbolic links"; }},
      {"oversized stack record",
       [](Backup& t, BackupOptions&) {
         ASSERT_TRUE(writeFile(t.dir + "/stack.yaml", std::string(kMaxStackFileBytes + 1, '#'), 0644));
       },
       twice, [](const Backup& t) { return "reading " + t.dir + "/stack.yaml: File too large"; }},
      {"token refused",
       [](Backup& t, BackupOptions&) {
         t.http.answer("GET " + kLookupURL, 403, R"({"errors":["permission denied"]})");
       },
       twice,
       [](const Backup&) {
         return std::string(
             "invalid token from BAO_TOKEN: HTTP 403: [permission denied] (unset BAO_TOKEN to sign in at the prompt)");
       }},
      {"empty passphrase", [](Backup&, BackupOptions&) {}, "\n",
       [](const Backup&) { return std::string("the passphrase is empty"); }},
      {"passphrases differ", [](Backup&, BackupOptions&) {}, kPass + "\n" + kPass + "!\n",
       [](const Backup&) { return std::string("the passphrases do not match"); }},
      {"input ends at the first", [](Backup&, BackupOptions&) {}, "\x04",
       [](const Backup&) {
         return std::string(R"(reading passphrase: no answer to "Backup passphrase": end of input)");
       },
       ErrorKind::NoAnswer},
      {"input ends at the repeat", [](Backup&, BackupOptions&) {}, kPass + "\n\x04",
       [](const Backup&) {
         return std::string(R"(reading passphrase: no answer to "Repeat the passphrase": end of input)");
       },
       ErrorKind::NoAnswer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SetUp();
    http.sent.clear();
    BackupOptions options;
    c.scene(*this, options);
    auto result = run(c.typed, options);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.message(*this));
    EXPECT_TRUE(result.error().is(c.kind));
    EXPECT_TRUE(snapshotRequests().empty());
    EXPECT_TRUE(namesIn(outDir.path()).empty());
  }
}

}  // namespace
}  // namespace keepctl::backup_test
