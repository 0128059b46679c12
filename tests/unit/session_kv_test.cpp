// The secret/ engine check and whole-set writes, against a scripted client.

#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "server/api.hpp"
#include "server_support.hpp"
#include "session/kv.hpp"

namespace keepctl {
namespace {

using testing::ScriptedHttp;

// No slash at the end: the expected URLs are formed by appending paths that start with "/v1/".
const std::string kKVAddr = "http://127.0.0.1:8200";
const Secret kToken("s.operator");

const std::string kNotMounted = "KV v2 engine not mounted at secret/ — run 'keepctl init' first";

// The refusal of a secret/ that is not version 2, for the type and version shown.
std::string notVersion2(std::string_view type, std::string_view version) {
  // Both arguments are inserted as given. A value the server sent arrives with its quotes on, such
  // as "kv" or "1", while the bare words unknown and none stand for a value the listing lacks.
  return "secret/ is not a KV version 2 engine (type " + std::string(type) + ", options.version " +
         std::string(version) +
         "): writes to secret/data/... would be stored under literal keys. Upgrade it with 'bao secrets "
         "enable-versioning secret/', or move it to a fresh path ('bao secrets move secret/ secret-v1/') and "
         "enable version 2 at secret/ ('bao secrets enable -path=secret -version=2 kv')";
}

struct MountsCase {
  // Becomes part of the test's name, so it may hold letters, digits and underscores only, and must
  // be unique in the table.
  const char* label;
  long status;
  std::string body;
  std::string message;  // empty: accepted; "HTTP": the answer's apiError text
};

class CheckKVTest : public ::testing::TestWithParam<MountsCase> {};

TEST_P(CheckKVTest, DecidesFromTheTopLevelNameAndTheVersion) {
  const MountsCase& c = GetParam();
  ScriptedHttp http;
  http.answer(c.status, c.body);
  auto result = checkKVEnabled(http, kKVAddr, kToken);

  // Asserted rather than expected, because the lines below index the first request and would read
  // past the end if none was sent. It also shows that one listing is enough for the decision.
  ASSERT_EQ(http.sent.size(), 1u);
  EXPECT_EQ(http.sent[0].method, "GET");
  EXPECT_EQ(http.sent[0].url, kKVAddr + "/v1/sys/mounts");
  EXPECT_EQ(http.sent[0].header("X-Vault-Token"), "s.operator");
  EXPECT_TRUE(http.sent[0].body.empty());

  if (c.message.empty()) {
    EXPECT_TRUE(result) << result.error().message();
  } else {
    ASSERT_FALSE(result);
    // For "HTTP" rows the expected text is built by apiError from the same status and body. That
    // pins the prefix and the use of apiError, but leaves apiError's own wording free to change.
    EXPECT_EQ(result.error().message(),
              c.message == "HTTP" ? "checking mounts: " + apiError(HttpResponse(c.status, c.body)) : c.message);
  }
}

// The listing as OpenBao sends it: the table at the top level and under data.
std::string listing(std::string_view secret) {
  // Puts the same mount object in both places. For {} it returns
  // {"secret/":{},"data":{"secret/":{}}}.
  return std::string(R"({"secret/":)") + std::string(secret) + R"(,"data":{"secret/":)" + std::string(secret) + "}}";
}

// Two separate questions are asked of the listing. Whether the engine is mounted depends on a
// top-level key spelled "secret/", so "secrets/", "secret" and an entry found only under data all
// count as not mounted. The type and version come from the copy under data: the top_level_only row
// says version 2 at the top and is still refused as unknown. A 200 answer that is not a JSON
// object is reported as not mounted, whereas other statuses give the HTTP error.
INSTANTIATE_TEST_SUITE_P(
    Listings, CheckKVTest,
    ::testing::Values(
        MountsCase{"version_2", 200, listing(R"({"type":"kv","options":{"version":"2"}})"), ""},
        // Version 1 takes every write to secret/data/... under a literal key.
        MountsCase{"options_null", 200, listing(R"({"type":"kv","options":null})"), notVersion2("\"kv\"", "none")},
        MountsCase{"no_options", 200, listing(R"({"type":"kv"})"), notVersion2("\"kv\"", "none")},
        MountsCase{"version_1", 200, listing(R"({"type":"kv","options":{"version":"1"}})"),
                   notVersion2("\"kv\"", "\"1\"")},
        MountsCase{"other_engine", 200, listing(R"({"type":"generic","options":null})"),
                   notVersion2("\"generic\"", "none")},
        // What the server sent is quoted with its control characters escaped.
        MountsCase{"hostile_text", 200, listing(R"({"type":"k\u001b[2Jv","options":{"version":"\u0007"}})"),
                   notVersion2(R"("k\x1b[2Jv")", R"("\a")")},
        // Listed at the top level only: nothing says which version it is.
        MountsCase{"top_level_only", 200, R"({"secret/":{"type":"kv","options":{"version":"2"}},"data":{"sys/":{}}})",
                   notVersion2("unknown", "none")},
        MountsCase{"only_inside_data", 200, R"({"data":{"secret/":{"type":"kv"}},"sys/":{}})", kNotMounted},
        MountsCase{"other_mounts", 200, R"({"sys/":{},"secrets/":{},"secret":{}})", kNotMounted},
        MountsCase{"not_an_object", 200, R"(["secret/"])", kNotMounted},
        MountsCase{"not_json", 200, "secret/", kNotMounted}, MountsCase{"empty_body", 200, "", kNotMounted},
        MountsCase{"denied", 403, R"({"errors":["permission denied"]})", "HTTP"},
        MountsCase{"sealed", 503, R"({"errors":["Vault is sealed"]})", "HTTP"},
        MountsCase{"not_active", 500, R"({"errors":["local node not active but active cluster node not found"]})",
                   "HTTP"},
        MountsCase{"no_body", 500, "", "HTTP"}),
    [](const ::testing::TestParamInfo<MountsCase>& row) { return std::string(row.param.label); });

TEST(CheckKV, TransportFailureIsWrapped) {
  ScriptedHttp http;
  http.failNext("GET http://127.0.0.1:8200/v1/sys/mounts: Couldn't connect to server");
  auto result = checkKVEnabled(http, kKVAddr, kToken);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "checking mounts: GET http://127.0.0.1:8200/v1/sys/mounts: Couldn't connect to server");
  // The wrapped error keeps the transport error as its cause, besides repeating its text after the
  // prefix.
  ASSERT_NE(result.error().cause(), nullptr);
}

// --- enableKV: the enable and the waits around it ------------------------------

using namespace std::chrono_literals;

const std::string kHealth = kKVAddr + "/v1/sys/health";
// The mount is enabled at a path without the trailing slash that the same mount has as a key in
// the listing.
const std::string kEnable = kKVAddr + "/v1/sys/mounts/secret";
const std::string kConfig = kKVAddr + "/v1/secret/config";
const std::string kNotActive = R"({"errors":["local node not active but active cluster node not found"]})";
// The two raw literals join into one string with nothing between them, so the break after "brief "
// does not show in the JSON.
const std::string kUpgrading =
    R"({"errors":["Upgrading from non-versioned to versioned data. This backend will be unavailable for a brief )"
    R"(period and will resume service shortly."]})";
