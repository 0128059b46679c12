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

struct MountsCase {
  const char* label;
  long status;
  std::string body;
  bool ok;
};

class CheckKVTest : public ::testing::TestWithParam<MountsCase> {};

TEST_P(CheckKVTest, DecidesFromTheTopLevelName) {
  const MountsCase& c = GetParam();
  ScriptedHttp http;
  http.answer(c.status, c.body);
  auto result = checkKVEnabled(http, kKVAddr, kToken);

  ASSERT_EQ(http.sent.size(), 1u);
  EXPECT_EQ(http.sent[0].method, "GET");
  EXPECT_EQ(http.sent[0].url, kKVAddr + "/v1/sys/mounts");
  EXPECT_EQ(http.sent[0].header("X-Vault-Token"), "s.operator");
  EXPECT_TRUE(http.sent[0].body.empty());

  if (c.ok) {
    EXPECT_TRUE(result) << result.error().message();
  } else if (c.status == 200) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "KV v2 engine not mounted at secret/ — run 'keepctl init' first");
  } else {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "checking mounts: " + apiError(HttpResponse(c.status, c.body)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Listings, CheckKVTest,
    ::testing::Values(
        MountsCase{"top_level", 200, R"({"secret/":{"type":"kv"},"data":{"secret/":{"type":"kv"}}})", true},
        // Only the name counts, not the engine type or version.
        MountsCase{"any_engine_type", 200, R"({"secret/":{"type":"generic","options":null}})", true},
        MountsCase{"only_inside_data", 200, R"({"data":{"secret/":{"type":"kv"}},"sys/":{}})", false},
        MountsCase{"other_mounts", 200, R"({"sys/":{},"secrets/":{},"secret":{}})", false},
        MountsCase{"not_an_object", 200, R"(["secret/"])", false},
        MountsCase{"not_json", 200, "secret/", false},
        MountsCase{"empty_body", 200, "", false},
        MountsCase{"denied", 403, R"({"errors":["permission denied"]})", false},
        MountsCase{"sealed", 503, R"({"errors":["Vault is sealed"]})", false},
        MountsCase{"no_body", 500, "", false}),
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
