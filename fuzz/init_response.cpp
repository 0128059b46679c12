// The answer to POST /v1/sys/init: decoded into credentials or refused, then
// checked for what init needs; each refusal is one of a few fixed texts, never
// a quote of the body (it holds the credentials).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server/init_response.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto decoded = keepctl::decodeInitResponse(body);
  if (!decoded) {
    // Only fixed texts, so nothing of the body can be quoted.
    static constexpr std::string_view kReasons[] = {"response is not valid JSON", "response is not a JSON object",
                                                    "recovery keys are not a list", "recovery keys are not all text",
                                                    "root_token is not text"};
    for (std::string_view reason : kReasons) {
      if (decoded.error().message() == reason) return 0;
    }
    std::abort();
  }
  // What init then requires of the answer: refused with a fixed text, or a
  // non-empty token and, when shares were asked for, some keys.
  for (int asked : {keepctl::kRecoveryShares, 0}) {
    auto complete = keepctl::checkInitCredentials(*decoded, asked);
    if (complete) {
      if (decoded->rootToken.empty() || (asked > 0 && decoded->recoveryKeysB64.empty())) std::abort();
      continue;
    }
    const std::string& reason = complete.error().message();
    if (reason != "no root token in the answer" &&
        reason != "no recovery keys in the answer, though " + std::to_string(asked) + " were asked for") {
      std::abort();
    }
  }
  decoded->clear();
  return 0;
}
