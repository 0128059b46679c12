// The answer to POST /v1/sys/init: decoded into credentials or refused, and
// the refusal is one of a few fixed texts, never a quote of the body (it
// holds the credentials).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "stack/init.hpp"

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
  decoded->clear();
  return 0;
}
