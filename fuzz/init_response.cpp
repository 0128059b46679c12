// The answer to POST /v1/sys/init: decoded into credentials or refused, and
// the refusal never quotes the body (it holds the credentials).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "stack/init.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto decoded = keepctl::decodeInitResponse(body);
  if (!decoded) {
    if (body.size() >= 8 && decoded.error().message().find(body) != std::string::npos) std::abort();
    return 0;
  }
  (void)keepctl::credentialLineCount(decoded->RecoveryKeysB64.size());
  decoded->clear();
  return 0;
}
