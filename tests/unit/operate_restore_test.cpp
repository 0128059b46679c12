// The restore workflow against a scripted server and a host whose docker runs
// nothing: the stack folder written back from a sealed file, the snapshot
// handed to the new server and the wait until it serves it, and each way it
// stops, before the folder exists and after.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "operate/restore.hpp"
#include "operate/snapshot_restore.hpp"
#include "operate_support.hpp"
#include "server/openbao.hpp"
#include "server/openbao_release.hpp"
#include "server_support.hpp"
#include "stackdir/transfer_progress.hpp"
#include "terminal_support.hpp"
#include "util/file_io.hpp"
#include "util/paths.hpp"
#include "util/pinned_entry.hpp"
#include "util/sealed_archive.hpp"
#include "workspace/stack_templates.hpp"

// A namespace of its own: the unit-test binaries are unity builds.
namespace keepctl::restore_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ConfigHome;
using testing::EnvGuard;
using testing::FakeDockerHost;
using testing::PipeInput;  // the hand-over asks nothing
using testing::ScriptedHttp;
using testing::TempDir;

const std::string kAddr = testing::kServerAddr;  // the backed-up stack published 8200
const std::string kPass = "correct horse battery";
const std::string kSite = "https://vault.example";
const std::string kKeyID = "key-20260101";
const std::string kTempToken = "s.temporary-root";
// The explicit length of 14 keeps the leading NUL, at which a plain C string would end. With the
// 18 'k' it makes 32 bytes, and the NUL, line breaks and 0xff show whether any step treats the key
// as text.
const std::string kUnsealKey = std::string("\x00\x01key\nbytes\r\n\xff", 14) + std::string(18, 'k');
// The payload is 70,000 bytes. Tests compare bodies with it through EXPECT_TRUE(a == b), so a
// mismatch does not print the whole snapshot.
const std::string kSnapshot = testing::raftSnapshotOf(std::string(70'000, 's'));
const char* const kMembers[] = {"stack-name", "docker-compose.yml", "config/bao.hcl",
                                "stack.yaml", "secrets/unseal.key", "raft.snap"};

// Gives the same "METHOD url" form that RestoreServer::send builds from a request. The two must
// stay alike, or the lists in `after` are not found and count() finds nothing.
std::string route(std::string_view method, std::string_view path) {
  return std::string(method) + " " + kAddr + "/v1/" + std::string(path);
}
const std::string kInitStatus = route("GET", "sys/init");
const std::string kInit = route("POST", "sys/init");
const std::string kHealth = route("GET", "sys/health");
const std::string kForce = route("POST", "sys/storage/raft/snapshot-force");
const std::string kLookup = route("GET", "auth/token/lookup-self");
const std::string kSealStatus = route("GET", "sys/seal-status");

// An answer of the scripted server; status 0 is no answer at all.
struct Scripted {
  long status;
  std::string body;
};
const Scripted kUnsealed{200, R"({"type":"static","initialized":true,"sealed":false})"};
const Scripted kSealed{200, R"({"type":"static","initialized":true,"sealed":true})"};
const Scripted kTokenAccepted{200, R"({"data":{"ttl":0,"policies":["root"]}})"};
// A 403 is an unsealed server that does not know the token; the 503 below is a server that cannot
// judge it yet. The wait cases tell the two apart.
const Scripted kTokenRefused{403, R"({"errors":["permission denied"]})"};
const Scripted kSealedRefusal{503, R"({"errors":["Vault is sealed"]})"};

// Renders a template as a deployment on port 8200 would. It serves both as the content sealed into
// a backup and as the text expected on disk, so both sides follow a change of the template.
std::string deployed(std::string_view templateText, std::string_view name) {
  return *renderTemplate(templateText, makeDeployConfig(name, 8200, kSite, kKeyID, kOpenBaoImage));
}

// An empty server just started: uninitialized until init, active at once, and
// after snapshot-force each route answers from its list (the last repeating).
class RestoreServer : public ScriptedHttp {
 public:
  // Sets the answers of a restore that succeeds. Tests then override single routes: set() for what
  // is answered up to and including the hand-over, `after` for what comes later.
  RestoreServer() {
    set(kInitStatus, {200, R"({"initialized":false})"});
    set(kInit,
        {200, R"({"recovery_keys_base64":["K1==","K2==","K3==","K4==","K5=="],"root_token":")" + kTempToken + R"("})"});
    set(kHealth, {200, R"({"initialized":true,"sealed":false,"standby":false})"});
    set(kForce, {204, ""});
    set(kLookup, kTokenAccepted);
    set(kSealStatus, kUnsealed);
    // The temporary token is accepted until the snapshot is sent and refused from then on, as its
    // data is gone. Without this entry the wait would run into its time limit.
    after[kLookup] = {kTokenRefused};
  }
  // Picks the answer for this request first, then lets the base class record and answer it. With
  // after[kLookup] = {503, 403}, the first lookup after the hand-over takes 503 off the list, the
  // second gets 403, and that one stays for every later lookup.
  Result<HttpResponse> send(const HttpRequest& request) override {
    const std::string key = request.method + " " + request.url;
    auto next = after.find(key);
    if (forced && next != after.end() && !next->second.empty()) {
      set(key, next->second.front());
      // The last entry is kept, so a polling caller can ask any number of times and get a steady
      // final state.
      if (next->second.size() > 1) next->second.pop_front();
    }
    // Set after the list was looked up, so the first snapshot-force itself still gets the answer
    // from set(). It turns true whatever that answer is, even a refusal.
    if (key == kForce) forced = true;
    return ScriptedHttp::send(request);
  }
  // Replaces the answer of one route from the next request on; status 0 makes the request fail as
  // if no server listened.
  void set(const std::string& key, const Scripted& a) {
    if (a.status == 0) {
      refuse(key);
    } else {
      answer(key, a.status, a.body);
    }
  }
  // The requests in the order they were sent, for tests that pin the whole sequence.
  std::vector<std::string> routes() const {
    std::vector<std::string> seen;
    for (const Sent& s : sent) seen.push_back(s.method + " " + s.url);
    return seen;
  }
  std::size_t count(const std::string& key) const {
    std::size_t n = 0;
    for (const std::string& seen : routes()) n += seen == key ? 1 : 0;
    return n;
  }

  // Keyed by route(). A missing or empty list leaves the answer last given to set() in place.
  std::map<std::string, std::deque<Scripted>> after;
  // Goes back to false only when a new RestoreServer is assigned, which the table tests do before
  // each row.
  bool forced = false;
};

// ---- the hand-over to the new server ------------------------------------------

class SnapshotHandOver : public ::testing::Test {
 protected:
  // Runs the hand-over alone, with no stack folder and no passphrase. `server` and `host` are read
  // as the test left them, and `out` is filled on failure too, so a test can check what was
  // printed before a stop.
  Result<> run() {
    PipeInput input("");
    testing::TestConsole console(input.fd());
    Context ctx{console.console, server, {}, ContextParts{.host = &host}};
    // Keeps the rows that wait for something that does not happen to about 300 ms each.
    ctx.bounds.serverReady = 300ms;
    auto result = restoreIntoEmptyServer(ctx, kAddr, "openbao-dev", "", kSnapshot);
    out = console.out.str();
    return result;
  }

  RestoreServer server;
  FakeDockerHost host;
  std::string out;
};

// The expected route list is the order the hand-over must keep: see that the server is empty,
// initialize it, wait until it is active, send the snapshot, then poll. The token lookup appears
// on both sides of the seal status, so a refusal seen once is confirmed after the node is known to
// be unsealed.
TEST_F(SnapshotHandOver, SendsTheSnapshotWithATokenNobodySees) {
  ASSERT_TRUE(run()) << out;
  const auto forced = server.to(kAddr + "/v1/sys/storage/raft/snapshot-force");
  ASSERT_EQ(forced.size(), 1U);
  EXPECT_TRUE(forced[0].body == kSnapshot);
  EXPECT_EQ(forced[0].token(), kTempToken);
  EXPECT_EQ(forced[0].timeout, std::chrono::milliseconds(kSnapshotTimeout));
  // Init asks without a token; the temporary one is never shown.
  EXPECT_FALSE(server.to(kAddr + "/v1/sys/init")[1].token().has_value());
  EXPECT_EQ(out.find(kTempToken), std::string::npos) << out;
  EXPECT_EQ(out,
            "  Initializing the new server for the restore (its credentials are never shown)\n"
            "  Restoring the snapshot (" +
                formatBytes(kSnapshot.size()) + ")... done\n");
  // The wait ends only with the token refused and the node unsealed.
  EXPECT_EQ(server.routes(),
            (std::vector<std::string>{kInitStatus, kInit, kHealth, kForce, kLookup, kSealStatus, kLookup}));
}

// What the server does once it has the snapshot, and how the wait ends: it
// needs the temporary token refused (the snapshot's data replaced the
// temporary init's) and the node initialized and unsealed.
TEST_F(SnapshotHandOver, TheWaitEndsOnlyWhenTheSnapshotsDataIsServed) {
  // The two ways the wait can fail. This one covers a token still accepted or no answer at all;
  // the other covers a node that reports itself sealed when time runs out. A single sealed answer
  // is not a failure, as the second row shows.
  const std::string notTakenUp =
      "the server did not take up the restored data in time; check its logs: docker logs --tail 20 openbao-dev";
  const std::string sealed = "the restored server is sealed: the unseal key does not open the snapshot's data";
  struct Case {
    const char* label;
    // Both lists take effect once the snapshot was sent; before that the constructor's answers
    // hold.
    std::deque<Scripted> lookups;
    std::deque<Scripted> seals;
    std::string message;  // empty: the restore is done
  };
  const Case cases[] = {
      {"taken up at once", {kTokenRefused}, {kUnsealed}, ""},
      {"sealed while it swaps its data", {kSealedRefusal, kTokenRefused}, {kSealed, kUnsealed}, ""},
      {"never takes it up", {kTokenAccepted}, {kUnsealed}, notTakenUp},
      {"no answer at all", {{0, ""}}, {kUnsealed}, notTakenUp},
      // Sealed for a moment, then back with the temporary init's data.
      {"back with the old data", {kSealedRefusal, kTokenAccepted}, {kUnsealed}, notTakenUp},
      {"seals itself", {kTokenRefused}, {kSealed}, sealed},
      {"answers uninitialized", {kSealedRefusal}, {{200, R"({"initialized":false,"sealed":true})"}}, sealed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh server, because `forced`, the recorded requests and partly used lists would carry
    // over from the row before.
    server = RestoreServer();
    server.after[kLookup] = c.lookups;
    server.after[kSealStatus] = c.seals;
    auto result = run();
    if (c.message.empty()) {
      EXPECT_TRUE(result) << result.error().message();
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(), c.message);
    }
    // The snapshot is sent once in every row, failures included: a slow or sealed server is
    // polled, not handed the data again.
    EXPECT_EQ(server.count(kForce), 1U);
  }
}

// Each stop before the data is handed over: nothing more is sent than what
// led to it.
TEST_F(SnapshotHandOver, EachFailureBeforeTheHandOverSaysWhy) {
  // `route` is the one request whose answer differs from a good run, and `requests` the total sent
  // by then. "init refused" gives 2: the init status and the init itself. A 0 leaves the total
  // unchecked.
  struct Case {
    const char* label;
    std::string route;
    Scripted answer;
    std::string message;
    std::size_t requests;
  };
  const Case cases[] = {
      {"no server", kInitStatus, {0, ""}, "connecting to OpenBao: Couldn't connect to server", 1},
      {"already initialized",
       kInitStatus,
       {200, R"({"initialized":true})"},
       "the new server is already initialized; its data folder was not empty",
       1},
      {"init refused",
       kInit,
       {400, R"({"errors":["Vault is already initialized"]})"},
       R"(init failed (HTTP 400): {"errors":["Vault is already initialized"]})",
       2},
      {"init unanswered", kInit, {0, ""}, "initializing: Couldn't connect to server", 2},
      {"init without a token",
       kInit,
       {200, R"({"recovery_keys_base64":["K1=="]})"},
       "init answer incomplete: no root token in the answer; OpenBao may now be initialized, but its keys could not "
       "be read",
       2},
      {"stays a standby", kHealth, {429, R"({"standby":true})"}, "the new server did not become active in time", 0},
      {"snapshot unanswered", kForce, {0, ""}, "restoring the snapshot: Couldn't connect to server", 0},
      {"snapshot refused",
       kForce,
       {400, R"({"errors":["unsupported snapshot"]})"},
       "restoring the snapshot: HTTP 400: [unsupported snapshot]",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    server = RestoreServer();
    // Uses set(), not `after`, because each of these answers must be in place before or at the
    // hand-over.
    server.set(c.route, c.answer);
    auto result = run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.message);
    if (c.requests > 0) {
      EXPECT_EQ(server.sent.size(), c.requests);
    }
    // In the snapshot rows the request was sent and is itself what failed, so a count of zero
    // holds for the other rows only.
    if (c.route != kForce) {
      EXPECT_EQ(server.count(kForce), 0U);
    }
    // The token lookup belongs to the wait after an accepted snapshot, so no row here may reach
    // it.
    EXPECT_EQ(server.count(kLookup), 0U);
  }
}

// ---- the whole restore ----------------------------------------------------------

// Public: the table rows below change the scene through a reference.
class Restore : public ::testing::Test {
 public:
  // Also called by the table tests before each row, so it rebuilds everything a row can change:
  // the stacks folder, the members, the sealed file, the server and the host. The configuration
  // under `home` is not reset here.
  void SetUp() override {
    fs::remove_all(stacks);
    fs::create_directories(stacks);
    // A good backup of stack "dev". Changing a member later has no effect on the file until
    // sealInto() is called again.
    members = {{"stack-name", "dev"},
               {"docker-compose.yml", deployed(kComposeTemplate, "dev")},
               {"config/bao.hcl", deployed(kServerConfigTemplate, "dev")},
               {"stack.yaml", "has_recovery_keys: true\n"},
               {"secrets/unseal.key", kUnsealKey},
               {"raft.snap", kSnapshot}};
    sealInto(file);
    server = RestoreServer();
    host = FakeDockerHost();
  }

  // Seals the members into path, as backup does but with the cheapest key derivation.
  void sealInto(const std::string& path) const {
    std::vector<ArchiveMember> sealed;
    for (const auto& [name, content] : members) sealed.push_back({name, Secret(content)});
    auto bytes = sealArchive(sealed, Secret(kPass), kMinKdfLimits);
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(writeFile(path, *bytes, 0600));
  }
  // Returns a reference into `members`, so it can be edited in place. It becomes invalid when
  // SetUp() assigns the list anew or an entry is erased. An unknown name throws, so a misspelt one
  // ends the test instead of changing nothing.
  std::string& member(std::string_view name) {
    for (auto& [n, content] : members) {
      if (n == name) return content;
    }
    throw std::logic_error("no such member");
  }

  // Runs the whole workflow on a pseudo-terminal. `options` is taken by value so the file can be
  // filled in when a test gives none. `typed` must hold the newline that ends the answer; "\x04"
  // instead is end of input on a terminal.
  Result<> run(RestoreOptions options = {}, const std::string& typed = kPass + "\n") {
    if (options.file.empty()) options.file = file;
    // The passphrase is typed with echo off: on a terminal, as an operator does.
    testing::PtyConsole pty;
    // Typed ahead, because runRestore reads on this same thread and nobody could answer once it
    // has started.
    pty.type(typed);
    ScriptPrompter prompter(pty.console());
    Context ctx{pty.console(), server, {}, ContextParts{.host = &host, .prompter = &prompter}};
    ctx.bounds.serverReady = 300ms;
    auto result = runRestore(ctx, options);
    out = pty.out.str();
    return result;
  }
  // The usual options: the stacks folder is given, while the name is left to the one recorded in
  // the backup.
  RestoreOptions intoStacks() const {
    RestoreOptions options;
    options.dir = stacks;
    return options;
  }

  ConfigHome home;
  EnvGuard baoAddr{"BAO_ADDR", std::nullopt};
  TempDir work;
  // `stacks`, `file` and `dir` are built from the members above them, and members are initialized
  // in declaration order, so `work` must stay first.
  const std::string stacks = work / "stacks";
  const std::string file = work / "dev.keepctl-backup";
  // The folder for the recorded name "dev": the name with "openbao-" in front, which is also the
  // container's name.
  const std::string dir = stacks + "/openbao-dev";
  std::vector<std::pair<std::string, std::string>> members;
  RestoreServer server;
  FakeDockerHost host;
  std::string out;
};

// Mode, user and group compared as one value, so a failed check shows all three at once.
struct Owner {
  unsigned mode;
  unsigned uid;
  unsigned gid;
  friend bool operator==(const Owner&, const Owner&) = default;
};
// Lets gtest print the value as "600 100:1000". The stream is set back to decimal after the mode,
// or the ids would come out in octal.
std::ostream& operator<<(std::ostream& os, const Owner& o) {
  return os << std::oct << o.mode << std::dec << " " << o.uid << ":" << o.gid;
}
// Uses lstat, so a symbolic link is described itself and not its target. The mask keeps the
// permission bits with setuid, setgid and sticky, and drops the file type.
Owner ownerOf(const std::string& path) {
  struct stat st {};
  // A path that cannot be read gives all zeros, which differs from the 0600 100:1000 expected of
  // the key.
  if (::lstat(path.c_str(), &st) != 0) return {};
  return {st.st_mode & 07777U, st.st_uid, st.st_gid};
}

TEST_F(Restore, WritesTheStackBackStartsItAndHandsOverTheSnapshot) {
  // The configuration exists but has no stacks_dir, which sets up the last check: the restore adds
  // the folder it used.
  fs::create_directories(home.path() + "/keepctl");
  ASSERT_TRUE(writeFile(home.path() + "/keepctl/config.yaml", "default_site_url: " + kSite + "\n", 0644));
  ASSERT_TRUE(run(intoStacks())) << out;

  // Files come back byte for byte when the name is unchanged. The unseal key is among them, with
  // its NUL and line breaks.
  for (const char* name : {"docker-compose.yml", "config/bao.hcl", "stack.yaml", "secrets/unseal.key"}) {
    EXPECT_EQ(readFile(dir + "/" + name).value_or("<missing>"), member(name)) << name;
  }
  // The server's user (100:1000 in the image) owns its data and key; the
  // configuration stays the operator's, readable to all.
  EXPECT_EQ(ownerOf(dir + "/secrets/unseal.key"), (Owner{0600, 100, 1000}));
  EXPECT_EQ(ownerOf(dir + "/data").uid, 100U);
  EXPECT_EQ(ownerOf(dir + "/secrets").uid, 100U);
  EXPECT_EQ(ownerOf(dir + "/config/bao.hcl").uid, ::getuid());
  // All three read bits must be set, for owner, group and others; the mask leaves the write bits
  // open.
  EXPECT_EQ(ownerOf(dir + "/config/bao.hcl").mode & 0444U, 0444U);

  // At least two, since the container's state may be asked again while the server is awaited. Only
  // the first two calls are pinned: the start, then the first look at the state.
  ASSERT_GE(host.calls.size(), 2U);
  EXPECT_EQ(host.calls[0], (std::vector<std::string>{"docker", "compose", "up", "-d"}));
  EXPECT_EQ(host.workingDirs[0], dir);
  EXPECT_EQ(host.calls[1],
            (std::vector<std::string>{"docker", "inspect", "--format", "{{.State.Status}}", "openbao-dev"}));
  const auto forced = server.to(kAddr + "/v1/sys/storage/raft/snapshot-force");
  ASSERT_EQ(forced.size(), 1U);
  EXPECT_TRUE(forced[0].body == kSnapshot);

  EXPECT_NE(out.find("  [1/5] Stack folder, files and unseal key restored\n  [2/5] Setting container permissions...\n"
                     "  [3/5] Starting Docker Compose stack...\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("  [4/5] Initializing the new server for the restore (its credentials are never shown)\n"
                     "  [5/5] Restoring the snapshot ("),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Stack 'openbao-dev' restored.\n  Directory: " + dir + "\n  Address:   " + kAddr +
                     "\n  Site URL:  " + kSite + "\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find(kTempToken), std::string::npos);
  // A configuration without a stacks folder now names the one restored into.
  EXPECT_NE(readFile(home.path() + "/keepctl/config.yaml").value_or("").find("stacks_dir: " + stacks),
            std::string::npos);
}

// Under another name the Compose file and server configuration are written
// anew for that name, yet keep the backup's release and seal key id: the
// snapshot may not open in another release, nor without its keyring.
TEST_F(Restore, UnderAnotherNameKeepsTheReleaseAndTheKeyID) {
  // The tag of the current image, the text after its last colon. The test swaps it for another
  // release so that a file written with the current image would be noticed.
  const std::string pinned(kOpenBaoImage.substr(kOpenBaoImage.rfind(':') + 1));
  std::string& compose = member("docker-compose.yml");
  // The 16 is the length of "openbao/openbao:", so the replacement starts at the tag and leaves
  // the image name alone.
  compose.replace(compose.find("openbao/openbao:" + pinned) + 16, pinned.size(), "2.6.1");
  sealInto(file);
  RestoreOptions options = intoStacks();
  // The capitals and the trailing space are deliberate: the name is brought to "qa" before it is
  // used for the folder, the container and the files.
  options.name = "QA ";
  options.nameGiven = true;
  ASSERT_TRUE(run(options)) << out;

  const std::string qa = stacks + "/openbao-qa";
  // What a new deployment named "qa" would write, with only the tag taken from the backup.
  std::string expected = deployed(kComposeTemplate, "qa");
  expected.replace(expected.find("openbao/openbao:" + pinned) + 16, pinned.size(), "2.6.1");
  EXPECT_EQ(readFile(qa + "/docker-compose.yml").value_or(""), expected);
  EXPECT_EQ(readFile(qa + "/config/bao.hcl").value_or(""), deployed(kServerConfigTemplate, "qa"));
  EXPECT_EQ(readFile(qa + "/secrets/unseal.key").value_or(""), kUnsealKey);
  // The recorded name must leave no folder behind when another one is given.
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_NE(out.find("Stack 'openbao-qa' restored."), std::string::npos) << out;
}

// The port is read as stack discovery reads it, so the forms a hand-edited
// Compose file may publish it in restore as they are found later.
TEST_F(Restore, ReadsThePortInEveryFormStackDiscoveryReads) {
  // The line as the template writes it. The test replaces it with a quoted form on another address
  // and still expects port 8200.
  const std::string ports = "      - 127.0.0.1:8200:8200\n";
  std::string& compose = member("docker-compose.yml");
  const std::size_t at = compose.find(ports);
  ASSERT_NE(at, std::string::npos);
  compose.replace(at, ports.size(), "      - \"0.0.0.0:8200:8200\"\n");
  sealInto(file);
  ASSERT_TRUE(run(intoStacks())) << out;
  EXPECT_NE(out.find("  Port:      8200\n"), std::string::npos) << out;
  // `compose` refers to the edited member, so this checks that the hand edit survives the restore
  // unchanged.
  EXPECT_EQ(readFile(dir + "/docker-compose.yml").value_or(""), compose);
}

// Stops before anything is written: no folder, no docker, no request.
TEST_F(Restore, EachFailureBeforeTheFolderLeavesNothing) {
  // A row is a change to a good scene and the error it must give. `message` is a function because
  // the text often holds paths of this run's temporary folder.
  struct Case {
    std::string label;
    std::function<void(Restore&, RestoreOptions&)> scene;
    std::function<std::string(const Restore&)> message;
    std::string typed = kPass + "\n";
    ErrorKind kind = ErrorKind::Other;  // what a caller can ask the error
  };
  std::vector<Case> cases = {
      {"no file", [](Restore& t, RestoreOptions&) { fs::remove(t.file); },
       [](const Restore& t) { return "reading " + t.file + ": No such file or directory"; }, kPass + "\n",
       ErrorKind::NotFound},
      {"not a backup", [](Restore& t, RestoreOptions&) { ASSERT_TRUE(writeFile(t.file, "PK\x03\x04 a zip", 0600)); },
       [](const Restore& t) { return t.file + ": not a keepctl backup file"; }},
      {"a later version",
       [](Restore& t, RestoreOptions&) {
         std::string bytes = *readFile(t.file);
         // Byte 8 is where the file keeps its version: the 9 written here is the one named in the
         // message.
         bytes[8] = 9;
         ASSERT_TRUE(writeFile(t.file, bytes, 0600));
       },
       [](const Restore& t) { return t.file + ": unsupported backup file version 9"; }},
      {"no stacks folder", [](Restore&, RestoreOptions& o) { o.dir.clear(); },
       [](const Restore&) { return std::string("no stacks folder configured; give one with --dir"); }},
      {"a name that is no name",
       [](Restore&, RestoreOptions& o) {
         // `nameGiven` goes with `name`; it marks the name as the operator's choice, in place of
         // the one recorded in the backup.
         o.name = "../x";
         o.nameGiven = true;
       },
       [](const Restore&) {
         return std::string(R"(invalid stack name "../x": use letters, digits, '-', '_' and '.')");
       }},
      {"wrong passphrase", [](Restore&, RestoreOptions&) {},
       [](const Restore& t) { return "opening " + t.file + ": wrong passphrase or damaged file"; }, "not it\n"},
      {"no passphrase", [](Restore&, RestoreOptions&) {},
       [](const Restore&) {
         return std::string(R"(reading passphrase: no answer to "Backup passphrase": end of input)");
       },
       "\x04", ErrorKind::NoAnswer},
      {"cut short",
       [](Restore& t, RestoreOptions&) {
         std::string bytes = *readFile(t.file);
         // Drops the last 20 bytes, so the start of the file still reads as a backup and the
         // damage shows only on opening.
         ASSERT_TRUE(writeFile(t.file, bytes.substr(0, bytes.size() - 20), 0600));
       },
       [](const Restore& t) { return "opening " + t.file + ": damaged file: cut short"; }},
      // The name inside the file picks the folder: one that climbs out is refused.
      {"a recorded name that climbs out",
       [](Restore& t, RestoreOptions&) {
         // Sealed again with the right passphrase, so the file opens and the name alone is what
         // stops the restore.
         t.member("stack-name") = "../../etc";
         t.sealInto(t.file);
       },
       [](const Restore&) {
         return std::string(R"(invalid stack name "../../etc": use letters, digits, '-', '_' and '.')");
       }},
      {"the folder exists", [](Restore& t, RestoreOptions&) { fs::create_directories(t.dir); },
       [](const Restore& t) {
         return "stack folder " + t.dir +
                " already exists; restore never writes over a stack (move it aside, or restore with another --name)";
       }},
      {"no port",
       [](Restore& t, RestoreOptions&) {
         // Takes out the key and its entry together, leaving a Compose file that publishes
         // nothing.
         const std::string ports = "    ports:\n      - 127.0.0.1:8200:8200\n";
         std::string& compose = t.member("docker-compose.yml");
         compose.erase(compose.find(ports), ports.size());
         t.sealInto(t.file);
       },
       [](const Restore&) { return std::string("the backup's docker-compose.yml publishes no port"); }},
      {"the port is another stack's",
       [](Restore& t, RestoreOptions&) {
         // Builds a second stack that deployed() also puts on port 8200, and a configuration
         // naming the folder it lies in.
         fs::create_directories(t.home.path() + "/keepctl");
         fs::create_directories(t.stacks + "/openbao-qa");
         ASSERT_TRUE(writeFile(t.home.path() + "/keepctl/config.yaml", "stacks_dir: " + t.stacks + "\n", 0644));
         ASSERT_TRUE(writeFile(t.stacks + "/openbao-qa/docker-compose.yml", deployed(kComposeTemplate, "qa"), 0644));
       },
       [](const Restore&) { return std::string("port 8200 is taken by stack qa"); }},
  };
  // One row for each member the restore insists on; stack.yaml is not in the list.
  for (const char* name : {"stack-name", "docker-compose.yml", "config/bao.hcl", "secrets/unseal.key", "raft.snap"}) {
    cases.push_back({std::string("without ") + name,
                     [name](Restore& t, RestoreOptions&) {
                       // `name` is captured by value, since the lambdas run in the loop below,
                       // after this loop variable is gone.
                       std::erase_if(t.members, [name](const auto& m) { return m.first == name; });
                       t.sealInto(t.file);
                     },
                     [name](const Restore&) { return std::string("the backup lacks ") + name; }});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SetUp();
    // SetUp() does not touch the configuration, so the one written by the taken-port row would
    // otherwise reach the rows after it.
    fs::remove(home.path() + "/keepctl/config.yaml");
    RestoreOptions options = intoStacks();
    c.scene(*this, options);
    // Counted after the scene, because some scenes create folders themselves: "the folder exists"
    // starts with 1 and must end with 1. A missing stacks folder counts as 0.
    const auto before = fs::exists(stacks) ? std::distance(fs::directory_iterator(stacks), {}) : 0;
    auto result = run(options, c.typed);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.message(*this));
    EXPECT_TRUE(result.error().is(c.kind));
    EXPECT_EQ(fs::exists(stacks) ? std::distance(fs::directory_iterator(stacks), {}) : 0, before);
    EXPECT_TRUE(host.calls.empty());
    EXPECT_TRUE(server.sent.empty());
    // The advice on moving the folder aside must not appear when the restore wrote none.
    EXPECT_EQ(out.find("is left as it is"), std::string::npos) << out;
  }
}

// Stops once the folder is written: the folder stays, and the operator is
// told how to stop it and move it aside.
TEST_F(Restore, EachFailureAfterTheFolderSaysHowToMoveItAside) {
  // `folder` is the one expected to be left behind; it differs from the default only in the row
  // that restores under another name.
  struct Case {
    const char* label;
    std::function<void(Restore&, RestoreOptions&)> scene;
    std::string message;
    std::string folder = "openbao-dev";
  };
  const Case cases[] = {
      {"renamed, and no image to keep",
       [](Restore& t, RestoreOptions& o) {
         std::string& compose = t.member("docker-compose.yml");
         // Replaces from "image:" to the end of that line, so the indentation stays and the file
         // remains valid Compose. The image is looked for only because the row renames the stack.
         const auto at = compose.find("image: openbao/openbao:");
         compose.replace(at, compose.find('\n', at) - at, "image: busybox:1");
         t.sealInto(t.file);
         o.name = "qa";
         o.nameGiven = true;
       },
       "the backup's docker-compose.yml names no OpenBao image: no OpenBao image line (image: openbao/openbao:<tag>)",
       "openbao-qa"},
      {"compose cannot start it",
       [](Restore& t, RestoreOptions&) {
         // Fails `docker compose ...` alone; other docker commands still exit with 0.
         t.host.exitCode = [](const std::vector<std::string>& argv) { return argv[1] == "compose" ? 1 : 0; };
       },
       "starting stack: exit status 1"},
      {"the container stops", [](Restore& t, RestoreOptions&) { t.host.state = "exited"; },
       "container openbao-dev stopped before OpenBao answered"},
      {"the server is not empty",
       [](Restore& t, RestoreOptions&) {
         // Answered before the hand-over, hence set(). The row after it uses `after`, as that
         // server seals itself only once it has the snapshot.
         t.server.set(kInitStatus, {200, R"({"initialized":true})"});
       },
       "the new server is already initialized; its data folder was not empty"},
      {"the server seals itself", [](Restore& t, RestoreOptions&) { t.server.after[kSealStatus] = {kSealed}; },
       "the restored server is sealed: the unseal key does not open the snapshot's data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Also clears away the folder the previous row left, which would otherwise stop this one with
    // "already exists".
    SetUp();
    RestoreOptions options = intoStacks();
    c.scene(*this, options);
    auto result = run(options);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.message);
    const std::string left = stacks + "/" + c.folder;
    EXPECT_TRUE(fs::is_directory(left));
    EXPECT_NE(out.find("  The stack folder " + left +
                       " is left as it is. To try again, stop it and move it aside:\n"
                       "    (cd " +
                       left +
                       " && docker compose down)\n"
                       "    mv " +
                       left + " " + left + ".failed\n"),
              std::string::npos)
        << out;
    // The full stop matters: the first step's line ends in "restored" without one and is printed
    // here too, while the closing "Stack '...' restored." must not be.
    EXPECT_EQ(out.find("restored."), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace keepctl::restore_test