const std::string kStandbyHealth = R"({"initialized":true,"sealed":false,"standby":true})";

// Collects what one enableKV call leaves behind, so that a test can check the outcome, the printed
// lines, the order of requests and the time spent.
struct EnableRun {
  Result<> result;
  std::string out;
  std::vector<std::string> sent;  // "METHOD url" of each request
  std::chrono::milliseconds took;
};

// The enable request gets 1234ms, a figure unlike any bound used here, so a test can tell the two
// limits apart. Tests that run into the bound pass a short one to keep the suite quick.
EnableRun enable(ScriptedHttp& http, std::chrono::milliseconds bound = 2s) {
  std::ostringstream out, err;
  Console console(-1, out, err);
  // A steady clock is unaffected by changes to the system time, which the checks on elapsed time
  // depend on.
  const auto start = std::chrono::steady_clock::now();
  auto result = enableKV(http, console, kKVAddr, Secret("s.root"), 1234ms, bound);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  std::vector<std::string> sent;
  // The order of sending is kept, so comparing this list also checks the sequence of steps.
  for (const auto& request : http.sent) sent.push_back(request.method + " " + request.url);
  return {std::move(result), out.str(), std::move(sent), took};
}

TEST(EnableKV, ChecksTheNodeEnablesAndChecksTheEngine) {
  ScriptedHttp http;
  http.answer("GET " + kHealth, 200, R"({"initialized":true,"sealed":false,"standby":false})");
  http.answer("POST " + kEnable, 204, "");
  http.answer("GET " + kConfig, 200, R"({"data":{"max_versions":0,"cas_required":false}})");
  EnableRun run = enable(http);
  ASSERT_TRUE(run.result) << run.result.error().message();
  EXPECT_EQ(run.out, "\nEnabling KV v2 secrets engine...\n  KV v2 enabled at secret/\n");
  // The order matters: health is asked before the enable, and the engine's config is read only
  // after the enable was accepted.
  EXPECT_EQ(run.sent, (std::vector<std::string>{"GET " + kHealth, "POST " + kEnable, "GET " + kConfig}));
  // The health probe goes out without a token; the enable and the config read both carry the root
  // token.
  EXPECT_EQ(http.sent[0].token(), std::nullopt);
  EXPECT_EQ(http.sent[1].token(), "s.root");
  EXPECT_EQ(http.sent[1].body.view(), R"({"type":"kv","options":{"version":"2"}})");
  // The enable keeps the request timeout it was given, while the probes on either side are limited
  // by the wait.
  EXPECT_EQ(http.sent[1].timeout, 1234ms);
  EXPECT_EQ(http.sent[2].token(), "s.root");
  // A probe never outlasts the wait it belongs to.
  EXPECT_LE(http.sent[0].timeout, 2s);
  EXPECT_LE(http.sent[2].timeout, 2s);
}

