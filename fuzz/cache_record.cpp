// The token-cache record: any text decodes or fails cleanly, and a decoded
// record encodes to text that decodes back to the same token, address and
// expiry (an expiry clamped to the clock's range is left out of the check).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "server/cache_record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto entry = keepctl::decodeCachedToken(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!entry) return 0;
  const keepctl::Secret text = keepctl::encodeCachedToken(*entry);
  auto again = keepctl::decodeCachedToken(text.view());
  if (!again || again->token.view() != entry->token.view() || again->addr != entry->addr) std::abort();
  using clock = std::chrono::system_clock;
  if (entry->expires != clock::time_point::min() && entry->expires != clock::time_point::max() &&
      again->expires != entry->expires) {
    std::abort();
  }
  return 0;
}
