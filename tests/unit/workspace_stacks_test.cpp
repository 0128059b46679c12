#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "workspace/ports.hpp"
#include "workspace/stack_meta.hpp"
#include "workspace/stacks.hpp"
#include "workspace/workspace.hpp"
#include "workspace_support.hpp"

namespace keepctl {

// Found by GoogleTest through the type's namespace, for readable failures.
[[maybe_unused]] static void PrintTo(const StackInfo& s, std::ostream* os) {
  *os << "{Name=" << s.name << " Dir=" << s.dir << " Port=" << s.port << " Container=" << s.containerName
      << " SiteURL=" << s.siteURL << "}";
}

namespace {

// The stacks are scanned afresh for each call, as a new run would.
std::string findStackDirByAddrAfresh(std::string_view addr) {
  Workspace workspace;
  const StackInfo* stack = findStackByAddr(workspace.stacks(), addr);
  return stack != nullptr ? stack->dir : std::string();
}

using testing::modeOf;
using testing::readText;
using testing::TempDir;
using testing::WorkspaceTest;
using testing::writeText;

TEST(StackNamingTest, RootInstanceAndNamedStacks) {
  EXPECT_EQ(stackDirName(""), "openbao");
  EXPECT_EQ(stackDirName("dev"), "openbao-dev");
  EXPECT_EQ(containerName(""), "openbao");
  EXPECT_EQ(networkName("dev"), "openbao-dev");
  EXPECT_EQ(nodeID(""), "quayside-1");
  EXPECT_EQ(nodeID("dev"), "quayside-dev-1");
  EXPECT_EQ(displayName(""), "(root)");
  EXPECT_EQ(displayName("dev"), "dev");
}

class ScanStacksTest : public WorkspaceTest {};

TEST_F(ScanStacksTest, MissingFolderHasNoStacks) {
  auto stacks = scanStacks(root / "absent");
  ASSERT_TRUE(stacks) << stacks.error().message();
  EXPECT_TRUE(stacks->empty());
}

TEST_F(ScanStacksTest, FolderThatCannotBeListedIsAnError) {
  writeText(root / "stacks-file", "not a folder");
  auto stacks = scanStacks(root / "stacks-file");
  ASSERT_FALSE(stacks);
  EXPECT_NE(stacks.error().message().find(root / "stacks-file"), std::string::npos) << stacks.error().message();
}

TEST_F(ScanStacksTest, FindsOnlyFoldersThatLookLikeStacksInPathOrder) {
  std::string s = stacksDir();
  addStack("openbao-dev", 8952);
  addStack("openbao", 8951, "https://bao.example.com");
  addStack("openbaox", 0);
  addStack("openbao-\xc3\xa9t\xc3\xa9", 8954);  // non-ASCII bytes sort after ASCII letters
  addStack("openbao-zz", 8953);
  // Not stacks: no compose file, a plain file, another prefix, a different
  // case, and a link to a stack folder.
  std::filesystem::create_directories(s + "/openbao-test/config");
  writeText(s + "/openbao-notes", "- 1:8200\n");
  addStack("vault", 8200);
  addStack("OpenBao-caps", 8955);
  std::filesystem::create_directory_symlink(s + "/openbao-dev", s + "/openbao-link");
  // A compose entry of any kind counts, links included, as long as it resolves.
  std::filesystem::create_directories(s + "/openbao-odd/docker-compose.yml");
  std::filesystem::create_directories(s + "/openbao-linked");
  std::filesystem::create_symlink(s + "/openbao-dev/docker-compose.yml", s + "/openbao-linked/docker-compose.yml");
  std::filesystem::create_directories(s + "/openbao-dangling");
  std::filesystem::create_symlink(s + "/nowhere.yml", s + "/openbao-dangling/docker-compose.yml");

  auto stacks = scanStacks(s + "/");
  ASSERT_TRUE(stacks) << stacks.error().message();
  std::vector<StackInfo> expected = {
      {"", s + "/openbao", 8951, "openbao", "https://bao.example.com"},
      {"dev", s + "/openbao-dev", 8952, "openbao-dev", ""},
      {"linked", s + "/openbao-linked", 8952, "openbao-linked", ""},
      {"odd", s + "/openbao-odd", 0, "openbao-odd", ""},
      {"zz", s + "/openbao-zz", 8953, "openbao-zz", ""},
      {"\xc3\xa9t\xc3\xa9", s + "/openbao-\xc3\xa9t\xc3\xa9", 8954, "openbao-\xc3\xa9t\xc3\xa9", ""},
      {"openbaox", s + "/openbaox", 0, "openbaox", ""},
  };
  EXPECT_EQ(*stacks, expected);
}

TEST_F(ScanStacksTest, BarePrefixFolderIsNotMistakenForTheRootInstance) {
  addStack("openbao-", 8960);
  auto stacks = scanStacks(stacksDir());
  ASSERT_TRUE(stacks);
  ASSERT_EQ(stacks->size(), 1u);
  EXPECT_EQ((*stacks)[0].name, "openbao-");
  EXPECT_EQ((*stacks)[0].containerName, "openbao-");
}

TEST_F(ScanStacksTest, RelativeStacksFolderGivesRelativeCleanPaths) {
  addStack("openbao", 8951);
  testing::CwdGuard cwd(root.path());
  auto stacks = scanStacks("./stacks//");
  ASSERT_TRUE(stacks);
  ASSERT_EQ(stacks->size(), 1u);
  EXPECT_EQ((*stacks)[0].dir, "stacks/openbao");
}

struct ParseCase {
  std::string name;
  std::string content;
  int port;
};
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

std::string noise(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

class ComposePortTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ComposePortTest, ReadsTheHostPortPublishedFor8200) {
  TempDir dir;
  writeText(dir / "docker-compose.yml", GetParam().content);
  EXPECT_EQ(parsePortFromCompose(dir / "docker-compose.yml"), GetParam().port);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ComposePortTest,
    ::testing::Values(
        ParseCase{"double_quoted", "services:\n  openbao:\n    ports:\n      - \"8300:8200\"\n", 8300},
        ParseCase{"plain", "      - 8951:8200\n", 8951}, ParseCase{"single_quoted", "  - '8400:8200'\n", 8400},
        ParseCase{"loopback_bind_address", "      - \"127.0.0.1:8300:8200\"\n", 8300},
        ParseCase{"every_interface_bind_address", "      - 0.0.0.0:8301:8200\n", 8301},
        ParseCase{"other_bind_address_gives_nothing", "      - \"10.1.2.3:8300:8200\"\n", 0},
        ParseCase{"later_line_after_other_bind_address", "      - 10.1.2.3:8300:8200\n      - 8500:8200\n", 8500},
        ParseCase{"first_mapping_wins", "  - 8601:8200\n  - 8602:8200\n", 8601},
        ParseCase{"other_ports_only", "    ports:\n      - 9000:9000\n      - 8201:8201\n", 0},
        ParseCase{"protocol_suffix_and_crlf", "      - 8300:8200/tcp\r\n", 8300},
        ParseCase{"tab_indent", "\t- 8301:8200\n", 8301}, ParseCase{"signed_port", "- +8303:8200\n", 8303},
        ParseCase{"trailing_comment", "- \"8306:8200\" # api\n", 8306},
        ParseCase{"container_port_prefix_match", "- 8307:82001\n", 8307},
        ParseCase{"no_blank_after_dash", "-8304:8200\n", 0}, ParseCase{"two_blanks_after_dash", "-  8302:8200\n", 0},
        ParseCase{"commented_out", "# - 8305:8200\n", 0}, ParseCase{"beyond_int", "- 99999999999:8200\n", 0},
        ParseCase{"environment_line", "      - BAO_ADDR=http://127.0.0.1:8200\n", 0}, ParseCase{"empty", "", 0},
        ParseCase{"binary_noise", noise(65536, 1), 0},
        ParseCase{"noise_around_a_mapping", noise(4096, 2) + "\n- 8310:8200\n" + noise(4096, 3), 8310}),
    [](const auto& p) { return p.param.name; });

TEST(ComposePortTest, UnreadableFileGivesZero) {
  TempDir dir;
  EXPECT_EQ(parsePortFromCompose(dir / "absent.yml"), 0);
  EXPECT_EQ(parsePortFromCompose(dir.path()), 0);
  std::string fifo = dir / "docker-compose.yml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  EXPECT_EQ(parsePortFromCompose(fifo), 0);  // and does not wait for a writer
}

struct SiteCase {
  std::string name;
  std::string content;
  std::string url;
};
void PrintTo(const SiteCase& c, std::ostream* os) { *os << c.name; }

class HclSiteURLTest : public ::testing::TestWithParam<SiteCase> {};

TEST_P(HclSiteURLTest, ReadsApiAddr) {
  TempDir dir;
  writeText(dir / "bao.hcl", GetParam().content);
  EXPECT_EQ(parseSiteURLFromHCL(dir / "bao.hcl"), GetParam().url);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HclSiteURLTest,
    ::testing::Values(
        SiteCase{"spaced", "ui = true\napi_addr = \"https://bao.example.com\"\n", "https://bao.example.com"},
        SiteCase{"tight", "api_addr=\"https://a.example\"", "https://a.example"},
        SiteCase{"many_blanks_single_quotes", "  api_addr     =    'https://b.example'  \n", "https://b.example"},
        SiteCase{"empty_value", "api_addr = \n", ""}, SiteCase{"empty_quotes", "api_addr = \"\"\n", ""},
        SiteCase{"line_without_equals_is_passed_over", "api_addr\napi_addr = \"https://c\"\n", "https://c"},
        SiteCase{"first_line_wins", "api_addr = \"https://1\"\napi_addr = \"https://2\"\n", "https://1"},
        SiteCase{"other_keys", "cluster_addr = \"https://node:8201\"\n", ""},
        SiteCase{"commented_out", "# api_addr = \"https://z\"\n", ""},
        SiteCase{"equals_in_value", "api_addr = \"https://d/?a=b\"\n", "https://d/?a=b"},
        SiteCase{"crlf", "api_addr = \"https://e\"\r\n", "https://e"}, SiteCase{"binary_noise", noise(65536, 4), ""}),
    [](const auto& p) { return p.param.name; });

TEST(HclSiteURLTest, UnreadableFileGivesEmptyText) {
  TempDir dir;
  EXPECT_EQ(parseSiteURLFromHCL(dir / "config/bao.hcl"), "");
  EXPECT_EQ(parseSiteURLFromHCL(dir.path()), "");
}

struct AddrCase {
  std::string addr;
  std::string entry;  // the stack folder expected, "" for none
};
void PrintTo(const AddrCase& c, std::ostream* os) { *os << c.addr; }

class FindStackDirByAddrTest : public WorkspaceTest, public ::testing::WithParamInterface<AddrCase> {};

// Whole origins only: "openbao-a" publishes 895, whose text is inside 8951
// and 8952, and comes first in scan order.
TEST_P(FindStackDirByAddrTest, MatchesTheExactHostAndPort) {
  addStack("openbao", 8951);
  addStack("openbao-a", 895);
  addStack("openbao-dev", 8952);
  addStack("openbao-prod", 0, "https://bao.prod.example");
  useStacksDir();
  std::string expected = GetParam().entry.empty() ? "" : stacksDir() + "/" + GetParam().entry;
  EXPECT_EQ(findStackDirByAddrAfresh(GetParam().addr), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindStackDirByAddrTest,
    ::testing::Values(
        AddrCase{"http://localhost:8952", "openbao-dev"}, AddrCase{"http://127.0.0.1:8951", "openbao"},
        AddrCase{"http://localhost:895", "openbao-a"}, AddrCase{"http://localhost:8952/v1/sys/health", "openbao-dev"},
        AddrCase{"http://LocalHost:8952", "openbao-dev"}, AddrCase{"http://[::1]:8951", "openbao"},
        AddrCase{"http://127.0.1.1:8951", "openbao"}, AddrCase{"localhost:8952", "openbao-dev"},
        AddrCase{"https://bao.prod.example", "openbao-prod"}, AddrCase{"https://bao.prod.example/ui/", "openbao-prod"},
        AddrCase{"https://bao.prod.example:443", "openbao-prod"}, AddrCase{"HTTPS://BAO.Prod.Example", "openbao-prod"},
        AddrCase{"http://localhost:89521", ""}, AddrCase{"http://localhost:18952", ""},
        AddrCase{"http://localhost:9999", ""}, AddrCase{"http://localhost", ""}, AddrCase{"http://localhost:+8952", ""},
        // The port alone names a stack only on this host's loopback.
        AddrCase{"http://bao.lan:8952", ""}, AddrCase{"http://localhost:8952@bao.lan", ""},
        AddrCase{"https://bao.prod.example.org", ""}, AddrCase{"https://bao.prod.example:8443", ""},
        AddrCase{"http://bao.prod.example", ""}, AddrCase{"https://x.example/?next=https://bao.prod.example", ""},
        AddrCase{"https://prod.example", ""}, AddrCase{"", ""}),
    [](const auto& p) { return testing::numberedName(p.index, p.param.addr); });

TEST_F(ScanStacksTest, FindStackDirByAddrNeedsAConfiguredStacksFolder) {
  addStack("openbao", 8951);
  EXPECT_EQ(findStackDirByAddrAfresh("http://localhost:8951"), "");  // no configuration file
  writeConfig("{}\n");
  EXPECT_EQ(findStackDirByAddrAfresh("http://localhost:8951"), "");  // no stacks folder in it
  writeConfig("stacks_dir: [broken\n");
  EXPECT_EQ(findStackDirByAddrAfresh("http://localhost:8951"), "");
  writeText(root / "plain-file", "x");
  writeConfig("stacks_dir: " + root / "plain-file" + "\n");
  EXPECT_EQ(findStackDirByAddrAfresh("http://localhost:8951"), "");
  useStacksDir();
  EXPECT_EQ(findStackDirByAddrAfresh("http://localhost:8951"), stacksDir() + "/openbao");
}

class StackMetaTest : public WorkspaceTest {};

TEST_F(StackMetaTest, MissingFileMeansNoRecoveryKeys) {
  std::string dir = addStack("openbao", 8951);
  auto meta = loadStackMeta(dir);
  ASSERT_TRUE(meta) << meta.error().message();
  EXPECT_FALSE(meta->hasRecoveryKeys);
  EXPECT_FALSE(std::filesystem::exists(dir + "/stack.yaml"));
}

TEST_F(StackMetaTest, SaveWritesTheKeyAlwaysAndLoadReadsItBack) {
  std::string dir = addStack("openbao", 8951);
  for (bool value : {true, false}) {
    ASSERT_TRUE(saveStackMeta(dir, StackMeta{value}));
    EXPECT_EQ(readText(dir + "/stack.yaml"), value ? "has_recovery_keys: true\n" : "has_recovery_keys: false\n");
    EXPECT_EQ(modeOf(dir + "/stack.yaml"), 0644u);
    auto meta = loadStackMeta(dir);
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->hasRecoveryKeys, value);
  }
}

TEST_F(StackMetaTest, SaveKeepsTheModeOfAnExistingFile) {
  std::string dir = addStack("openbao", 8951);
  writeText(dir + "/stack.yaml", "has_recovery_keys: false\nold: key\n");
  std::filesystem::permissions(dir + "/stack.yaml",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ASSERT_TRUE(saveStackMeta(dir, StackMeta{true}));
  EXPECT_EQ(readText(dir + "/stack.yaml"), "has_recovery_keys: true\n");
  EXPECT_EQ(modeOf(dir + "/stack.yaml"), 0600u);
}

TEST_F(StackMetaTest, SaveIntoAMissingFolderFails) { EXPECT_FALSE(saveStackMeta(root / "absent", StackMeta{true})); }

struct MetaCase {
  std::string content;
  std::optional<bool> expected;  // nullopt: an error
};
void PrintTo(const MetaCase& c, std::ostream* os) { *os << c.content; }

class StackMetaContentTest : public WorkspaceTest, public ::testing::WithParamInterface<MetaCase> {};

TEST_P(StackMetaContentTest, ReadsTheFlagOrFails) {
  writeText(root / "stack.yaml", GetParam().content);
  auto meta = loadStackMeta(root.path());
  if (GetParam().expected) {
    ASSERT_TRUE(meta) << meta.error().message();
    EXPECT_EQ(meta->hasRecoveryKeys, *GetParam().expected);
  } else {
    ASSERT_FALSE(meta);
    EXPECT_FALSE(meta.error().message().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StackMetaContentTest,
    ::testing::Values(
        MetaCase{"has_recovery_keys: true\n", true}, MetaCase{"has_recovery_keys: True\n", true},
        MetaCase{"has_recovery_keys: yes\n", true}, MetaCase{"has_recovery_keys: false\n", false},
        MetaCase{"has_recovery_keys: off\n", false}, MetaCase{"has_recovery_keys:\n", false}, MetaCase{"", false},
        MetaCase{"other: true\n", false}, MetaCase{"other: [1]\nhas_recovery_keys: true\n", true},
        MetaCase{"has_recovery_keys: maybe\n", std::nullopt}, MetaCase{"has_recovery_keys: 1\n", std::nullopt},
        MetaCase{"has_recovery_keys: [true]\n", std::nullopt}, MetaCase{"- has_recovery_keys\n", std::nullopt},
        MetaCase{"true\n", std::nullopt}, MetaCase{"has_recovery_keys: {\n", std::nullopt},
        MetaCase{"has_recovery_keys: true\nhas_recovery_keys: false\n", std::nullopt}),
    [](const auto& p) { return testing::numberedName(p.index, p.param.content); });

TEST_F(StackMetaTest, UnreadableFileIsAnError) {
  std::filesystem::create_directories(root / "stack.yaml");
  EXPECT_FALSE(loadStackMeta(root.path()));
}

// Holds a listener on a port that the kernel picks, for one address family.
class Listener {
 public:
  explicit Listener(int family) {
    fd_ = ::socket(family, SOCK_STREAM, 0);
    if (fd_ < 0) return;
    if (family == AF_INET6) {
      int on = 1;
      ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
      sockaddr_in6 addr{};
      addr.sin6_family = AF_INET6;
      addr.sin6_addr = in6addr_any;
      ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    } else {
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_ANY);
      ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ok_ = ok_ && ::listen(fd_, 1) == 0;
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    if (ok_ && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &size) == 0) {
      port_ = family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                 : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    }
  }
  ~Listener() {
    if (fd_ >= 0) ::close(fd_);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
  int port_ = 0;
};

void expectAscendingFrom(const std::vector<int>& ports, int start) {
  int previous = start - 1;
  for (int port : ports) {
    EXPECT_GT(port, previous);
    previous = port;
  }
}

class SuggestPortsTest : public ::testing::TestWithParam<int> {};

TEST_P(SuggestPortsTest, SkipsStackPortsAndPortsInUse) {
  Listener busy(GetParam());
  if (busy.port() == 0) GTEST_SKIP() << "this address family is not available";
  const int start = busy.port();
  std::vector<StackInfo> stacks = {{"dev", "/s/openbao-dev", start + 1, "openbao-dev", ""},
                                   {"broken", "/s/openbao-broken", 0, "openbao-broken", ""}};
  auto ports = suggestPorts(stacks, start, 3);
  ASSERT_EQ(ports.size(), 3u);
  expectAscendingFrom(ports, start + 2);
}

TEST_P(SuggestPortsTest, PortInUseSeesAListenerOfEitherFamily) {
  int port = 0;
  {
    Listener busy(GetParam());
    if (busy.port() == 0) GTEST_SKIP() << "this address family is not available";
    port = busy.port();
    EXPECT_TRUE(portInUse(port));
  }
  EXPECT_FALSE(portInUse(port)) << "free again once the listener is gone";
}

INSTANTIATE_TEST_SUITE_P(Families, SuggestPortsTest, ::testing::Values(AF_INET, AF_INET6),
                         [](const auto& p) { return p.param == AF_INET ? "ipv4" : "ipv6"; });

TEST(SuggestPortsEdgeTest, APortThisUserMayNotBindIsNotInUse) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may bind every port";
  // Port 1 needs privileges to bind and has no listener on a test host; the
  // container engine, not this user, would publish it.
  EXPECT_FALSE(portInUse(1));
}

TEST(SuggestPortsEdgeTest, StopsAtTheEndOfThePortRange) {
  std::vector<StackInfo> stacks = {{"", "/s/openbao", 65535, "openbao", ""}};
  auto ports = suggestPorts(stacks, 65530, 10);
  EXPECT_LE(ports.size(), 5u);
  for (int port : ports) EXPECT_LE(port, 65534);
  expectAscendingFrom(ports, 65530);
  EXPECT_TRUE(suggestPorts({}, 65536, 3).empty());
  EXPECT_TRUE(suggestPorts({}, 65535, 0).empty());
}

}  // namespace
}  // namespace keepctl