// Right after init the node is a standby for a moment, and a fresh engine
// upgrades its storage: both are waited out, saying so once.
struct WindowCase {
  const char* label;
  std::vector<std::pair<long, std::string>> answers;  // in request order; status 0: no answer
  std::string waiting;                                // the line the wait prints
  // Counts probes and the enable together. The standby row has three health probes, one enable and
  // one config read, which makes 5.
  std::size_t requests;
};

class EnableKVWindow : public ::testing::TestWithParam<WindowCase> {};

TEST_P(EnableKVWindow, IsWaitedOut) {
  const WindowCase& c = GetParam();
  ScriptedHttp http;
  // The answers are queued without naming a route, so a row holds only if enableKV sends its
  // requests in the order the row assumes. Status 0 turns the body into the text of a transport
  // failure.
  for (const auto& [status, body] : c.answers) {
    if (status == 0) {
      http.failNext(body);
    } else {
      http.answer(status, body);
    }
  }
  EnableRun run = enable(http);
  ASSERT_TRUE(run.result) << run.result.error().message();
  // The waiting line must appear once, between the heading and the success line, even in rows
  // where two probes in a row find the window still open.
  EXPECT_EQ(run.out, "\nEnabling KV v2 secrets engine...\n" + c.waiting + "\n  KV v2 enabled at secret/\n");
  EXPECT_EQ(run.sent.size(), c.requests);
  // Waiting repeats the probes but not the enable; a second enable would meet a path that is
  // already in use.
  EXPECT_EQ(std::count(run.sent.begin(), run.sent.end(), "POST " + kEnable), 1);
}

