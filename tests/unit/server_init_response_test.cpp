// Decoding the initialization answer: the real server's shape, the older key
// name, and answers that leave out the counts; then what init requires of it.

#include <gtest/gtest.h>

#include "server/init_response.hpp"

namespace keepctl {
namespace {

std::vector<std::string> keysOf(const InitResponse& r) {
  std::vector<std::string> keys;
  for (const auto& key : r.recoveryKeysB64) keys.emplace_back(key.view());
  return keys;
}

struct DecodeCase {
  const char* label;
  const char* body;
  std::vector<std::string> keys;
  int threshold;
  const char* token;
};

class DecodeInitResponse : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeInitResponse, ReadsKeysCountsAndToken) {
  const auto& c = GetParam();
  auto decoded = decodeInitResponse(c.body);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  EXPECT_EQ(keysOf(*decoded), c.keys);
  EXPECT_EQ(decoded->recoveryThreshold, c.threshold);
  EXPECT_EQ(decoded->rootToken.view(), c.token);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, DecodeInitResponse,
    ::testing::Values(
        // What OpenBao 2.5 sends for a static seal: hex and base64 lists, no counts.
        DecodeCase{"RealServer",
                   R"({"keys":[],"keys_base64":[],"recovery_keys":["0a0b","0c0d"],)"
                   R"("recovery_keys_base64":["Cgs=","DA0="],"root_token":"s.abc"})",
                   {"Cgs=", "DA0="},
                   3,
                   "s.abc"},
        DecodeCase{"OlderKeyName",
                   R"({"recovery_keys_b64":["k1","k2","k3"],"recovery_keys_shares":3,)"
                   R"("recovery_keys_threshold":2,"root_token":"t"})",
                   {"k1", "k2", "k3"},
                   2,
                   "t"},
        DecodeCase{"Base64WinsOverOlderName",
                   R"({"recovery_keys_base64":["new"],"recovery_keys_b64":["old"],"root_token":"t"})",
                   {"new"},
                   3,
                   "t"},
        DecodeCase{"NullBase64FallsBack",
                   R"({"recovery_keys_base64":null,"recovery_keys_b64":["old"],"root_token":"t"})",
                   {"old"},
                   3,
                   "t"},
        DecodeCase{"EmptyKeyList", R"({"recovery_keys_base64":[],"root_token":"s.only"})", {}, 3, "s.only"},
        DecodeCase{"NoKeysAtAll", R"({"root_token":"s.only"})", {}, 3, "s.only"},
        DecodeCase{
            "CountsOfWrongTypeUseDefaults",
            R"({"recovery_keys_base64":["a"],"recovery_keys_shares":"5","recovery_keys_threshold":null,"root_token":"t"})",
            {"a"},
            3,
            "t"},
        DecodeCase{"UnknownFieldsIgnored", R"({"x":{"y":[1,2]},"root_token":"t"})", {}, 3, "t"}),
    [](const auto& p) { return std::string(p.param.label); });

TEST(DecodeInitResponse, RefusesWhatCannotBeShown) {
  const char* bad[] = {"",
                       "not json",
                       "[1,2]",
                       "\"text\"",
                       R"({"recovery_keys_base64":"abc"})",
                       R"({"recovery_keys_base64":[1]})",
                       R"({"root_token":42})"};
  for (const char* body : bad) EXPECT_FALSE(decodeInitResponse(body).has_value()) << body;
}

TEST(DecodeInitResponse, ErrorNeverQuotesTheBody) {
  // A truncated answer still carries a secret; the parse message must not echo it.
  auto decoded = decodeInitResponse(R"({"root_token":"s.SECRETVALUE)");
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error().message().find("SECRET"), std::string::npos) << decoded.error().message();
}

// What init needs before it shows anything: a token, and keys when it asked
// for shares. An answer meant for another request (a read's {"initialized":
// false}) has neither.
TEST(CheckInitCredentials, RequiresTokenAndAskedForKeys) {
  struct Case {
    const char* body;
    int asked;
    const char* error;  // nullptr: accepted
  };
  for (const Case& c : std::initializer_list<Case>{
           {R"({"recovery_keys_base64":["a"],"root_token":"t"})", 5, nullptr},
           {R"({"root_token":"t"})", 0, nullptr},
           {R"({"recovery_keys_base64":[],"root_token":"t"})", 0, nullptr},
           {R"({"initialized":false})", 5, "no root token in the answer"},
           {R"({"recovery_keys_base64":["a"],"root_token":""})", 5, "no root token in the answer"},
           {R"({"recovery_keys_base64":["a"],"root_token":null})", 5, "no root token in the answer"},
           {R"({"root_token":""})", 0, "no root token in the answer"},
           {R"({"recovery_keys_base64":[],"root_token":"t"})", 5,
            "no recovery keys in the answer, though 5 were asked for"},
           {R"({"recovery_keys_b64":null,"root_token":"t"})", 3,
            "no recovery keys in the answer, though 3 were asked for"},
       }) {
    auto decoded = decodeInitResponse(c.body);
    ASSERT_TRUE(decoded.has_value()) << c.body;
    auto checked = checkInitCredentials(*decoded, c.asked);
    if (c.error == nullptr) {
      EXPECT_TRUE(checked.has_value()) << c.body << ": " << checked.error().message();
    } else {
      ASSERT_FALSE(checked.has_value()) << c.body;
      EXPECT_EQ(checked.error().message(), c.error) << c.body;
    }
  }
}

TEST(InitResponse, ClearEmptiesKeysAndToken) {
  auto decoded = decodeInitResponse(R"({"recovery_keys_base64":["a","b"],"root_token":"t"})");
  ASSERT_TRUE(decoded.has_value());
  decoded->clear();
  for (const auto& key : decoded->recoveryKeysB64) EXPECT_TRUE(key.empty());
  EXPECT_TRUE(decoded->rootToken.empty());
}

}  // namespace
}  // namespace keepctl
