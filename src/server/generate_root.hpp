#pragma once
// The unauthenticated root-token generation: its answers decoded without any
// request, the one-time password keepctl makes for it, and the decoding of
// the token the server returns encoded with that password.

#include <cstddef>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/secret.hpp"

namespace keepctl {

// The length of one-time password the pinned releases ask for (otp_length).
inline constexpr std::size_t kRootOTPLength = 26;
// The longest one-time password keepctl makes, whatever a server asks for.
inline constexpr std::size_t kMaxRootOTPLength = 128;

// What a sys/generate-root answer says (the attempt's status, or an update's
// progress). The encoded token is there only once the attempt is complete.
struct GenerateRootStatus {
  bool started = false;
  bool complete = false;
  long long progress = 0;
  long long required = 0;
  long long otpLength = 0;
  std::string nonce;
  Secret encodedToken;  // encoded_token, else encoded_root_token
};
// The status in body, parsed in wiping memory; members missing or of another
// kind stay empty (0, false). Fails with "not a JSON object" (the body is
// never quoted).
Result<GenerateRootStatus> decodeGenerateRootStatus(std::string_view body);

// Why an update was refused, from the server's error text.
enum class UpdateRefusal {
  WrongKey,      // the threshold was reached with a key that does not match
  NotAKey,       // neither hex nor base64
  RepeatedKey,   // a key already given in this attempt
  OtherAttempt,  // the nonce is not that of the running attempt
  NoAttempt,     // no attempt is running
  Other,
};
// The refusal an update's error text names; Other for any other. Never fails.
UpdateRefusal classifyUpdateRefusal(std::string_view error);

// A one-time password of length characters from [A-Za-z0-9], each drawn
// uniformly with libsodium's generator. Never fails.
Secret makeRootOTP(std::size_t length = kRootOTPLength);

// The root token: the encoded token (standard base64, padding optional)
// decoded and XORed byte for byte with the one-time password's own
// characters. Fails with "the encoded token is not base64", "the encoded
// token has <n> bytes, the one-time password <m>" or "the decoded token is
// not printable" (a wrong password gives bytes no token has); no message
// quotes either input.
Result<Secret> decodeRootToken(std::string_view encoded, const Secret& otp);

}  // namespace keepctl