// Neither line ends in a newline; the comparisons add it.
const std::string kActive = "  Waiting for OpenBao to become active...";
const std::string kServing = "  Waiting for secret/ to take requests...";

// The first three rows hold up the health check and the last two the config read. A standby, a
// sealed node and a failed connection are all waited out before the enable. Afterwards, a 400
// saying the engine is upgrading and a 500 saying the node is not active are waited out as well.
// The upgrading row sends one health probe, one enable and three config reads, which makes 5.
INSTANTIATE_TEST_SUITE_P(
    Windows, EnableKVWindow,
    ::testing::Values(
        WindowCase{
            "standby", {{429, kStandbyHealth}, {429, kStandbyHealth}, {200, "{}"}, {204, ""}, {200, "{}"}}, kActive, 5},
        WindowCase{"still_sealed", {{503, "{}"}, {200, "{}"}, {204, ""}, {200, "{}"}}, kActive, 4},
        WindowCase{
            "health_unanswered", {{0, "Couldn't connect to server"}, {200, "{}"}, {204, ""}, {200, "{}"}}, kActive, 4},
        WindowCase{
            "upgrading", {{200, "{}"}, {204, ""}, {400, kUpgrading}, {400, kUpgrading}, {200, "{}"}}, kServing, 5},
        WindowCase{"engine_on_a_standby", {{200, "{}"}, {204, ""}, {500, kNotActive}, {200, "{}"}}, kServing, 4}),
    [](const auto& row) { return std::string(row.param.label); });

TEST(EnableKV, AnswersOtherThanTheWindowsEndTheWait) {
  // These statuses on the config read do not match either window, so the wait ends at once and the
  // call still succeeds. The enable was already accepted with 204 by then.
  for (long status : {403L, 404L, 405L}) {
    ScriptedHttp http;
    for (auto [answer, body] : std::vector<std::pair<long, std::string>>{{200, "{}"}, {204, ""}, {status, "{}"}}) {
      http.answer(answer, body);
    }
    EnableRun run = enable(http);
    ASSERT_TRUE(run.result) << status;
    // One health probe, one enable and one config read: the unexpected answer is not asked for
    // again.
    EXPECT_EQ(run.sent.size(), 3u) << status;
    EXPECT_EQ(run.out.find("Waiting"), std::string::npos) << status;
  }
}

TEST(EnableKV, ARefusedEnableWarnsAndWaitsForNothing) {
  ScriptedHttp http;
  http.answer("GET " + kHealth, 200, "{}");
  // A refused enable is only a warning: the call returns success, prints the status without the
  // server's text, and skips the config read, since there is no new engine to wait for.
  http.answer("POST " + kEnable, 400, R"({"errors":["path is already in use at secret/"]})");
  EnableRun run = enable(http);
  ASSERT_TRUE(run.result);
  EXPECT_EQ(run.out, "\nEnabling KV v2 secrets engine...\n  Warning: KV v2 enable returned HTTP 400\n");
  EXPECT_EQ(run.sent, (std::vector<std::string>{"GET " + kHealth, "POST " + kEnable}));
}

