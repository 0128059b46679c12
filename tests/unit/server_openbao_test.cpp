// The OpenBao client: what each endpoint function sends, and how the answers
// are decoded.

#include <array>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/openbao.hpp"
#include "server_support.hpp"

namespace keepctl {
namespace {

using testing::kServerAddr;
using testing::ScriptedHttp;
using namespace std::chrono_literals;

// Drives the OpenBao client against a scripted HTTP layer and checks both directions: the requests
// that leave and the values made of the answers. Rows of RequestCase feed one parameterised test,
// each pairing a call with the method, path and body it must produce. The OpenBaoClient tests that
// exchange messages queue their answers on a ScriptedHttp first, in the order the calls will take
// them. The OpenBaoAnswers tests hand a body or an HttpResponse straight to the decoders. A
// transport failure comes back as an error, while a status such as 403 comes back as a value that
// carries it.
struct RequestCase {
  const char* name;
  // The client is passed in, not captured, so the test decides the address, token and bound for
  // the row.
  std::function<void(const OpenBao&)> call;
  std::string method;
  std::string path;  // after the address
  std::string body;  // empty: no body
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RequestCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const RequestCase& c, std::ostream* out) { *out << c.name; }

// Holds no state; it ties the TEST_P below to the table that instantiates it, and the name must
// match in both.
class EndpointRequestTest : public ::testing::TestWithParam<RequestCase> {};

// Every request: the method, the address plus the path, the JSON content
// type, the token and the caller's bound; nothing else.
TEST_P(EndpointRequestTest, SendsOneRequestThroughTheLayer) {
  const RequestCase& c = GetParam();
  ScriptedHttp http;
  // One empty 204 serves every row, so the functions that decode a body also run here without one.
  // Their results are dropped; only the request counts.
  http.answer(204, "");
  // An odd bound such as 1234 ms shows that the caller's value was passed on and not a default.
  c.call(OpenBao{.http = http, .addr = kServerAddr, .token = "s.tok", .timeout = 1234ms});
  // Fatal on purpose: the next line indexes the first request. Exactly one also rules out a hidden
  // second request.
  ASSERT_EQ(http.sent.size(), 1u);
  const auto& sent = http.sent[0];
  EXPECT_EQ(sent.method, c.method);
  EXPECT_EQ(sent.url, std::string(kServerAddr) + c.path);
  // A row's empty string matches an empty body.
  EXPECT_EQ(sent.body.view(), c.body);
  // Expected on the GET and DELETE rows too, which send no body.
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  EXPECT_EQ(sent.token(), "s.tok");
  EXPECT_EQ(sent.timeout, 1234ms);
}

// Bodies are compared byte for byte, so the order of keys and the lack of spaces are part of the
// expectation. Values with a quote in them, such as abc"1, must arrive escaped as JSON. Group ids
// and names are one path segment, so "a b/c" becomes a%20b%2Fc and "../x" becomes ..%2Fx, while a
// KV path such as app/dev keeps its slash. The lambda at the end makes the row names into test
// names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Endpoints, EndpointRequestTest,
    ::testing::Values(
        RequestCase{"Health", [](const OpenBao& b) { (void)readHealth(b); }, "GET", "/v1/sys/health", ""},
        RequestCase{"SealStatus", [](const OpenBao& b) { (void)readSealStatus(b); }, "GET", "/v1/sys/seal-status", ""},
        RequestCase{"InitStatus", [](const OpenBao& b) { (void)readInitStatus(b); }, "GET", "/v1/sys/init", ""},
        RequestCase{"Init", [](const OpenBao& b) { (void)initialize(b, 5, 3); }, "POST", "/v1/sys/init",
                    R"({"recovery_shares":5,"recovery_threshold":3})"},
        RequestCase{"GenerateRootStatus", [](const OpenBao& b) { (void)readGenerateRootStatus(b); }, "GET",
                    "/v1/sys/generate-root/attempt", ""},
        RequestCase{"GenerateRootStart", [](const OpenBao& b) { (void)startGenerateRoot(b, Secret("abc\"1")); }, "PUT",
                    "/v1/sys/generate-root/attempt", R"({"otp":"abc\"1"})"},
        RequestCase{"GenerateRootUpdate", [](const OpenBao& b) { (void)updateGenerateRoot(b, Secret("k+/="), "n-1"); },
                    "PUT", "/v1/sys/generate-root/update", R"({"key":"k+/=","nonce":"n-1"})"},
        RequestCase{"GenerateRootCancel", [](const OpenBao& b) { (void)cancelGenerateRoot(b); }, "DELETE",
                    "/v1/sys/generate-root/attempt", ""},
        RequestCase{"SecretMounts", [](const OpenBao& b) { (void)listSecretMounts(b); }, "GET", "/v1/sys/mounts", ""},
        RequestCase{"AuthMounts", [](const OpenBao& b) { (void)listAuthMounts(b); }, "GET", "/v1/sys/auth", ""},
        RequestCase{"EnableKV", [](const OpenBao& b) { (void)enableKVMount(b); }, "POST", "/v1/sys/mounts/secret",
                    R"({"type":"kv","options":{"version":"2"}})"},
        RequestCase{"EnableOIDC", [](const OpenBao& b) { (void)enableOIDCAuth(b); }, "POST", "/v1/sys/auth/oidc",
                    R"({"type":"oidc"})"},
        RequestCase{"Policy", [](const OpenBao& b) { (void)writePolicy(b, "admin", R"({"policy":"p"})"); }, "PUT",
                    "/v1/sys/policies/acl/admin", R"({"policy":"p"})"},
        RequestCase{"LookupSelf", [](const OpenBao& b) { (void)lookupSelf(b); }, "GET", "/v1/auth/token/lookup-self",
                    ""},
        RequestCase{"CreateRoot", [](const OpenBao& b) { (void)createRootToken(b); }, "POST", "/v1/auth/token/create",
                    R"({"policies":["root"],"no_parent":true,"display_name":"root"})"},
        RequestCase{"Revoke", [](const OpenBao& b) { (void)revokeToken(b, Secret("s.\"old")); }, "POST",
                    "/v1/auth/token/revoke", R"({"token":"s.\"old"})"},
        RequestCase{"RevokeSelf", [](const OpenBao& b) { (void)revokeSelf(b); }, "POST", "/v1/auth/token/revoke-self",
                    ""},
        RequestCase{"ReadOIDCConfig", [](const OpenBao& b) { (void)readOIDCConfig(b); }, "GET", "/v1/auth/oidc/config",
                    ""},
        RequestCase{"WriteOIDCConfig", [](const OpenBao& b) { (void)writeOIDCConfig(b, Secret(R"({"a":1})")); }, "POST",
                    "/v1/auth/oidc/config", R"({"a":1})"},
        RequestCase{"OIDCRole", [](const OpenBao& b) { (void)writeOIDCRole(b, "default", "{}"); }, "POST",
                    "/v1/auth/oidc/role/default", "{}"},
        RequestCase{"ListGroups", [](const OpenBao& b) { (void)listGroupIDs(b); }, "GET",
                    "/v1/identity/group/id?list=true", ""},
        RequestCase{"GroupByIDEscaped", [](const OpenBao& b) { (void)readGroupByID(b, "../x"); }, "GET",
                    "/v1/identity/group/id/..%2Fx", ""},
        RequestCase{"GroupByNameEscaped", [](const OpenBao& b) { (void)readGroupByName(b, "a b/c"); }, "GET",
                    "/v1/identity/group/name/a%20b%2Fc", ""},
        RequestCase{"LookupGroupByAlias", [](const OpenBao& b) { (void)lookupGroupByAlias(b, "Ops", "acc"); }, "POST",
                    "/v1/identity/lookup/group", R"({"alias_mount_accessor":"acc","alias_name":"Ops"})"},
        RequestCase{"CreateGroup", [](const OpenBao& b) { (void)createExternalGroup(b, "ops", {"admin"}); }, "POST",
                    "/v1/identity/group", R"({"name":"ops","policies":["admin"],"type":"external"})"},
        RequestCase{"DeleteGroup", [](const OpenBao& b) { (void)deleteGroup(b, "g/1"); }, "DELETE",
                    "/v1/identity/group/id/g%2F1", ""},
        RequestCase{"CreateAlias", [](const OpenBao& b) { (void)createGroupAlias(b, "ops", "auth_oidc_1", "g-1"); },
                    "POST", "/v1/identity/group-alias",
                    R"({"canonical_id":"g-1","mount_accessor":"auth_oidc_1","name":"ops"})"},
        RequestCase{"DeleteAlias", [](const OpenBao& b) { (void)deleteGroupAlias(b, "a-1"); }, "DELETE",
                    "/v1/identity/group-alias/id/a-1", ""},
        RequestCase{"KVWrite", [](const OpenBao& b) { (void)writeKVData(b, "app/dev", R"({"data":{}})"); }, "POST",
                    "/v1/secret/data/app/dev", R"({"data":{}})"},
        RequestCase{"KVMetadataDelete", [](const OpenBao& b) { (void)deleteKVMetadata(b, "examples/x"); }, "DELETE",
                    "/v1/secret/metadata/examples/x", ""},
        RequestCase{"KVConfig", [](const OpenBao& b) { (void)readKVConfig(b); }, "GET", "/v1/secret/config", ""}),
    [](const ::testing::TestParamInfo<RequestCase>& p) { return std::string(p.param.name); });

