/*
 * Pins down how a reply of the server becomes one error line or a set of payload members, how JSON
 * numbers are spelled, and what a request carries. The reply tests are tables run through
 * parameterised fixtures; each builds an HttpResponse in place and needs no transport. The request
 * tests call apiRequest on a ScriptedHttp, which gets its answer or failure before the call and
 * keeps what was sent for the checks after it. They share no state, as each makes its own
 * ScriptedHttp.
 */
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server/api.hpp"
#include "server_support.hpp"
#include "util/format.hpp"

namespace keepctl {
namespace {

using testing::ScriptedHttp;

// The name becomes part of the test's name, so it has to be unique and hold only letters, digits
// and underscores.
struct ErrorCase {
  const char* name;
  long status;
  std::string body;
  std::string expected;
};

void PrintTo(const ErrorCase& c, std::ostream* out) { *out << c.name; }

class ApiErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ApiErrorTest, RendersOneMessage) {
  const auto& c = GetParam();
  EXPECT_EQ(apiError(HttpResponse(c.status, c.body)), c.expected);
}

// A JSON error body cut at 4096 bytes no longer parses and is shown as text.
std::string longErrorBody() { return R"({"errors":[")" + std::string(5000, 'e') + R"("]})"; }

// errors is used when it is there, even as an empty list or null, and warnings only without it.
// List items are joined by spaces, so "a b" and "c" read as [a b c]; object keys are sorted. In an
// error a line feed turns into the four characters \x0a, while a tab stays. An empty body gets its
// own wording, but white space alone is trimmed to nothing after the colon. The long body has 5015
// bytes, and the line keeps the first 4096: the 12 of the opening and 4084 letters.
INSTANTIATE_TEST_SUITE_P(
    Bodies, ApiErrorTest,
    ::testing::Values(
        ErrorCase{"PermissionDenied", 403, R"({"errors":["permission denied"]})", "HTTP 403: [permission denied]"},
        ErrorCase{"WarningsOnly", 400, R"({"warnings":["x"]})", "HTTP 400: [x]"},
        ErrorCase{"ErrorsWinOverWarnings", 400, R"({"warnings":["w"],"errors":["e"]})", "HTTP 400: [e]"},
        ErrorCase{"SeveralErrors", 400, R"({"errors":["a b","c"]})", "HTTP 400: [a b c]"},
        ErrorCase{"EmptyList", 404, R"({"errors":[]})", "HTTP 404: []"},
        ErrorCase{"NullErrors", 500, R"({"errors":null})", "HTTP 500: <nil>"},
        ErrorCase{"StringErrors", 500, R"({"errors":"boom"})", "HTTP 500: boom"},
        ErrorCase{"ObjectErrors", 500, R"({"errors":{"b":2,"a":[true,null]}})", "HTTP 500: map[a:[true <nil>] b:2]"},
        ErrorCase{"NumbersAsDoubles", 500, R"({"errors":[1,2.5,1000000,0.00001]})", "HTTP 500: [1 2.5 1e+06 1e-05]"},
        // The server's lines stay inside the one line the error is shown on.
        ErrorCase{"ServerMultiLineMessageOnOneLine", 403,
                  R"({"errors":["1 error occurred:\n\t* permission denied\n\n"]})",
                  "HTTP 403: [1 error occurred:\\x0a\t* permission denied\\x0a\\x0a]"},
        ErrorCase{"ControlsInAnErrorEscaped", 500, R"({"errors":["\u001b[2Jgone\nSetup Complete"]})",
                  "HTTP 500: [\\x1b[2Jgone\\x0aSetup Complete]"},
        ErrorCase{"NeitherMemberUsesText", 400, "  {\"message\":\"no\"}\n", "HTTP 400: {\"message\":\"no\"}"},
        ErrorCase{"JsonArrayIsText", 400, R"(["errors"])", R"(HTTP 400: ["errors"])"},
        ErrorCase{"PlainTextTrimmed", 502, "bad gateway\n", "HTTP 502: bad gateway"},
        ErrorCase{"EmptyBody", 500, "", "HTTP 500 (no response body)"},
        ErrorCase{"WhiteSpaceOnlyBodyIsEmptyText", 503, " \n", "HTTP 503: "},
        ErrorCase{"LongJsonCutAndShownAsText", 400, longErrorBody(), "HTTP 400: " + longErrorBody().substr(0, 4096)}),
    [](const ::testing::TestParamInfo<ErrorCase>& p) { return std::string(p.param.name); });

struct EnvelopeCase {
  const char* name;
  std::string body;
  JsonMembers expected;
};

void PrintTo(const EnvelopeCase& c, std::ostream* out) { *out << c.name; }

class EnvelopeTest : public ::testing::TestWithParam<EnvelopeCase> {};

TEST_P(EnvelopeTest, PicksPayload) {
  EXPECT_EQ(extractDataEnvelope(HttpResponse(200, GetParam().body)), GetParam().expected);
}

using nlohmann::json;

// data replaces the top level only if it is an object with members; request_id beside it is then
// dropped. With an empty, null or array data all top-level members come back, data among them. A
// body that is no JSON object gives an empty set of members.
INSTANTIATE_TEST_SUITE_P(
    Bodies, EnvelopeTest,
    ::testing::Values(
        EnvelopeCase{"DataObject",
                     R"({"request_id":"r","data":{"ttl":60,"policies":["root"]}})",
                     {{"ttl", json(60)}, {"policies", json::array({"root"})}}},
        EnvelopeCase{"EmptyDataGivesTopLevel",
                     R"({"data":{},"secret/":{"type":"kv"}})",
                     {{"data", json::object()}, {"secret/", json{{"type", "kv"}}}}},
        EnvelopeCase{"NullDataGivesTopLevel", R"({"data":null,"a":1})", {{"data", json(nullptr)}, {"a", json(1)}}},
        EnvelopeCase{"ArrayDataGivesTopLevel", R"({"data":[1]})", {{"data", json::array({1})}}},
        EnvelopeCase{"NoData", R"({"initialized":true})", {{"initialized", json(true)}}},
        EnvelopeCase{"NotJson", "<html>", {}}, EnvelopeCase{"JsonButNotObject", "[1,2]", {}},
        EnvelopeCase{"Empty", "", {}}),
    [](const ::testing::TestParamInfo<EnvelopeCase>& p) { return std::string(p.param.name); });

TEST(FormatJsonValue, NumbersPrintShortestWithExponentOutsideRange) {
  struct Case {
    const char* json;
    const char* expected;
  };
  // The exponent form starts below 0.0001 and at a million: 123456 is plain, 1234567 is not. The
  // exponent has a sign and at least two digits. The value of 20 digits is printed as a double,
  // with 17 digits, so its end is lost.
  for (const Case& c : std::initializer_list<Case>{{"0", "0"},
                                                   {"-3", "-3"},
                                                   {"123456", "123456"},
                                                   {"1234567", "1.234567e+06"},
                                                   {"0.0001", "0.0001"},
                                                   {"0.000012", "1.2e-05"},
                                                   {"1e100", "1e+100"},
                                                   {"12345678901234567890", "1.2345678901234567e+19"},
                                                   {"0.1", "0.1"},
                                                   {"-2.5e-7", "-2.5e-07"},
                                                   {"100.25", "100.25"}}) {
    EXPECT_EQ(formatJsonValue(json::parse(c.json)), c.expected) << c.json;
  }
  // Not spelled by JSON, but a value built in code can hold it.
  EXPECT_EQ(formatJsonValue(json(std::numeric_limits<double>::infinity())), "+Inf");
  EXPECT_EQ(formatJsonValue(json(-std::numeric_limits<double>::infinity())), "-Inf");
}

TEST(ApiRequest, SetsContentTypeAlwaysAndTokenOnlyWhenGiven) {
  struct Case {
    const char* method;
    const char* token;
    const char* body;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"GET", "", ""}, {"GET", "s.tok", ""}, {"POST", "s.tok", "{\"a\":1}"}, {"DELETE", "", ""}}) {
    // A new transport for each case, so sent holds just this request.
    ScriptedHttp http;
    http.answer(204, "");
    auto response = apiRequest(http, c.method, "http://127.0.0.1:8200/v1/sys/mounts", c.token, c.body);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 204);
    ASSERT_EQ(http.sent.size(), 1u);
    const auto& sent = http.sent[0];
    EXPECT_EQ(sent.method, c.method);
    EXPECT_EQ(sent.url, "http://127.0.0.1:8200/v1/sys/mounts");
    EXPECT_EQ(sent.body, c.body);
    EXPECT_EQ(sent.timeout, kDefaultRequestTimeout) << "every request through the layer is bounded";
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    // An empty token means that no token header is sent at all; the exact header counts would
    // catch one sent with an empty value or a further header.
    if (*c.token != '\0') {
      EXPECT_EQ(sent.header("X-Vault-Token"), c.token);
      EXPECT_EQ(sent.headers.size(), 2u);
    } else {
      EXPECT_EQ(sent.headers.size(), 1u);
    }
  }
}

TEST(ApiRequest, CarriesTheTimeBoundItIsGiven) {
  ScriptedHttp http;
  http.answer(200, "{}");
  ASSERT_TRUE(apiRequest(http, "GET", "http://127.0.0.1:8200/v1/sys/init", "", "", std::chrono::seconds(60)));
  ASSERT_EQ(http.sent.size(), 1u);
  // The bound given as the last argument reaches the transport in place of the default.
  EXPECT_EQ(http.sent[0].timeout, std::chrono::seconds(60));
}

TEST(ApiRequest, PassesTransportErrorUnchanged) {
  ScriptedHttp http;
  // The transport's text already names the method and the URL, so apiRequest must hand it on
  // without adding a prefix.
  http.failNext("GET http://127.0.0.1:1/v1/sys/health: Couldn't connect to server");
  auto response = apiRequest(http, "GET", "http://127.0.0.1:1/v1/sys/health", "", "");
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().message(), "GET http://127.0.0.1:1/v1/sys/health: Couldn't connect to server");
}

}  // namespace
}  // namespace keepctl