// Past the bound each wait gives up, naming what the server last answered.
TEST(EnableKV, EachWaitIsBounded) {
  {
    ScriptedHttp http;
    http.answer("GET " + kHealth, 429, kStandbyHealth);
    EnableRun run = enable(http, 600ms);
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error().message(),
              "enabling KV v2: OpenBao did not become active within 600ms (sys/health: HTTP 429); once it is, "
              "'keepctl setup-oidc' enables secret/");
    // The enable must not be sent to a node that did not become active in time.
    EXPECT_EQ(std::count(run.sent.begin(), run.sent.end(), "POST " + kEnable), 0);
    // The lower limit shows that the whole bound was used. The upper one leaves 900ms of slack for
    // a slow machine and still catches a wait that runs on.
    EXPECT_GE(run.took, 600ms);
    EXPECT_LT(run.took, 1500ms);
    EXPECT_EQ(run.out, "\nEnabling KV v2 secrets engine...\n" + kActive + "\n");
  }
  {
    ScriptedHttp http;
    // With no answer from the server, the message carries the transport error where it would
    // otherwise name an HTTP status.
    http.unreachable = "Couldn't connect to server";
    EnableRun run = enable(http, 300ms);
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error().message(),
              "enabling KV v2: OpenBao did not become active within 300ms (sys/health: Couldn't connect to server); "
              "once it is, 'keepctl setup-oidc' enables secret/");
  }
  {
    ScriptedHttp http;
    http.answer("GET " + kHealth, 200, "{}");
    http.answer("POST " + kEnable, 204, "");
    // Health and the enable succeed here, so it is the second wait that runs out. Its message
    // quotes the server's error text, where the first wait names the status alone.
    http.answer("GET " + kConfig, 400, kUpgrading);
    EnableRun run = enable(http, 600ms);
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error().message(),
              "enabling KV v2: secret/ did not take requests within 600ms (secret/config: " +
                  apiError(HttpResponse(400, kUpgrading)) + ")");
    EXPECT_GE(run.took, 600ms);
    EXPECT_LT(run.took, 1500ms);
    // The success line is held back until the engine answers, even though the server had already
    // accepted the enable.
    EXPECT_EQ(run.out.find("KV v2 enabled"), std::string::npos);
    // Each probe is bounded by what is left of the wait.
    for (const auto& request : http.to(kConfig)) EXPECT_LE(request.timeout, 600ms);
  }
}

// A standby that answers once, then lets every probe run into its bound.
class FallsSilent : public HttpClient {
 public:
  Result<HttpResponse> send(const HttpRequest& request) override {
    // The count goes up before the test, so the first call is number 1 and gets the standby
    // answer.
    if (++calls == 1) return HttpResponse(429, kStandbyHealth);
    // Sleeps for as long as the request allows. The test therefore ends on time only if enableKV
    // cuts each probe's timeout to what remains of the bound.
    std::this_thread::sleep_for(request.timeout);
    return fail("Operation timed out after " + std::to_string(request.timeout.count()) + " milliseconds");
  }
  int calls = 0;
};

// The probe the bound itself cut short says nothing about the server: the
// message names the last answer that arrived.
TEST(EnableKV, AProbeCutShortByTheBoundKeepsTheLastAnswer) {
  FallsSilent http;
  std::ostringstream out, err;
  Console console(-1, out, err);
  auto result = enableKV(http, console, kKVAddr, Secret("s.root"), 1234ms, 600ms);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "enabling KV v2: OpenBao did not become active within 600ms (sys/health: HTTP 429); once it is, "
            "'keepctl setup-oidc' enables secret/");
  // The first probe is answered and the second uses up the rest of the 600ms, which leaves no time
  // for a third.
  EXPECT_EQ(http.calls, 2);
}

// The values cover what JSON encoding can get wrong: an empty string, quotes, a backslash, a
// newline, a tab, angle brackets and characters outside ASCII.
VariableSet sampleSet() {
  VariableSet set;
  set.emplace("DATABASE_URL", Secret("postgres://u:p@db:5432/app?sslmode=disable"));
  set.emplace("EMPTY", Secret(""));
  set.emplace("QUOTED", Secret("say \"hi\"\\ \n\t<&>"));
  set.emplace("UNICODE", Secret("gr\u00fc\u00dfe \u2603"));
  return set;
}

struct WriteCase {
  long status;
  bool ok;
};

class KVWriteTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(KVWriteTest, PostsTheWholeSetUnderData) {
  const WriteCase& c = GetParam();
  ScriptedHttp http;
  // The 200 row also gets the error body and must still succeed, which shows that the status
  // decides and not the text.
  http.answer(c.status, c.status == 204 ? "" : R"({"errors":["no handler for route"]})");
  auto result = kvWrite(http, kKVAddr, kToken, "prod/shop", sampleSet(), {});

  ASSERT_EQ(http.sent.size(), 1u);
  EXPECT_EQ(http.sent[0].method, "POST");
  EXPECT_EQ(http.sent[0].url, kKVAddr + "/v1/secret/data/prod/shop");
  EXPECT_EQ(http.sent[0].header("X-Vault-Token"), "s.operator");
  auto body = nlohmann::json::parse(http.sent[0].body);
  // The comparison is between parsed documents, so key order and the style of escaping do not
  // matter here. Default options must send cas 0, which a KV version 2 engine accepts only when
  // the path holds no version yet.
  const nlohmann::json expected = {{"data",
                                    {{"DATABASE_URL", "postgres://u:p@db:5432/app?sslmode=disable"},
                                     {"EMPTY", ""},
                                     {"QUOTED", "say \"hi\"\\ \n\t<&>"},
                                     {"UNICODE", "gr\u00fc\u00dfe \u2603"}}},
                                   {"options", {{"cas", 0}}}};
  EXPECT_EQ(body, expected);

  if (c.ok) {
    EXPECT_TRUE(result) << result.error().message();
  } else {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(),
              "writing to prod/shop: " + apiError(HttpResponse(c.status, R"({"errors":["no handler for route"]})")));
  }
}

// Only 200 and 204 count as written. 201 is refused although it is a 2xx status.
INSTANTIATE_TEST_SUITE_P(Statuses, KVWriteTest,
                         ::testing::Values(WriteCase{200, true}, WriteCase{204, true}, WriteCase{201, false},
                                           WriteCase{400, false}, WriteCase{403, false}, WriteCase{404, false},
                                           WriteCase{503, false}),
                         [](const ::testing::TestParamInfo<WriteCase>& row) {
                           return "status_" + std::to_string(row.param.status);
                         });

TEST(KVWrite, TransportFailureNamesThePath) {
  ScriptedHttp http;
  http.failNext("connection reset");
  auto result = kvWrite(http, kKVAddr, kToken, "stacks/shop/dev", sampleSet(), {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "writing to stacks/shop/dev: connection reset");
  ASSERT_NE(result.error().cause(), nullptr);
}

TEST(KVWrite, InvalidUtf8ValueIsReplacedNotRefused) {
  ScriptedHttp http;
  http.answer(200, "{}");
  VariableSet set;
  // The byte 0xE9 is an accented e in Latin-1, but standing alone at the end of a string it is not
  // valid UTF-8.
  set.emplace("LATIN1", Secret("caf\xe9"));
  ASSERT_TRUE(kvWrite(http, kKVAddr, kToken, "p", set, {}));
  auto body = nlohmann::json::parse(http.sent.at(0).body);
  // The three bytes EF BF BD are U+FFFD, the replacement character. The stray byte becomes that
  // one character and the rest of the value is kept.
  EXPECT_EQ(body["data"]["LATIN1"], "caf\xef\xbf\xbd");
}

// ---- reading a path before it is written ------------------------------------

struct ReadCase {
  const char* label;
  long status;
  std::string body;
  long long version;                         // expected when message is empty
  std::map<std::string, std::string> texts;  // stored text values
  std::map<std::string, std::string> other;  // stored values that are not text, as JSON
  // Empty by default, so rows that expect success can leave it out. A row with a message has its
  // version and values ignored.
  std::string message = {};
};

class KVReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(KVReadTest, GivesTheVersionAndValues) {
  const ReadCase& c = GetParam();
  ScriptedHttp http;
  http.answer(c.status, c.body);
  auto stored = kvRead(http, kKVAddr, kToken, "prod/shop");

  ASSERT_EQ(http.sent.size(), 1u);
  EXPECT_EQ(http.sent[0].method, "GET");
  EXPECT_EQ(http.sent[0].url, kKVAddr + "/v1/secret/data/prod/shop");
  EXPECT_EQ(http.sent[0].header("X-Vault-Token"), "s.operator");
  if (!c.message.empty()) {
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().message(), c.message);
    // Stored values in the table start with "pw-", so finding that in an error means a secret
    // leaked into it. The no_version row puts this to the test, as its body holds pw-1.
    EXPECT_EQ(stored.error().message().find("pw-"), std::string::npos) << "a value was quoted";
    // A failed result has no version or values to compare, so the checks below do not apply.
    return;
  }
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_EQ(stored->version, c.version);
  std::map<std::string, std::string> texts;
  std::map<std::string, std::string> other;
  // Sorts the values by their text flag. A stored 5432 lands in the other map as the JSON text
  // 5432, so it cannot be mistaken for the string "5432".
  for (const auto& [name, value] : stored->values) {
    (value.text ? texts : other).emplace(name, std::string(value.value.view()));
  }
  EXPECT_EQ(texts, c.texts);
  EXPECT_EQ(other, c.other);
}

