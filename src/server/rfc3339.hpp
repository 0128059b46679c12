#pragma once
// RFC 3339 date-times, as the token cache stores its expiry.

#include <chrono>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace keepctl {

// The instant in local time, "2024-03-05T11:37:08.123456789+05:30": fraction
// without trailing zeros (none when whole), "Z" for a zero offset. Never fails.
std::string formatRFC3339(std::chrono::system_clock::time_point instant);

// The instant the text names, with any offset ("Z" or +hh:mm/-hh:mm) and any
// number of fractional digits (nanoseconds kept). Instants beyond the clock's
// range are clamped to it. Fails with `parsing time "<text>": <reason>`.
Result<std::chrono::system_clock::time_point> parseRFC3339(std::string_view text);

}  // namespace keepctl