TEST(OpenBaoClient, NoTokenSendsNoTokenHeaderAndTransportErrorsPassUnchanged) {
  ScriptedHttp http;
  http.failNext("Couldn't connect to server");
  // Token and timeout are left out, so the defaults of OpenBao apply; the last two checks depend
  // on that.
  auto health = readHealth({.http = http, .addr = kServerAddr});
  ASSERT_FALSE(health);
  EXPECT_EQ(health.error().message(), "Couldn't connect to server");
  // The request is recorded although the exchange failed. nullopt means that the header is absent,
  // which is not the same as a header with an empty value.
  EXPECT_EQ(http.sent[0].token(), std::nullopt);
  EXPECT_EQ(http.sent[0].timeout, kDefaultRequestTimeout);
}

TEST(OpenBaoClient, ErrorTextOnlyForStatusesOtherThan200) {
  ScriptedHttp http;
  // Answers are taken in order: the first lookupSelf gets the 403, the second the 200.
  http.answer(403, R"({"errors":["permission denied"]})");
  http.answer(200, R"({"data":{"ttl":60,"policies":["default",7,"admin"],"id":"s.tok"}})");
  const OpenBao bao{.http = http, .addr = kServerAddr, .token = "s.tok"};
  auto refused = lookupSelf(bao);
  // True although the server refused: the outer result fails only when there is no usable
  // exchange, so callers must look at status as well.
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  // The texts in the errors list are put in brackets after the status.
  EXPECT_EQ(refused->error, "HTTP 403: [permission denied]");
  auto accepted = lookupSelf(bao);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->error, "");
  EXPECT_EQ(accepted->lookup.ttl, 60);
  // The 7 between the two names is no text and is skipped; it does not spoil the rest of the list.
  EXPECT_THAT(accepted->lookup.policies, ::testing::ElementsAre("default", "admin"));
}