// Nested empty arrays: deepValue(2) is [[]].
std::string deepValue(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// A 404 has two meanings. Without metadata the path was never written and the version is 0; with
// metadata the version is kept and the values are empty. Nesting of 63 levels is read back
// unchanged, while 100000 levels must give an error rather than exhaust the stack. In the denied
// row the server's newlines come out as the four characters \x0a, but its tab stays a real tab.
INSTANTIATE_TEST_SUITE_P(
    Answers, KVReadTest,
    ::testing::Values(
        ReadCase{"stored",
                 200,
                 R"({"request_id":"r","data":{"data":{"DB_PASSWORD":"pw-1","PORT":5432,"TLS":{"on":true,"v":[1,"x"]},)"
                 R"("NOTHING":null},"metadata":{"version":3,"created_time":"t","deletion_time":"","destroyed":false,)"
                 R"("custom_metadata":null}}})",
                 3,
                 {{"DB_PASSWORD", "pw-1"}},
                 {{"NOTHING", "null"}, {"PORT", "5432"}, {"TLS", R"({"on":true,"v":[1,"x"]})"}}},
        ReadCase{"never_written", 404, R"({"errors":[]})", 0, {}, {}},
        // The current version deleted: its number stays, so check-and-set needs it.
        ReadCase{"deleted",
                 404,
                 R"({"data":{"data":null,"metadata":{"version":4,"deletion_time":"2025-01-01T00:00:00Z",)"
                 R"("destroyed":false}}})",
                 4,
                 {},
                 {}},
        ReadCase{"deep_enough",
                 200,
                 R"({"data":{"data":{"D":)" + deepValue(63) + R"(},"metadata":{"version":1}}})",
                 1,
                 {},
                 {{"D", deepValue(63)}}},
        ReadCase{"too_deep",
                 200,
                 R"({"data":{"data":{"D":)" + deepValue(100000) + R"(},"metadata":{"version":1}}})",
                 0,
                 {},
                 {},
                 "reading prod/shop: a stored value nests deeper than 64 levels"},
        // A version 1 engine answers without metadata: no check-and-set there.
        ReadCase{"no_version",
                 200,
                 R"({"data":{"data":{"A":"pw-1"}},"lease_duration":2764800})",
                 0,
                 {},
                 {},
                 "reading prod/shop: the answer carries no version (is secret/ a KV version 2 engine?)"},
        ReadCase{"denied",
                 403,
                 R"({"errors":["1 error occurred:\n\t* permission denied\n\n"]})",
                 0,
                 {},
                 {},
                 "reading prod/shop: HTTP 403: [1 error occurred:\\x0a\t* permission denied\\x0a\\x0a]"},
        ReadCase{"sealed",
                 503,
                 R"({"errors":["Vault is sealed"]})",
                 0,
                 {},
                 {},
                 "reading prod/shop: HTTP 503: [Vault is sealed]"}),
    [](const ::testing::TestParamInfo<ReadCase>& row) { return std::string(row.param.label); });

TEST(KVRead, TransportFailureNamesThePath) {
  ScriptedHttp http;
  http.failNext("connection reset");
  auto stored = kvRead(http, kKVAddr, kToken, "prod/shop");
  ASSERT_FALSE(stored);
  // The path is named without the secret/data/ part of the URL, the way the caller gave it.
  EXPECT_EQ(stored.error().message(), "reading prod/shop: connection reset");
}

// ---- check-and-set and merged writes ------------------------------------------

TEST(KVWrite, MergeWritesKeptValuesUnchangedWithTheVersionRead) {
  ScriptedHttp http;
  // The version in this answer is the one kvWrite should return. It also equals cas plus one, so
  // this test alone does not show which of the two was used.
  http.answer(200, R"({"data":{"version":4}})");
  VariableSet set;
  set.emplace("A", Secret("new"));
  set.emplace("M", Secret("<m>"));
  StoredValues kept;
  // A is in both sets, so this old value must not appear in the body.
  kept.emplace("A", StoredValue{.text = true, .value = Secret("old")});
  kept.emplace("B", StoredValue{.text = true, .value = Secret("b\n\"q\"")});
  // The text flag decides the quoting: N is written as the bare number 5432, and as a quoted
  // string its type would change on the server.
  kept.emplace("N", StoredValue{.text = false, .value = Secret("5432")});
  kept.emplace("O", StoredValue{.text = false, .value = Secret(R"({"x":[1,null]})")});
  // The kept values are passed by pointer, so they have to outlive the call.
  auto written = kvWrite(http, kKVAddr, kToken, "prod/shop", set, {.cas = 3, .kept = &kept});
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(*written, 4);
  ASSERT_EQ(http.sent.size(), 1u);
  // Names sorted, the import's value where both have one, the rest as stored.
  EXPECT_EQ(http.sent[0].body.view(),
            R"({"data":{"A":"new","B":"b\n\"q\"","M":"\u003cm\u003e","N":5432,"O":{"x":[1,null]}},)"
            R"("options":{"cas":3}})");
}

