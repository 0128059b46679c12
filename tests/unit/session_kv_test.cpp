// The secret/ engine check and whole-set writes, against a scripted client.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "session/kv.hpp"
#include "server/api.hpp"
#include "server_support.hpp"

namespace keepctl {
namespace {

using testing::ScriptedHttp;

const std::string kKVAddr = "http://127.0.0.1:8200";
const Secret kToken("s.operator");

const std::string kNotMounted = "KV v2 engine not mounted at secret/ — run 'keepctl init' first";

// The refusal of a secret/ that is not version 2, for the type and version shown.
std::string notVersion2(std::string_view type, std::string_view version) {
  return "secret/ is not a KV version 2 engine (type " + std::string(type) + ", options.version " +
         std::string(version) +
         "): writes to secret/data/... would be stored under literal keys. Upgrade it with 'bao secrets "
         "enable-versioning secret/', or move it to a fresh path ('bao secrets move secret/ secret-v1/') and "
         "enable version 2 at secret/ ('bao secrets enable -path=secret -version=2 kv')";
}

struct MountsCase {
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

  ASSERT_EQ(http.sent.size(), 1u);
  EXPECT_EQ(http.sent[0].method, "GET");
  EXPECT_EQ(http.sent[0].url, kKVAddr + "/v1/sys/mounts");
  EXPECT_EQ(http.sent[0].header("X-Vault-Token"), "s.operator");
  EXPECT_TRUE(http.sent[0].body.empty());

  if (c.message.empty()) {
    EXPECT_TRUE(result) << result.error().message();
  } else {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(),
              c.message == "HTTP" ? "checking mounts: " + apiError(HttpResponse(c.status, c.body)) : c.message);
  }
}

// The listing as OpenBao sends it: the table at the top level and under data.
std::string listing(std::string_view secret) {
  return std::string(R"({"secret/":)") + std::string(secret) + R"(,"data":{"secret/":)" + std::string(secret) + "}}";
}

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
        MountsCase{"not_json", 200, "secret/", kNotMounted},
        MountsCase{"empty_body", 200, "", kNotMounted},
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
  ASSERT_NE(result.error().cause(), nullptr);
}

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
  http.answer(c.status, c.status == 204 ? "" : R"({"errors":["no handler for route"]})");
  auto result = kvWrite(http, kKVAddr, kToken, "prod/shop", sampleSet());

  ASSERT_EQ(http.sent.size(), 1u);
  EXPECT_EQ(http.sent[0].method, "POST");
  EXPECT_EQ(http.sent[0].url, kKVAddr + "/v1/secret/data/prod/shop");
  EXPECT_EQ(http.sent[0].header("X-Vault-Token"), "s.operator");
  auto body = nlohmann::json::parse(http.sent[0].body);
  const nlohmann::json expected = {{"data",
                                    {{"DATABASE_URL", "postgres://u:p@db:5432/app?sslmode=disable"},
                                     {"EMPTY", ""},
                                     {"QUOTED", "say \"hi\"\\ \n\t<&>"},
                                     {"UNICODE", "gr\u00fc\u00dfe \u2603"}}}};
  EXPECT_EQ(body, expected);

  if (c.ok) {
    EXPECT_TRUE(result) << result.error().message();
  } else {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(),
              "writing to prod/shop: " + apiError(HttpResponse(c.status, R"({"errors":["no handler for route"]})")));
  }
}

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
  auto result = kvWrite(http, kKVAddr, kToken, "stacks/shop/dev", sampleSet());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "writing to stacks/shop/dev: connection reset");
  ASSERT_NE(result.error().cause(), nullptr);
}

TEST(KVWrite, InvalidUtf8ValueIsReplacedNotRefused) {
  ScriptedHttp http;
  http.answer(200, "{}");
  VariableSet set;
  set.emplace("LATIN1", Secret("caf\xe9"));
  ASSERT_TRUE(kvWrite(http, kKVAddr, kToken, "p", set));
  auto body = nlohmann::json::parse(http.sent.at(0).body);
  EXPECT_EQ(body["data"]["LATIN1"], "caf\xef\xbf\xbd");
}

}  // namespace
}  // namespace keepctl