// The answer to initialize has two layers: keys is empty unless the status is 200, and when
// present it is itself a result that can hold a decoding failure. Both must be tested before the
// root token is read.
TEST(OpenBaoClient, InitDecodesOnlyA200AndQuotesTheExcerptOtherwise) {
  ScriptedHttp http;
  // Longer than the excerpt may be, so the check below sees the body cut to exactly
  // kErrorBodyBytes characters.
  http.answer(400, std::string(5000, 'x'));
  http.answer(200, R"({"recovery_keys_base64":["k1"],"root_token":"s.root"})");
  const OpenBao bao{.http = http, .addr = kServerAddr};
  auto refused = initialize(bao, 5, 3);
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->keys);
  EXPECT_EQ(refused->excerpt, std::string(kErrorBodyBytes, 'x'));
  auto done = initialize(bao, 5, 3);
  // The three conditions go from the outside in, as each dereference needs the one before it: an
  // exchange, keys present, keys decoded.
  ASSERT_TRUE(done && done->keys && *done->keys);
  EXPECT_EQ((*done->keys)->rootToken.view(), "s.root");
  EXPECT_EQ(done->excerpt, "");
}

// Five answers for five calls on one ScriptedHttp, matched by order alone: read by id, create,
// list, read by name, look up by alias. Moving or adding a call means moving its answer too.
TEST(OpenBaoClient, GroupReadsAndCreates) {
  ScriptedHttp http;
  http.answer(200, R"({"data":{"id":"g-1","name":"ops","type":"external","policies":["admin"],
                      "alias":{"id":"a-1","name":"Ops"}}})");
  http.answer(204, "");
  // Of these three keys only g-1 survives: the empty id and the number are dropped.
  http.answer(200, R"({"data":{"keys":["g-1","",3]}})");
  // Found by name or alias: the answer's own id is the group's.
  http.answer(200, R"({"data":{"id":"g-2","name":"Devs","type":"external","alias":{"mount_accessor":"acc"}}})");
  http.answer(204, "");
  const OpenBao bao{.http = http, .addr = kServerAddr, .token = "t"};
  auto read = readGroupByID(bao, "g-1");
  ASSERT_TRUE(read && read->external);
  EXPECT_EQ(read->id, "g-1");
  EXPECT_EQ(read->external->aliasName, "Ops");
  auto updated = createExternalGroup(bao, "ops", {"admin"});
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->status, 204);
  // A 204 has no body to take an id from, so success does not promise one; a caller has to check
  // for the empty string.
  EXPECT_EQ(updated->id, "");
  auto listed = listGroupIDs(bao);
  ASSERT_TRUE(listed);
  EXPECT_THAT(listed->ids, ::testing::ElementsAre("g-1"));
  auto named = readGroupByName(bao, "devs");
  ASSERT_TRUE(named && named->external);
  // The request named the group "devs"; the id can only have come from the answer's data.
  EXPECT_EQ(named->external->id, "g-2");
  EXPECT_EQ(named->external->aliasMountAccessor, "acc");
  auto nobody = lookupGroupByAlias(bao, "x", "acc");
  // Finding no group is an ordinary outcome: the lookup succeeds with status 204 and leaves
  // external empty.
  ASSERT_TRUE(nobody);
  EXPECT_EQ(nobody->status, 204);
  EXPECT_FALSE(nobody->external);
}

