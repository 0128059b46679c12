// The status command: summary rows and the single-server view, driven through
// a scripted HTTP client.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <span>

#include <nlohmann/json.hpp>

#include "server/api.hpp"
#include "server/token_cache.hpp"
#include "server_support.hpp"
#include "stack/status.hpp"
#include "terminal_support.hpp"
#include "util/strings.hpp"
#include "workspace/config.hpp"
#include "workspace/resolve.hpp"

namespace keepctl {
namespace {

using ::testing::ElementsAreArray;
using testing::EnvGuard;
using ::testing::IsEmpty;
using testing::PipeInput;
using testing::ScriptedHttp;
using ::testing::SizeIs;
using testing::TempDir;
using testing::TestConsole;

// Splitting text that ends in a newline leaves an empty last piece, which is dropped here:
// "a\nb\n" gives two lines, not three. Only one piece is dropped, so a blank line printed at the
// end still counts. The empty() check comes first because back() on an empty vector is undefined.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines = split(text, '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// The first list is taken by value, so a shared constant such as kUnsealedHeader can be passed and
// stays unchanged. Calls can be nested, with the result of one as the start of the next.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The day the runs below take as today: the 2.5 line (2.5.1 below) ended on 2026-07-14.
constexpr std::chrono::sys_days kToday{std::chrono::year{2027} / 1 / 4};

// ---- summary rows ----------------------------------------------------------

constexpr char kUnsealed[] = R"({"type":"static","initialized":true,"sealed":false,"version":"2.5.1"})";
constexpr char kSealed[] = R"({"type":"static","initialized":true,"sealed":true,"version":"2.5.1"})";
// Sealed is true here as well, yet the expected row says "uninitialized": the missing
// initialization takes precedence over the seal.
constexpr char kUninitialized[] = R"({"type":"static","initialized":false,"sealed":true,"version":"2.5.1"})";

// One stack and the exact row it must give. A nullopt body with a probeURL leaves the request
// unscripted, which ScriptedHttp treats as a refused connection. With an empty probeURL the body
// is not used.
struct RowCase {
  std::string title;
  StackInfo stack;
  std::optional<std::string> body;  // the seal-status answer; nullopt: refused
  std::string expected;
  std::string probeURL;  // empty: no probe at all
};

class SummaryRowTest : public ::testing::TestWithParam<RowCase> {};

// Runs the probe and the formatting together, then checks the request that was sent. A stack
// without an address must still yield a probe result, because results are matched to stacks by
// position.
TEST_P(SummaryRowTest, FormatsOneStack) {
  const RowCase& c = GetParam();
  ScriptedHttp http;
  if (c.body && !c.probeURL.empty()) http.answer("GET " + c.probeURL, 200, *c.body);

  // The case's single stack is viewed as a span of one, without a copy. The 1234 ms passed here
  // must come back unchanged in the recorded request below.
  auto probes = probeStacks(SystemHost{}, http, std::span(&c.stack, 1), std::chrono::milliseconds(1234));
  // This has to be an ASSERT: the next line reads probes[0], which must not happen on an empty
  // result.
  ASSERT_THAT(probes, SizeIs(1));
  EXPECT_EQ(summaryRow(c.stack, probes[0]), c.expected);

  if (c.probeURL.empty()) {
    EXPECT_THAT(http.sent, IsEmpty());
  } else {
    ASSERT_THAT(http.sent, SizeIs(1));
    EXPECT_EQ(http.sent[0].method, "GET");
    EXPECT_EQ(http.sent[0].url, c.probeURL);
    EXPECT_EQ(http.sent[0].timeout, std::chrono::milliseconds(1234));
    // The summary probe goes out without a token.
    EXPECT_FALSE(http.sent[0].token().has_value());
  }
}

// Port 0 stands for no local port. Such a stack is probed at its site URL if it has one and not at
// all otherwise. An empty name is the root stack, shown as "(root)".
StackInfo stack(std::string name, int port, std::string siteURL = {}) {
  StackInfo info;
  info.name = std::move(name);
  info.port = port;
  info.siteURL = std::move(siteURL);
  return info;
}

// A row is two spaces, then the name padded to 20, the status to 12 and the version to 9, each
// followed by one space. So "dev" is followed by 17 + 1 = 18 spaces. A server that answers with
// something unusable still gets a full row: missing members and members of the wrong type read as
// false or empty, which gives "uninitialized" and a dash. Only a failed connection gives
// "unreachable".
INSTANTIATE_TEST_SUITE_P(
    Rows, SummaryRowTest,
    ::testing::Values(
        RowCase{"RootUnsealedWithSiteURL", stack("", 8951, "https://bao.example.org"), kUnsealed,
                "  (root)               unsealed     v2.5.1    localhost:8951  https://bao.example.org",
                "http://localhost:8951/v1/sys/seal-status"},
        RowCase{"Sealed", stack("dev", 8952), kSealed, "  dev                  SEALED       v2.5.1    localhost:8952",
                "http://localhost:8952/v1/sys/seal-status"},
        // A value longer than its column pushes the rest of the line right.
        RowCase{"Uninitialized", stack("fresh", 8953), kUninitialized,
                "  fresh                uninitialized v2.5.1    localhost:8953",
                "http://localhost:8953/v1/sys/seal-status"},
        RowCase{"Unreachable", stack("dev", 8952), std::nullopt, "  dev                  port 8952   unreachable",
                "http://localhost:8952/v1/sys/seal-status"},
        RowCase{"NoAddress", stack("lost", 0), std::nullopt, "  lost                  (no address configured)", ""},
        RowCase{"PortZeroProbesSiteURL", stack("remote", 0, "https://remote.example.org"), kUnsealed,
                "  remote               unsealed     v2.5.1    localhost:0  https://remote.example.org",
                "https://remote.example.org/v1/sys/seal-status"},
        // The dash pads like one character, not like its three bytes.
        RowCase{"NotJSON", stack("odd", 8954), "<html>bad gateway</html>",
                "  odd                  uninitialized —         localhost:8954",
                "http://localhost:8954/v1/sys/seal-status"},
        RowCase{"WrongMemberTypes", stack("odd", 8954), R"({"initialized":"yes","sealed":1,"version":251})",
                "  odd                  uninitialized —         localhost:8954",
                "http://localhost:8954/v1/sys/seal-status"},
        RowCase{"NoVersion", stack("old", 8955), R"({"initialized":true,"sealed":false})",
                "  old                  unsealed     —         localhost:8955",
                "http://localhost:8955/v1/sys/seal-status"},
        RowCase{"LongNameAndWideLabel", stack("a-very-long-stack-name-1", 8956), kUnsealed,
                "  a-very-long-stack-name-1 unsealed     v2.5.1    localhost:8956",
                "http://localhost:8956/v1/sys/seal-status"},
        RowCase{"NonASCIIName", stack("prod-ß", 8957), kUnsealed,
                "  prod-ß               unsealed     v2.5.1    localhost:8957",
                "http://localhost:8957/v1/sys/seal-status"}),
    [](const auto& p) { return p.param.title; });

// ---- single-server view ----------------------------------------------------

constexpr char kStatusAddr[] = "http://bao.test:8200";

std::string url(std::string_view path) { return std::string(kStatusAddr) + std::string(path); }

// The first part of the report for a server that answers with kUnsealedFull, so the two must be
// changed together. The end-of-life note also depends on kToday being the run's date. The list
// stops before the blank line that follows, so the lists appended to it start with "".
const std::vector<std::string> kUnsealedHeader = {
    "── OpenBao Status ──",
    "",
    "  Address:      http://bao.test:8200",
    // No stack on this host serves the address, so no upgrade command.
    "  Version:      2.5.1 (end of life since 2026-07-14)",
    "  Initialized:  true",
    "  Sealed:       false",
    "  Seal Type:    static",
    "  Cluster:      vault-cluster-1",
};

// The members t, n and cluster_id have no line in the expected report. The two raw strings are
// joined into one JSON object by the compiler.
constexpr char kUnsealedFull[] = R"({"type":"static","initialized":true,"sealed":false,"t":1,"n":1,"version":"2.5.1",)"
                                 R"("cluster_name":"vault-cluster-1","cluster_id":"abc"})";

// One view of kStatusAddr with an empty configuration folder (no cached token) and
// BAO_TOKEN as given.
class SingleStatusTest : public ::testing::Test {
 protected:
  // Members are initialized in the order they are declared, not in the order of this list, so
  // configDir_ exists by the time its path is read. Passing nullopt leaves BAO_TOKEN unset.
  explicit SingleStatusTest(std::optional<std::string> token = "s.operator")
      : configHome_("XDG_CONFIG_HOME", configDir_.path()), token_("BAO_TOKEN", std::move(token)) {}