TEST(KVWrite, CheckAndSetRefusalSaysThePathChanged) {
  ScriptedHttp http;
  // Both refusals in this test have status 400, so only the server's text can tell a lost
  // check-and-set from any other bad request.
  http.answer(400, R"({"errors":["check-and-set parameter did not match the current version"]})");
  VariableSet set;
  set.emplace("A", Secret("1"));
  // cas 0 with no kept values: the write expects a path without any version, and the refusal means
  // that one has appeared since.
  auto written = kvWrite(http, kKVAddr, kToken, "prod/shop", set, {.cas = 0});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(),
            "writing to prod/shop: it was changed on the server after it was read, so it was left as it is; "
            "run secrets-init again to see the change");
  // Any other refusal is quoted as the server gave it.
  http.answer(400, R"({"errors":["no data provided"]})");
  written = kvWrite(http, kKVAddr, kToken, "prod/shop", set, {.cas = 0});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "writing to prod/shop: HTTP 400: [no data provided]");
}

TEST(KVWrite, VersionWrittenIsTheNextOneWhenTheAnswerDoesNotSay) {
  ScriptedHttp http;
  // An empty 204 carries no version, so the result has to be worked out from the one sent: cas 7
  // gives 8.
  http.answer(204, "");
  VariableSet set;
  set.emplace("A", Secret("1"));
  auto written = kvWrite(http, kKVAddr, kToken, "p", set, {.cas = 7});
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, 8);
}

}  // namespace
}  // namespace keepctl