TEST(OpenBaoAnswers, SealStatus) {
  // A full answer without the share count n, so every member but shares has a value to check.
  SealStatus seal = decodeSealStatus(
      R"({"sealed":false,"initialized":true,"recovery_seal":true,"version":"2.5.1","cluster_name":"c","type":"static"})");
  EXPECT_TRUE(seal.initialized);
  EXPECT_FALSE(seal.sealed);
  EXPECT_TRUE(seal.recoverySeal);
  EXPECT_EQ(seal.version, "2.5.1");
  EXPECT_EQ(seal.clusterName, "c");
  EXPECT_EQ(seal.type, "static");
  // No n in the answer leaves shares empty, which is kept apart from a count of 0 two lines
  // further on.
  EXPECT_FALSE(seal.shares);
  EXPECT_EQ(decodeSealStatus(R"({"recovery_seal":true,"n":5,"t":3})").shares, 5);
  EXPECT_EQ(decodeSealStatus(R"({"recovery_seal":true,"n":0,"t":0})").shares, 0);
  // A count given as text is not converted; it is treated as if it were missing.
  EXPECT_FALSE(decodeSealStatus(R"({"recovery_seal":true,"n":"5"})").shares);
  // Members of the wrong type are not coerced: "yes" and 1 do not become true, and the number 2
  // does not become a version text.
  SealStatus odd = decodeSealStatus(R"({"sealed":"yes","recovery_seal":1,"version":2})");
  EXPECT_FALSE(odd.sealed);
  EXPECT_FALSE(odd.recoverySeal);
  EXPECT_EQ(odd.version, "");
  // A body that is no JSON gives the default values and no error, so the result alone does not
  // tell it from a server that says false.
  EXPECT_FALSE(decodeSealStatus("<html>").initialized);
}

// Only the JSON value true under initialized counts. Text, a bare array and an empty body all read
// as false, so a false here may also mean an unreadable answer.
TEST(OpenBaoAnswers, InitStatus) {
  EXPECT_TRUE(decodeInitialized(R"({"initialized":true})"));
  EXPECT_FALSE(decodeInitialized(R"({"initialized":"true"})"));
  EXPECT_FALSE(decodeInitialized("[true]"));
  EXPECT_FALSE(decodeInitialized(""));
}