  // Each call makes a new Context over the fixture's own console and HTTP client, so printed text
  // and recorded requests add up over several calls. Answers must be scripted before the call.
  Result<> show(bool json = false) {
    Context ctx{console_.console, http};
    // A fixed date keeps the end-of-life note the same on whatever day the tests run.
    ctx.today = [] { return kToday; };
    return showSingleStatus(ctx, kStatusAddr, json);
  }
  std::vector<std::string> output() const { return linesOf(console_.out.str()); }
  std::string rawOutput() const { return console_.out.str(); }

  ScriptedHttp http;

 private:
  // Declared before configHome_, which needs its path. Destruction runs in reverse, so the
  // environment guards go before the folder does.
  TempDir configDir_;
  EnvGuard configHome_;
  EnvGuard token_;
  // Declared before console_, which is built on its descriptor, so the pipe also outlives the
  // console.
  PipeInput input_{""};
  TestConsole console_{input_.fd()};
};

// With no answer scripted, the first request is refused. The returned error puts the address in
// front and keeps the bare transport message as its cause. Nothing may be printed before the
// server has answered, not even the title.
TEST_F(SingleStatusTest, UnreachableServerIsTheOnlyError) {
  auto result = show();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "connecting to http://bao.test:8200: Couldn't connect to server");
  ASSERT_NE(result.error().cause(), nullptr);
  EXPECT_EQ(result.error().cause()->message(), "Couldn't connect to server");
  EXPECT_EQ(rawOutput(), "");
}

TEST_F(SingleStatusTest, JsonPrintsTheBodyAsReceivedWhateverTheStatus) {
  // The second body has two spaces after the comma and lists sealed before initialized. Parsing
  // and writing it again would lose both, so the exact comparison below shows that the received
  // text itself is printed. The 500 answer shows that the HTTP status does not turn this into a
  // failure.
  const std::vector<std::pair<long, std::string>> answers = {
      {200, kUnsealedFull},
      {200, R"({"sealed":true,  "initialized":true})"},
      {500, R"({"errors":["internal error"]})"},
  };
  for (const auto& [status, body] : answers) {
    // Each round needs its own client and console, because the checks below expect exactly one
    // request and only this round's output.
    ScriptedHttp fresh;
    fresh.answer("GET " + url("/v1/sys/seal-status"), status, body);
    PipeInput input("");
    TestConsole console(input.fd());
    Context ctx{console.console, fresh};
    ASSERT_TRUE(showSingleStatus(ctx, kStatusAddr, true)) << body;
    // The one addition to the body is the closing newline.
    EXPECT_EQ(console.out.str(), body + "\n");
    // Neither a token lookup nor anything else follows.
    EXPECT_THAT(fresh.sent, SizeIs(1)) << body;
  }
}

// A body that is not JSON would reach a terminal raw; it is refused instead.
TEST_F(SingleStatusTest, JsonRefusesABodyThatIsNotJson) {
  // Plain text, an object cut off in the middle and an empty body are all refused. The loop
  // variable is a std::string, so each literal is converted before it is scripted and used in
  // messages.
  for (const std::string body : {"not json at all", "{\"cut\": ", ""}) {
    ScriptedHttp fresh;
    fresh.answer("GET " + url("/v1/sys/seal-status"), 500, body);
    PipeInput input("");
    TestConsole console(input.fd());
    Context ctx{console.console, fresh};
    auto result = showSingleStatus(ctx, kStatusAddr, true);
    ASSERT_FALSE(result) << body;
    EXPECT_EQ(result.error().message(),
              std::string("status of ") + kStatusAddr + ": the server's answer (HTTP 500) is not JSON");
    // The body must be checked before anything is written, so a refused one leaves the output
    // empty.
    EXPECT_EQ(console.out.str(), "");
  }
}

// A sealed server is a result to report, not an error, so the command succeeds. The answer has no
// cluster_name, and its label is still printed with nothing after it.
TEST_F(SingleStatusTest, SealedServerGetsTheHintAndNoTokenCall) {
  http.answer("GET " + url("/v1/sys/seal-status"), 200,
              R"({"type":"static","initialized":true,"sealed":true,"version":"2.5.1"})");
  ASSERT_TRUE(show());
  EXPECT_THAT(output(), ElementsAreArray(std::vector<std::string>{
                            "── OpenBao Status ──",
                            "",
                            "  Address:      http://bao.test:8200",
                            "  Version:      2.5.1 (end of life since 2026-07-14)",
                            "  Initialized:  true",
                            "  Sealed:       true",
                            "  Seal Type:    static",
                            "  Cluster:      ",
                            "",
                            "  Vault is sealed! Run 'bao operator unseal' or check auto-unseal config.",
                        }));
  // BAO_TOKEN is set in this fixture, so the single request shows that the seal, not a lack of a
  // token, stops the lookup.
  EXPECT_THAT(http.sent, SizeIs(1));
}

// The auth table holds entries that must be left out: "untyped/" has no type, "blank/" has an
// empty one and "scalar/" is not an object. "token/" appears in both places but is listed once,
// and "oidc/", found only under data, is listed too. Entries come out sorted by path, whatever
// their order in the answer. The ttl of 7200 seconds prints as "2h 0m".
TEST_F(SingleStatusTest, FullReportListsTokenAuthMethodsAndEnginesByPath) {
  http.answer("GET " + url("/v1/sys/seal-status"), 200, kUnsealedFull);
  http.answer("GET " + url("/v1/auth/token/lookup-self"), 200,
              R"({"request_id":"r","data":{"policies":["admin","default"],"ttl":7200,"id":"s.operator"}})");
  // The real server lists the table both at the top level and under data.
  http.answer("GET " + url("/v1/sys/auth"), 200,
              R"({"token/":{"type":"token"},"request_id":"r","data":{"token/":{"type":"token"},)"
              R"("oidc/":{"type":"oidc","accessor":"auth_oidc_1"},"untyped/":{"accessor":"x"},)"
              R"("blank/":{"type":""},"scalar/":"text"}})");
  http.answer("GET " + url("/v1/sys/mounts"), 200,
              R"({"data":{"sys/":{"type":"system"},"secret/":{"type":"kv"},"cubbyhole/":{"type":"cubbyhole"},)"
              R"("identity/":{"type":"identity"}}})");
  ASSERT_TRUE(show());
  EXPECT_THAT(output(), ElementsAreArray(concat(kUnsealedHeader, {
                                                                     "",
                                                                     "  Token TTL:    2h 0m",
                                                                     "  Policies:     admin, default",
                                                                     "",
                                                                     "  Auth Methods:",
                                                                     "    oidc/ (oidc)",
                                                                     "    token/ (token)",
                                                                     "  Secret Engines:",
                                                                     "    cubbyhole/ (cubbyhole)",
                                                                     "    identity/ (identity)",
                                                                     "    secret/ (kv)",
                                                                     "    sys/ (system)",
                                                                 })));
  // Every authenticated call carries BAO_TOKEN; the probe carries none.
  ASSERT_THAT(http.sent, SizeIs(4));
  EXPECT_FALSE(http.sent[0].token().has_value());
  // Starts at 1 because request 0 is the seal-status probe; the other three are the token lookup
  // and the two listings.
  for (std::size_t i = 1; i < http.sent.size(); ++i) {
    EXPECT_EQ(http.sent[i].token(), "s.operator") << http.sent[i].url;
    EXPECT_EQ(http.sent[i].method, "GET");
    EXPECT_EQ(http.sent[i].timeout, kDefaultRequestTimeout);
  }
}

// One answer to the token lookup and the lines it leads to. listsMounts covers both listings, auth
// methods and secret engines: they are requested together or not at all.
struct TokenCase {
  std::string title;
  std::optional<std::pair<long, std::string>> lookup;  // nullopt: refused
  std::vector<std::string> expected;                   // after the header
  bool listsMounts;
};

// SingleStatusTest already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface. TestWithParam would bring in a second Test base.
class TokenOutcomeTest : public SingleStatusTest, public ::testing::WithParamInterface<TokenCase> {};

TEST_P(TokenOutcomeTest, ReportsTheOutcomeAndStillSucceeds) {
  const TokenCase& c = GetParam();
  http.answer("GET " + url("/v1/sys/seal-status"), 200, kUnsealedFull);
  // Without an answer the lookup is refused, which is how the nullopt case fails to connect.
  if (c.lookup) http.answer("GET " + url("/v1/auth/token/lookup-self"), c.lookup->first, c.lookup->second);
  ASSERT_TRUE(show());
  EXPECT_THAT(output(), ElementsAreArray(concat(kUnsealedHeader, c.expected)));
  // Refused requests are counted too. The "NoPolicies" case scripts neither listing, yet one
  // attempt at each must be recorded.
  EXPECT_EQ(http.to(url("/v1/sys/auth")).size(), c.listsMounts ? 1u : 0u);
  EXPECT_EQ(http.to(url("/v1/sys/mounts")).size(), c.listsMounts ? 1u : 0u);
}

// A failed lookup ends the report with one line, and the text tells a failed connection from a
// token the server rejected. In "NoPolicies" the ttl of 90 seconds prints as "1m": the odd 30
// seconds are dropped, and no hours are shown below one hour.
INSTANTIATE_TEST_SUITE_P(
    Lookup, TokenOutcomeTest,
    ::testing::Values(
        TokenCase{"Refused", std::nullopt, {"", "  Token lookup failed: Couldn't connect to server"}, false},
        TokenCase{"Rejected",
                  std::pair<long, std::string>{403, R"({"errors":["permission denied"]})"},
                  {"", "  Token is invalid or expired (HTTP 403). Re-authenticate to see details."},
                  false},
        // No policies: nothing after the label. Listings that fail are reported line by line.
        TokenCase{"NoPolicies",
                  std::pair<long, std::string>{200, R"({"data":{"policies":[],"ttl":90}})"},
                  {"", "  Token TTL:    1m", "  Policies:     ", "",
                   "  Auth methods: error: Couldn't connect to server",
                   "  Secret engines: error: Couldn't connect to server"},
                  true}),
    [](const auto& p) { return p.param.title; });

// How the two listings answer, independently of each other. A status of 200 gets a small table,
// another nonzero status gets the error body, and 0 leaves the request unscripted.
struct ListingCase {
  std::string title;
  long authStatus;  // 0: refused
  long mountsStatus;
  std::vector<std::string> expected;  // after the token lines
};

class ListingOutcomeTest : public SingleStatusTest, public ::testing::WithParamInterface<ListingCase> {};

// The token lookup always succeeds here, so both listings are attempted. A failure in one must
// neither hide the other nor make the command fail.
TEST_P(ListingOutcomeTest, ReportsEachListingOnItsOwn) {
  const ListingCase& c = GetParam();
  http.answer("GET " + url("/v1/sys/seal-status"), 200, kUnsealedFull);
  http.answer("GET " + url("/v1/auth/token/lookup-self"), 200, R"({"data":{"policies":["ops"],"ttl":3600}})");
  // In a raw string, \n and \t are JSON escapes, so the decoded message contains real line breaks
  // and a tab. The expected report still has a single line for each failed listing.
  constexpr char kDenied[] = R"({"errors":["1 error occurred:\n\t* permission denied\n\n"]})";
  if (c.authStatus != 0) {
    http.answer("GET " + url("/v1/sys/auth"), c.authStatus,
                c.authStatus == 200 ? R"({"data":{"token/":{"type":"token"}}})" : kDenied);
  }
  if (c.mountsStatus != 0) {
    http.answer("GET " + url("/v1/sys/mounts"), c.mountsStatus,
                c.mountsStatus == 200 ? R"({"data":{"secret/":{"type":"kv"}}})" : kDenied);
  }
  ASSERT_TRUE(show());
  // The header and token lines shared by the cases; 3600 seconds prints as "1h 0m". The final ""
  // is the blank line before the listings.
  std::vector<std::string> expected = concat(kUnsealedHeader, {"", "  Token TTL:    1h 0m", "  Policies:     ops", ""});
  EXPECT_THAT(output(), ElementsAreArray(concat(expected, c.expected)));
}

// A successful listing is a heading with indented entries, while a failed one is a single line
// with a lower-case second word. Auth methods come first whichever of the two fails.
INSTANTIATE_TEST_SUITE_P(Listings, ListingOutcomeTest,
                         ::testing::Values(ListingCase{"AuthDenied",
                                                       403,
                                                       200,
                                                       {"  Auth methods: permission denied (HTTP 403)",
                                                        "  Secret Engines:", "    secret/ (kv)"}},
                                           ListingCase{"MountsDenied",
                                                       200,
                                                       403,
                                                       {"  Auth Methods:", "    token/ (token)",
                                                        "  Secret engines: permission denied (HTTP 403)"}},
                                           ListingCase{"AuthRefusedMountsUnavailable",
                                                       0,
                                                       503,
                                                       {"  Auth methods: error: Couldn't connect to server",
                                                        "  Secret engines: permission denied (HTTP 503)"}}),
                         [](const auto& p) { return p.param.title; });

// With BAO_TOKEN unset and an empty configuration folder, neither source has a token unless a test
// adds one.
class NoEnvTokenTest : public SingleStatusTest {
 protected:
  NoEnvTokenTest() : SingleStatusTest(std::nullopt) {}
};

TEST_F(NoEnvTokenTest, WithoutAnyTokenSaysHowToGetOne) {
  http.answer("GET " + url("/v1/sys/seal-status"), 200, kUnsealedFull);
  ASSERT_TRUE(show());
  EXPECT_THAT(output(),
              ElementsAreArray(concat(kUnsealedHeader,
                                      {"", "  No token found. Set BAO_TOKEN or authenticate via 'keepctl secrets-init'",
                                       "  for details on auth methods, secret engines, and token info."})));
  // Without a token there is nothing to look up, so the seal-status probe stays the only request.
  EXPECT_THAT(http.sent, SizeIs(1));
}

// Unlike the JSON view, the readable view accepts an answer it cannot parse. Sealed then reads as
// false, so the report goes on to the token part: 8 header lines and 3 lines about the missing
// token make 11. With no version there is no end-of-life note either.
TEST_F(NoEnvTokenTest, GarbledSealStatusShowsEmptyAndFalseValues) {
  http.answer("GET " + url("/v1/sys/seal-status"), 502, "bad gateway\n");
  ASSERT_TRUE(show());
  auto lines = output();
  // Must stop the test on a mismatch, because begin() + 8 below would run past the end of a
  // shorter list.
  ASSERT_THAT(lines, SizeIs(11));
  EXPECT_THAT(std::vector<std::string>(lines.begin(), lines.begin() + 8),
              ElementsAreArray(
                  std::vector<std::string>{"── OpenBao Status ──", "", "  Address:      http://bao.test:8200",
                                           "  Version:      ", "  Initialized:  false", "  Sealed:       false",
                                           "  Seal Type:    ", "  Cluster:      "}));
}

TEST_F(NoEnvTokenTest, CachedTokenForTheAddressIsUsed) {
  // An empty BAO_TOKEN counts as unset.
  EnvGuard emptyToken("BAO_TOKEN", "");
  // The token is stored under the fixture's temporary configuration folder. Its expiry is taken
  // from the real clock, two hours ahead, so it is still valid when the lookup runs.
  ASSERT_TRUE(
      saveCachedToken(kStatusAddr, Secret("s.cached"), std::chrono::system_clock::now() + std::chrono::hours(2)));
  // A second token for another address shows that the cache is searched by address and does not
  // simply return whatever it holds.
  ASSERT_TRUE(saveCachedToken("http://other.test:8200", Secret("s.other"),
                              std::chrono::system_clock::now() + std::chrono::hours(2)));
  http.answer("GET " + url("/v1/sys/seal-status"), 200, kUnsealedFull);
  // A rejection is enough here: the request is recorded with its token, and show() succeeds on a
  // 403 all the same.
  http.answer("GET " + url("/v1/auth/token/lookup-self"), 403, R"({"errors":["permission denied"]})");
  ASSERT_TRUE(show());
  auto lookups = http.to(url("/v1/auth/token/lookup-self"));
  ASSERT_THAT(lookups, SizeIs(1));
  EXPECT_EQ(lookups[0].token(), "s.cached");
}

// ---- choosing the view -----------------------------------------------------

class RunStatusTest : public ::testing::Test {
 protected:
  // Goes through runStatus, which picks the view from the options. As in the single-server
  // fixture, output and requests build up over several runs within a test.
  Result<> run(StatusOptions options, Bounds bounds = {}) {
    Context ctx{console_.console, http};
    ctx.bounds = bounds;
    ctx.today = [] { return kToday; };
    return runStatus(ctx, options);
  }
  std::string output() const { return console_.out.str(); }

