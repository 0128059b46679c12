// The secret/ engine check and whole-set writes, against a scripted client.

#include <map>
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
  auto result = kvWrite(http, kKVAddr, kToken, "prod/shop", sampleSet(), {});

  ASSERT_EQ(http.sent.size(), 1u);
  EXPECT_EQ(http.sent[0].method, "POST");
  EXPECT_EQ(http.sent[0].url, kKVAddr + "/v1/secret/data/prod/shop");
  EXPECT_EQ(http.sent[0].header("X-Vault-Token"), "s.operator");
  auto body = nlohmann::json::parse(http.sent[0].body);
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
  set.emplace("LATIN1", Secret("caf\xe9"));
  ASSERT_TRUE(kvWrite(http, kKVAddr, kToken, "p", set, {}));
  auto body = nlohmann::json::parse(http.sent.at(0).body);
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
    EXPECT_EQ(stored.error().message().find("pw-"), std::string::npos) << "a value was quoted";
    return;
  }
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_EQ(stored->version, c.version);
  std::map<std::string, std::string> texts;
  std::map<std::string, std::string> other;
  for (const auto& [name, value] : stored->values) {
    (value.text ? texts : other).emplace(name, std::string(value.value.view()));
  }
  EXPECT_EQ(texts, c.texts);
  EXPECT_EQ(other, c.other);
}

std::string deepValue(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

INSTANTIATE_TEST_SUITE_P(
    Answers, KVReadTest,
    ::testing::Values(
        ReadCase{"stored", 200,
                 R"({"request_id":"r","data":{"data":{"DB_PASSWORD":"pw-1","PORT":5432,"TLS":{"on":true,"v":[1,"x"]},)"
                 R"("NOTHING":null},"metadata":{"version":3,"created_time":"t","deletion_time":"","destroyed":false,)"
                 R"("custom_metadata":null}}})",
                 3, {{"DB_PASSWORD", "pw-1"}},
                 {{"NOTHING", "null"}, {"PORT", "5432"}, {"TLS", R"({"on":true,"v":[1,"x"]})"}}},
        ReadCase{"never_written", 404, R"({"errors":[]})", 0, {}, {}},
        // The current version deleted: its number stays, so check-and-set needs it.
        ReadCase{"deleted", 404,
                 R"({"data":{"data":null,"metadata":{"version":4,"deletion_time":"2025-01-01T00:00:00Z",)"
                 R"("destroyed":false}}})",
                 4, {}, {}},
        ReadCase{"deep_enough", 200, R"({"data":{"data":{"D":)" + deepValue(63) + R"(},"metadata":{"version":1}}})", 1,
                 {}, {{"D", deepValue(63)}}},
        ReadCase{"too_deep", 200, R"({"data":{"data":{"D":)" + deepValue(100000) + R"(},"metadata":{"version":1}}})", 0,
                 {}, {}, "reading prod/shop: a stored value nests deeper than 64 levels"},
        // A version 1 engine answers without metadata: no check-and-set there.
        ReadCase{"no_version", 200, R"({"data":{"data":{"A":"pw-1"}},"lease_duration":2764800})", 0, {}, {},
                 "reading prod/shop: the answer carries no version (is secret/ a KV version 2 engine?)"},
        ReadCase{"denied", 403, R"({"errors":["1 error occurred:\n\t* permission denied\n\n"]})", 0, {}, {},
                 "reading prod/shop: HTTP 403: [1 error occurred:\\x0a\t* permission denied\\x0a\\x0a]"},
        ReadCase{"sealed", 503, R"({"errors":["Vault is sealed"]})", 0, {}, {},
                 "reading prod/shop: HTTP 503: [Vault is sealed]"}),
    [](const ::testing::TestParamInfo<ReadCase>& row) { return std::string(row.param.label); });

TEST(KVRead, TransportFailureNamesThePath) {
  ScriptedHttp http;
  http.failNext("connection reset");
  auto stored = kvRead(http, kKVAddr, kToken, "prod/shop");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().message(), "reading prod/shop: connection reset");
}

// ---- check-and-set and merged writes ------------------------------------------

TEST(KVWrite, MergeWritesKeptValuesUnchangedWithTheVersionRead) {
  ScriptedHttp http;
  http.answer(200, R"({"data":{"version":4}})");
  VariableSet set;
  set.emplace("A", Secret("new"));
  set.emplace("M", Secret("<m>"));
  StoredValues kept;
  kept.emplace("A", StoredValue{.text = true, .value = Secret("old")});
  kept.emplace("B", StoredValue{.text = true, .value = Secret("b\n\"q\"")});
  kept.emplace("N", StoredValue{.text = false, .value = Secret("5432")});
  kept.emplace("O", StoredValue{.text = false, .value = Secret(R"({"x":[1,null]})")});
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
  http.answer(400, R"({"errors":["check-and-set parameter did not match the current version"]})");
  VariableSet set;
  set.emplace("A", Secret("1"));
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
  http.answer(204, "");
  VariableSet set;
  set.emplace("A", Secret("1"));
  auto written = kvWrite(http, kKVAddr, kToken, "p", set, {.cas = 7});
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, 8);
}

}  // namespace
}  // namespace keepctl