TEST(OpenBaoAnswers, MountTables) {
  // OpenBao lists the table both at the top level and under data.
  MountTable both = decodeMountTable(
      HttpResponse(200,
                   R"({"secret/":{"type":"kv"},"data":{"oidc/":{"type":"oidc","accessor":"auth_oidc_1"},"x/":7}})"));
  // The two places are used differently: entries come from data alone, hence two of them, while
  // the secret/ at the top level only sets listsSecret.
  EXPECT_TRUE(both.readable);
  EXPECT_TRUE(both.listsSecret);
  ASSERT_EQ(both.entries.size(), 2u);
  EXPECT_EQ(both.entries.at("oidc/").accessor, "auth_oidc_1");
  // The entry whose value is 7 stays in the table with an empty type, so its path is still seen as
  // taken.
  EXPECT_EQ(both.entries.at("x/").type, "");
  EXPECT_EQ(oidcAccessorOf(both).value(), "auth_oidc_1");

  MountTable onlyData = decodeMountTable(HttpResponse(200, R"({"data":{"secret/":{"type":"kv"}}})"));
  EXPECT_FALSE(onlyData.listsSecret);  // only the top level counts
  // The table under data was read but has no oidc/ in it, which gets a different message from a
  // table that could not be read.
  EXPECT_EQ(oidcAccessorOf(onlyData).error().message(), "OIDC auth method not found");

  // The text contains the path looked for, but it is not JSON, so it must not pass as a listing.
  MountTable text = decodeMountTable(HttpResponse(200, "secret/"));
  EXPECT_FALSE(text.readable);
  EXPECT_TRUE(text.entries.empty());
  // A top-level oidc/ without data is not enough: the accessor is looked up among the entries
  // under data, and here that part is missing.
  EXPECT_EQ(oidcAccessorOf(decodeMountTable(HttpResponse(200, R"({"oidc/":{"type":"oidc"}})"))).error().message(),
            "could not read OIDC mount accessor");
}

// options.version as the listing gives it: text, or nothing for version 1.
TEST(OpenBaoAnswers, MountTableVersions) {
  // Only a version given as text is taken over, so "2" stays "2" while the number 2 becomes an
  // empty text. Odd options do not remove the mount from the table.
  MountTable table = decodeMountTable(HttpResponse(200, R"({"data":{
      "v2/":{"type":"kv","options":{"version":"2"}},
      "v1/":{"type":"kv","options":{"version":"1"}},
      "null/":{"type":"kv","options":null},
      "empty/":{"type":"kv","options":{}},
      "number/":{"type":"kv","options":{"version":2}},
      "list/":{"type":"kv","options":["version"]},
      "scalar/":"kv"}})"));
  const std::map<std::string, std::string> expected = {{"v2/", "2"},    {"v1/", "1"},  {"null/", ""},  {"empty/", ""},
                                                       {"number/", ""}, {"list/", ""}, {"scalar/", ""}};
  // Checked first and fatally, so a dropped or extra mount is reported here and not as an
  // exception from at() below.
  ASSERT_EQ(table.entries.size(), expected.size());
  for (const auto& [path, version] : expected) EXPECT_EQ(table.entries.at(path).version, version) << path;
}

// A ttl of 0 is both a real value and the fallback. The fraction 1.5 is not cut down to 1, and a
// ttl outside data is ignored, so a caller cannot tell these cases apart by ttl alone.
TEST(OpenBaoAnswers, TokenLookupTTL) {
  EXPECT_EQ(decodeTokenLookup(R"({"data":{"ttl":0,"policies":["root"]}})").ttl, 0);
  EXPECT_EQ(decodeTokenLookup(R"({"data":{"ttl":1.5}})").ttl, 0);
  EXPECT_EQ(decodeTokenLookup(R"({"ttl":60})").ttl, 0);
  EXPECT_EQ(decodeTokenLookup("nope").ttl, 0);
}

TEST(OpenBaoAnswers, OIDCSettings) {
  auto settings = decodeOIDCSettings(
      R"({"data":{"oidc_discovery_url":"https://id.example","oidc_client_id":"c","default_role":"default"}})");
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->discoveryURL, "https://id.example");
  EXPECT_EQ(settings->clientID, "c");
  EXPECT_EQ(settings->defaultRole, "default");
  // Unlike the seal and token decoders, this one reports a body it cannot use, with separate
  // messages for broken JSON and for JSON that is not an object.
  EXPECT_EQ(decodeOIDCSettings("{").error().message(), "invalid JSON");
  EXPECT_EQ(decodeOIDCSettings("[]").error().message(), "not a JSON object");
  // Data of the wrong type is still a success, with the settings left empty.
  auto empty = decodeOIDCSettings(R"({"data":"x"})");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->clientID, "");
}

