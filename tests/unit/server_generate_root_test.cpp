// Root generation: the answers decoded, the refusals told apart, the
// one-time password made, and the token decoded with it.

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "server/generate_root.hpp"

namespace keepctl {
namespace {

// A password of the form the server asks for: 26 characters of [A-Za-z0-9].
constexpr std::string_view kOTP = "tWs1Za1NlsKjW6vDiP6g42qiHj";

std::string encodeFor(std::string_view token, std::string_view otp) {
  // base64 of token XOR otp, without padding, as the server sends it.
  std::string bytes(token.size(), '\0');
  for (std::size_t i = 0; i < token.size(); ++i) bytes[i] = static_cast<char>(token[i] ^ otp[i]);
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(v >> shift) & 63];
  }
  if (bytes.size() - i == 2) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    for (int shift = 18; shift >= 6; shift -= 6) out += kAlphabet[(v >> shift) & 63];
  } else if (bytes.size() - i == 1) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    for (int shift = 18; shift >= 12; shift -= 6) out += kAlphabet[(v >> shift) & 63];
  }
  return out;
}

TEST(RootTokenDecode, XorsTheDecodedBytesWithThePasswordsCharacters) {
  const std::string token = "s.8W8jLkKWFvMNg5A6WUHUVD2E";
  const std::string encoded = encodeFor(token, kOTP);
  ASSERT_EQ(encoded.size(), 35u);  // 26 bytes, unpadded, as the server sends them
  for (const std::string& form : {encoded, encoded + "="}) {
    auto decoded = decodeRootToken(form, Secret(kOTP));
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_EQ(decoded->view(), token);
  }
}

struct BadDecode {
  const char* name;
  std::string encoded;
  std::string otp;
  std::string error;
};

class RootTokenDecodeFailure : public ::testing::TestWithParam<BadDecode> {};

TEST_P(RootTokenDecodeFailure, SaysWhyWithoutQuotingEither) {
  const BadDecode& c = GetParam();
  auto decoded = decodeRootToken(c.encoded, Secret(c.otp));
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().message(), c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RootTokenDecodeFailure,
    ::testing::Values(BadDecode{"Empty", "", std::string(kOTP), "the encoded token is not base64"},
                      BadDecode{"NotBase64", "!!!!", std::string(kOTP), "the encoded token is not base64"},
                      BadDecode{"URLAlphabet", "-_-_", std::string(kOTP), "the encoded token is not base64"},
                      BadDecode{"ShorterThanThePassword", encodeFor("s.short", "abcdefg"), std::string(kOTP),
                                "the encoded token has 7 bytes, the one-time password 26"},
                      // Another attempt's password gives bytes no token is made of.
                      BadDecode{"WrongPassword", encodeFor("s.8W8jLkKWFvMNg5A6WUHUVD2E", kOTP),
                                "\x01\x01\x01\x01\x01\x01\x01\x01\x01"
                                "\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01\x01",
                                "the decoded token is not printable"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(RootOTP, IsTwentySixCharactersOfTheAlphanumericAlphabetAndNeverTheSame) {
  std::set<std::string> seen;
  std::set<char> used;
  for (int i = 0; i < 200; ++i) {
    const Secret otp = makeRootOTP();
    ASSERT_EQ(otp.size(), kRootOTPLength);
    for (char c : otp.view()) {
      ASSERT_TRUE((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << int(c);
      used.insert(c);
    }
    seen.insert(std::string(otp.view()));
  }
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_EQ(used.size(), 62u);  // 5200 draws reach every character
  EXPECT_EQ(makeRootOTP(40).size(), 40u);
}

struct StatusCase {
  const char* name;
  std::string body;
  bool started, complete;
  long long progress, required, otpLength;
  std::string nonce, encoded;
};

class GenerateRootAnswer : public ::testing::TestWithParam<StatusCase> {};

TEST_P(GenerateRootAnswer, ReadsWhatTheWorkflowActsOn) {
  const StatusCase& c = GetParam();
  auto status = decodeGenerateRootStatus(c.body);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(status->started, c.started);
  EXPECT_EQ(status->complete, c.complete);
  EXPECT_EQ(status->progress, c.progress);
  EXPECT_EQ(status->required, c.required);
  EXPECT_EQ(status->otpLength, c.otpLength);
  EXPECT_EQ(status->nonce, c.nonce);
  EXPECT_EQ(status->encodedToken.view(), c.encoded);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, GenerateRootAnswer,
    ::testing::Values(
        StatusCase{"Idle",
                   R"({"nonce":"","started":false,"progress":0,"required":3,"complete":false,"encoded_token":"",)"
                   R"("encoded_root_token":"","pgp_fingerprint":"","otp":"","otp_length":26})",
                   false, false, 0, 3, 26, "", ""},
        StatusCase{"Started",
                   R"({"nonce":"2dbd10f1-8528-6246-09e7-82b25b8aba63","started":true,"progress":1,)"
                   R"("required":3,"complete":false,"otp_length":26})",
                   true, false, 1, 3, 26, "2dbd10f1-8528-6246-09e7-82b25b8aba63", ""},
        StatusCase{"Complete",
                   R"({"nonce":"n","started":true,"progress":3,"required":3,"complete":true,)"
                   R"("encoded_token":"GmNoDVQdeSU7MgUbOwcMbCBDJwE4Nx0dVwc","encoded_root_token":"x"})",
                   true, true, 3, 3, 0, "n", "GmNoDVQdeSU7MgUbOwcMbCBDJwE4Nx0dVwc"},
        // Only the older name carries it.
        StatusCase{"OlderName", R"({"complete":true,"encoded_root_token":"AAAA"})", false, true, 0, 0, 0, "", "AAAA"},
        // Members of another kind read as empty.
        StatusCase{"OddKinds", R"({"started":"yes","progress":"1","required":3.5,"nonce":7,"encoded_token":[1]})",
                   false, false, 0, 0, 0, "", ""}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(GenerateRootAnswer, ABodyThatIsNoObjectFails) {
  for (std::string_view body : {"", "[]", "null", "{", "\"s\""}) {
    auto status = decodeGenerateRootStatus(body);
    ASSERT_FALSE(status) << body;
    EXPECT_EQ(status.error().message(), "not a JSON object");
  }
}

TEST(UpdateRefusals, AreToldApartByTheServersWords) {
  const std::pair<std::string_view, UpdateRefusal> cases[] = {
      {"HTTP 400: [root generation aborted: unable to authenticate: recovery key verification failed: recovery key "
       "does not match submitted values]",
       UpdateRefusal::WrongKey},
      {"HTTP 400: ['key' must be a valid hex or base64 string]", UpdateRefusal::NotAKey},
      {"HTTP 400: [given key has already been provided during this generation operation]", UpdateRefusal::RepeatedKey},
      {"HTTP 400: [incorrect nonce supplied; nonce for this root generation operation is \"abc\"]",
       UpdateRefusal::OtherAttempt},
      {"HTTP 400: [no root generation in progress]", UpdateRefusal::NoAttempt},
      {"HTTP 400: [something else]", UpdateRefusal::Other},
      {"", UpdateRefusal::Other},
  };
  for (const auto& [error, expected] : cases) EXPECT_EQ(classifyUpdateRefusal(error), expected) << error;
}

}  // namespace
}  // namespace keepctl