  ScriptedHttp http;

 private:
  TempDir configDir_;
  EnvGuard configHome_{"XDG_CONFIG_HOME", configDir_.path()};
  EnvGuard token_{"BAO_TOKEN", std::nullopt};
  // Unset so that an address in the environment of whoever runs the tests has no influence on
  // them.
  EnvGuard baoAddr_{"BAO_ADDR", std::nullopt};
  PipeInput input_{""};
  TestConsole console_{input_.fd()};
};

// For a person the empty summary says what to do; for a program it is the
// empty list.
TEST_F(RunStatusTest, NoStacksAndNoTargetExplainsWhatToDo) {
  // Both runs write to the same console, so the expected text below is the two outputs joined: the
  // hint first, then the empty list.
  ASSERT_TRUE(run(StatusOptions{}));
  StatusOptions json;
  json.json = true;
  ASSERT_TRUE(run(json));
  EXPECT_EQ(output(),
            "No stacks found. Run 'keepctl' to get started,\nor use --addr <url> to check a specific instance.\n"
            "[]\n");
  EXPECT_THAT(http.sent, IsEmpty());
}

// Each summary probe is bounded by the run's status-probe bound; the
// single-server view is not a probe.
TEST_F(RunStatusTest, SummaryProbesWithinTheRunsBound) {
  TempDir stacks;
  std::filesystem::create_directories(stacks.path() + "/openbao");
  // The temporary stream is destroyed at the end of this statement, which writes out and closes
  // the file before the run reads it. In the mapping 8951:8200 the first number is the host port,
  // the one that gets probed.
  std::ofstream(stacks.path() + "/openbao/docker-compose.yml")
      << "services:\n  openbao:\n    ports:\n      - 8951:8200\n";
  Config config;
  config.stacksDir = stacks.path();
  // Saved under the temporary XDG_CONFIG_HOME; this is how the run learns of the stacks folder.
  ASSERT_TRUE(saveConfig(config));
  http.answer("GET http://localhost:8951/v1/sys/seal-status", 200, kUnsealed);
  Bounds bounds;
  bounds.statusProbe = std::chrono::milliseconds(700);
  ASSERT_TRUE(run(StatusOptions{}, bounds));
  EXPECT_THAT(output(), ::testing::HasSubstr("  (root)               unsealed     v2.5.1    localhost:8951\n"));
  ASSERT_THAT(http.sent, SizeIs(1));
  EXPECT_EQ(http.sent[0].timeout, std::chrono::milliseconds(700));

  // The same server and the same bounds again, now through the single-server view. The scripted
  // answer serves both requests, and since no token exists the view sends only one, so it is found
  // at index 1.
  StatusOptions single;
  single.addr = "http://localhost:8951";
  ASSERT_TRUE(run(single, bounds));
  ASSERT_THAT(http.sent, SizeIs(2));
  EXPECT_EQ(http.sent[1].timeout, kDefaultRequestTimeout);
}

// Three stacks under one stacks folder: up, sealed and silent.
class StatusSummaryTest : public RunStatusTest {
 protected:
  // The folder "openbao" becomes the root stack, and "openbao-dev" and "openbao-down" become "dev"
  // and "down". Port 8953 gets no answer on purpose, so its probe is refused. If saving the
  // configuration fails, the ASSERT here keeps the test body from running.
  void SetUp() override {
    // The first element sets the type of the list, a pair of C string and int; the other braces
    // are converted to it.
    for (auto [folder, port] : {std::pair{"openbao", 8951}, {"openbao-dev", 8952}, {"openbao-down", 8953}}) {
      std::filesystem::create_directories(stacks_.path() + "/" + folder);
      std::ofstream(stacks_.path() + "/" + folder + "/docker-compose.yml")
          << "services:\n  openbao:\n    ports:\n      - " << port << ":8200\n";
    }
    Config config;
    config.stacksDir = stacks_.path();
    ASSERT_TRUE(saveConfig(config));
    http.answer("GET http://localhost:8951/v1/sys/seal-status", 200, kUnsealed);
    http.answer("GET http://localhost:8952/v1/sys/seal-status", 200, kSealed);
  }
  std::string folder(std::string_view name) const { return stacks_.path() + "/" + std::string(name); }