TEST(OpenBaoAnswers, StoredOIDCConfigIsEverySettingButStatusSecretAndNulls) {
  auto stored = storedOIDCConfig(
      R"({"request_id":"r","data":{"status":"valid","oidc_discovery_url":"https://id.example",)"
      R"("oidc_client_secret":"never","bound_issuer":"","jwks_url":null,"jwt_supported_algs":["RS256"],)"
      R"("provider_config":{"provider":"azure","nested":{"a":[1,{"b":"\u00e9\"x"}]}},"namespace_in_state":true}})");
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_EQ(*stored, R"("bound_issuer":"","jwt_supported_algs":["RS256"],"namespace_in_state":true,)"
                     R"("oidc_discovery_url":"https://id.example",)"
                     R"("provider_config":{"nested":{"a":[1,{"b":"é\"x"}]},"provider":"azure"})");
  // The "?" would show up on an error, so this proves a success with nothing left to store.
  EXPECT_EQ(storedOIDCConfig(R"({"data":{"status":"valid"}})").value_or("?"), "");

  // A body that must not be accepted, with the exact message it must give.
  struct Refused {
    std::string body;
    const char* message;
  };
  // Deep enough to overflow any reader that recursed once per level.
  const std::string deep =
      std::string(R"({"data":{"provider_config":)") + std::string(100'000, '[') + std::string(100'000, ']') + "}}";
  // Puts kMaxOIDCConfigDepth objects inside the setting p, the smallest depth that is refused. The
  // objects around p are not counted; the final two braces close them.
  std::string justTooDeep = R"({"data":{"p":)";
  for (int i = 0; i < kMaxOIDCConfigDepth; ++i) justTooDeep += R"({"k":)";
  justTooDeep += "1" + std::string(kMaxOIDCConfigDepth, '}') + "}}";
  for (const Refused& c :
       {Refused{"{", "invalid JSON"}, Refused{"[]", "not a JSON object"},
        Refused{R"({"data":"x"})", "no settings under data"}, Refused{R"({"errors":[]})", "no settings under data"},
        Refused{deep, "a setting nested deeper than 32 levels"},
        Refused{justTooDeep, "a setting nested deeper than 32 levels"}}) {
    auto refused = storedOIDCConfig(c.body);
    // Only the start of the body is printed, as the deep one holds 200,000 brackets.
    ASSERT_FALSE(refused) << c.body.substr(0, 80);
    EXPECT_EQ(refused.error().message(), c.message);
  }
  // One level less is written back whole.
  std::string deepest = R"({"data":{"p":)";
  // Starts at 1, so it opens one object fewer than the refused text; the closing braces must be
  // reduced by the same one.
  for (int i = 1; i < kMaxOIDCConfigDepth; ++i) deepest += R"({"k":)";
  deepest += "1" + std::string(kMaxOIDCConfigDepth - 1, '}') + "}}";
  EXPECT_TRUE(storedOIDCConfig(deepest));
}

// Only a configuration with a discovery URL counts: a refused config write
// leaves the mount, and a read of it answers 404 until one is accepted.
TEST(OpenBaoClient, OIDCConfiguredOnlyWithADiscoveryURL) {
  using Scripted = std::pair<long, std::string>;
  struct Case {
    const char* name;
    std::optional<Scripted> answer;  // nullopt: no answer
    bool configured;
  };
  // The discovery URL has to be non-empty, under data and in a 200. A jwks_url does not stand in
  // for it, and neither does a discovery URL at the top level.
  const Case cases[] = {
      {"configured", Scripted{200, R"({"data":{"oidc_discovery_url":"https://id.example"}})"}, true},
      {"nothing written", Scripted{404, R"({"errors":[]})"}, false},
      {"no handler", Scripted{404, R"({"errors":["no handler for route"]})"}, false},
      {"empty discovery URL", Scripted{200, R"({"data":{"oidc_discovery_url":"","jwks_url":"https://id.example"}})"},
       false},
      {"not JSON", Scripted{200, "<html>"}, false},
      {"no data", Scripted{200, R"({"oidc_discovery_url":"https://id.example"})"}, false},
      {"denied", Scripted{403, R"({"errors":["permission denied"]})"}, false},
      {"lost", std::nullopt, false},
  };
  for (const Case& c : cases) {
    ScriptedHttp http;
    // The lost row queues nothing, so the read finds no answer waiting.
    if (c.answer) http.answer(c.answer->first, c.answer->second);
    // The whole result goes in, failures included, and each of them counts as not configured. The
    // answer false therefore does not say whether the server refused or had nothing.
    EXPECT_EQ(oidcConfigured(readOIDCConfig({.http = http, .addr = kServerAddr, .token = "t"})), c.configured)
        << c.name;
  }
}

// Only the server's refusal for oidc/ itself means the method is there; the
// same words about a mount below it, or any other 400, are a refusal.
TEST(OpenBaoClient, EnablingOIDCKnowsAnExistingMountByItsPathOnly) {
  struct Case {
    const char* name;
    long status;
    std::string body;
    bool alreadyMounted;
  };
  // Three things must hold together: status 400, an errors list in JSON, and one entry that names
  // oidc/ itself. The list is searched past other entries, even a number, and the same words under
  // a 403 do not count.
  const Case cases[] = {
      {"oidc in use", 400, R"({"errors":["path is already in use at oidc/"]})", true},
      {"among others", 400, R"({"errors":["x",7,"path is already in use at oidc/"]})", true},
      {"a mount below", 400, R"({"errors":["path is already in use at oidc/sub/"]})", false},
      {"another refusal", 400, R"({"errors":["plugin not found in the catalog: oidc"]})", false},
      {"not JSON", 400, "path is already in use at oidc/", false},
      {"errors not a list", 400, R"({"errors":"path is already in use at oidc/"})", false},
      {"enabled", 204, "", false},
      {"denied", 403, R"({"errors":["path is already in use at oidc/"]})", false},
  };
  for (const Case& c : cases) {
    ScriptedHttp http;
    http.answer(c.status, c.body);
    auto reply = enableOIDCAuth({.http = http, .addr = kServerAddr, .token = "t"});
    // Refusals are still replies; the caller learns of them from status and alreadyMounted.
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->status, c.status) << c.name;
    EXPECT_EQ(reply->alreadyMounted, c.alreadyMounted) << c.name;
  }
}

TEST(OpenBaoAnswers, OIDCSettingsNameTheProviderConfig) {
  struct Case {
    std::string member;
    bool providerConfig;
    std::string provider;
  };
  // An object with at least one member counts as a provider config, even if its provider is
  // missing or no text, in which case the name is empty. An empty object, null or a list does not
  // count.
  for (const Case& c : {Case{R"({"provider":"gsuite","fetch_groups":true})", true, "gsuite"},
                        Case{R"({"fetch_groups":true})", true, ""}, Case{R"({"provider":7})", true, ""},
                        Case{"{}", false, ""}, Case{"null", false, ""}, Case{R"(["provider"])", false, ""}}) {
    auto settings = decodeOIDCSettings(R"({"data":{"provider_config":)" + c.member + "}}");
    ASSERT_TRUE(settings) << c.member;
    EXPECT_EQ(settings->providerConfig, c.providerConfig) << c.member;
    EXPECT_EQ(settings->provider, c.provider) << c.member;
  }
}

TEST(OpenBaoAnswers, StoredOIDCConfigWithoutTheSettingsAWriteSetsItself) {
  // The input holds status, the three settings to be replaced and two others, so both filters have
  // something to remove.
  auto stored = storedOIDCConfig(
      R"({"data":{"status":"valid","oidc_discovery_url":"https://old.example","oidc_client_id":"old",)"
      R"("default_role":"x","bound_issuer":"https://old.example","provider_config":{"provider":"azure"}}})");
  ASSERT_TRUE(stored);
  // Names the settings a later write supplies itself; left in the stored text, they would appear
  // twice.
  constexpr std::array<std::string_view, 3> kSet = {"oidc_discovery_url", "oidc_client_id", "default_role"};
  EXPECT_EQ(storedOIDCConfigWithout(*stored, kSet),
            R"("bound_issuer":"https://old.example","provider_config":{"provider":"azure"})");
  // Removing the only member leaves an empty text, with no stray comma or brace.
  EXPECT_EQ(storedOIDCConfigWithout(R"("default_role":"x")", kSet), "");
  EXPECT_EQ(storedOIDCConfigWithout("", kSet), "");
  // Text that cannot be read as members also gives an empty result, the same as when nothing is
  // left.
  EXPECT_EQ(storedOIDCConfigWithout(R"("a":)", kSet), "");
}

// Needs only the address, no client and no exchange.
TEST(OpenBaoClient, HealthURLForOperators) {
  EXPECT_EQ(healthURL("http://localhost:8951"), "http://localhost:8951/v1/sys/health");
}

}  // namespace
}  // namespace keepctl