 private:
  TempDir stacks_;
};

// Every stack is probed in one batch; the rows keep the stacks' order.
TEST_F(StatusSummaryTest, ProbesAllStacksInOneBatch) {
  ASSERT_TRUE(run(StatusOptions{}));
  // One batch of three: the stack that does not answer is part of it, and its failure does not
  // make the run fail.
  EXPECT_THAT(http.batches, ElementsAreArray({3u}));
  // The end-of-life note is indented by 23 spaces, 2 + 20 + 1, and so starts under the status
  // column. Its command needs a name to pass, so the root stack appears there as "root". The
  // unreachable stack reported no version and gets no note.
  EXPECT_EQ(output(),
            "── OpenBao Stacks ──\n\n"
            "  (root)               unsealed     v2.5.1    localhost:8951\n"
            "                       2.5.1 (end of life since 2026-07-14: keepctl upgrade --name root)\n"
            "  dev                  SEALED       v2.5.1    localhost:8952\n"
            "                       2.5.1 (end of life since 2026-07-14: keepctl upgrade --name dev)\n"
            "  down                 port 8953   unreachable\n"
            "\n  Use --name <stack> for detailed status.\n");
}

TEST_F(StatusSummaryTest, JsonListsEveryStackWithWhatItsProbeFound) {
  StatusOptions options;
  options.json = true;
  ASSERT_TRUE(run(options));
  EXPECT_THAT(http.batches, ElementsAreArray({3u}));
  const std::string text = output();
  auto parsed = nlohmann::json::parse(text);
  // An unreachable stack has an error member in place of initialized, sealed and version, so a
  // reader must check reachable first. The release members are present for each stack, as null
  // where nothing is known. Ports are numbers, and a missing site URL is null, not an empty
  // string.
  const nlohmann::json expected = {
      {{"name", ""},
       {"folder", folder("openbao")},
       {"port", 8951},
       {"local_address", "http://localhost:8951"},
       {"site_url", nullptr},
       {"reachable", true},
       {"initialized", true},
       {"sealed", false},
       {"version", "2.5.1"},
       {"release", "2.5.1"},
       {"release_source", "server"},
       {"release_line_end", "2026-07-14"}},
      {{"name", "dev"},
       {"folder", folder("openbao-dev")},
       {"port", 8952},
       {"local_address", "http://localhost:8952"},
       {"site_url", nullptr},
       {"reachable", true},
       {"initialized", true},
       {"sealed", true},
       {"version", "2.5.1"},
       {"release", "2.5.1"},
       {"release_source", "server"},
       {"release_line_end", "2026-07-14"}},
      {{"name", "down"},
       {"folder", folder("openbao-down")},
       {"port", 8953},
       {"local_address", "http://localhost:8953"},
       {"site_url", nullptr},
       {"reachable", false},
       {"error", "Couldn't connect to server"},
       // Its Compose file names no OpenBao image.
       {"release", nullptr},
       {"release_source", nullptr},
       {"release_line_end", nullptr}},
  };
  // Comparing parsed values leaves the order of members within an object out of the check, while
  // the order of the stacks still counts.
  EXPECT_EQ(parsed, expected) << text;
  EXPECT_EQ(std::ranges::count(text, '\n'), 1) << "one line for a program";
}

// Outside text reaches a program as JSON strings: control characters escaped,
// invalid UTF-8 replaced, never raw.
TEST(StacksJSONTest, EscapesOutsideText) {
  // The name contains an escape sequence and the byte 0xff, which is never valid in UTF-8. The
  // port is not set, which leads to the two nulls checked below.
  StackInfo odd;
  odd.name = "a\x1b]0;title\x07\xff";
  odd.dir = "/stacks/openbao-a";
  odd.siteURL = "https://x\n.example.org";
  std::vector<Result<SealStatusReply>> probes;
  // One result for the one stack, a failure whose message ends in line breaks.
  probes.push_back(fail("boom\r\n"));
  std::string text = stacksJSON(SystemHost{}, std::span(&odd, 1), probes, kToday);
  // Looks at the raw text before parsing, since parsing would undo the escapes. It also shows that
  // stacksJSON adds no newline of its own.
  EXPECT_EQ(text.find_first_of("\x1b\x07\n\r\xff"), std::string::npos) << text;
  auto parsed = nlohmann::json::parse(text);
  // The control characters survive the round trip unchanged, while 0xff comes back as U+FFFD,
  // whose UTF-8 bytes are EF BF BD.
  EXPECT_EQ(parsed[0]["name"], "a\x1b]0;title\x07\xef\xbf\xbd");
  EXPECT_EQ(parsed[0]["site_url"], "https://x\n.example.org");
  EXPECT_EQ(parsed[0]["port"], nullptr);
  EXPECT_EQ(parsed[0]["local_address"], nullptr);
  EXPECT_EQ(parsed[0]["error"], "boom\r\n");
}

// When both are given, the address wins and the name is not even looked up: no stack called
// "ignored" exists, and an unknown name would be an error, as the second half shows.
TEST_F(RunStatusTest, AddrOrNameSelectsTheSingleServerView) {
  http.answer("GET http://given.test/v1/sys/seal-status", 200, R"({"sealed":true})");
  StatusOptions byAddr;
  byAddr.addr = "http://given.test";
  byAddr.name = "ignored";
  byAddr.json = true;
  ASSERT_TRUE(run(byAddr));
  EXPECT_EQ(output(), "{\"sealed\":true}\n");

  // An unknown name is an error before any request: no other server is asked.
  StatusOptions byName;
  byName.name = "nosuch";
  auto result = run(byName);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "no stack named \"nosuch\": no stacks found in the stacks folder");
  // Still the one request from the run by address, so the failed name lookup sent nothing.
  ASSERT_THAT(http.sent, SizeIs(1));
}

}  // namespace
}  // namespace keepctl
