/*
 * Converts between clock instants and RFC 3339 text, going through whole seconds since the epoch
 * plus a nanosecond part from 0 to 999999999. Formatting splits the instant that way and prints it
 * in the process's local zone with that zone's offset. Parsing reads the fixed-width fields by
 * position, then an optional fraction, then the zone, and subtracts the offset to get back to UTC.
 */
#include "server/rfc3339.hpp"

#include <charconv>
#include <cstdint>
#include <ctime>
#include <limits>

#include "util/strings.hpp"

namespace keepctl {
namespace {

using std::chrono::system_clock;

// The decimal number in text[pos, pos+width), or -1 when it is not all digits.
int number(std::string_view text, std::size_t pos, std::size_t width) {
  int value = 0;
  auto digits = text.substr(pos, width);
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // substr shortens the piece when the text ends early, so the width is compared too.
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.size() != width) return -1;
  // from_chars accepts a minus sign, so "-0" would otherwise pass as 0.
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
  }
  return value;
}

}  // namespace

std::string formatRFC3339(system_clock::time_point instant) {
  // Split in whole nanoseconds: flooring to seconds and converting back would
  // overflow near the ends of the clock's range (an entry with no expiry holds
  // the earliest instant).
  const std::int64_t count = std::chrono::duration_cast<std::chrono::nanoseconds>(instant.time_since_epoch()).count();
  std::int64_t nanos = count % 1'000'000'000;
  std::int64_t whole = count / 1'000'000'000;
  // Division truncates toward zero, so instants before the epoch leave a negative remainder. A
  // quarter second before it gives whole 0 and nanos -250000000, which becomes -1 and 750000000.
  if (nanos < 0) {
    nanos += 1'000'000'000;
    --whole;
  }
  std::time_t clock = static_cast<std::time_t>(whole);
  std::tm local{};
  ::localtime_r(&clock, &local);

  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", local.tm_year + 1900, local.tm_mon + 1,
                                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  if (nanos > 0) {
    std::string fraction = fmt::format("{:09d}", nanos);
    // A nonzero digit is sure to exist because nanos > 0: 120000000 becomes "12", while 5 stays
    // "000000005".
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out += "." + fraction;
  }
  long offset = local.tm_gmtoff;
  if (offset == 0) return out + "Z";
  char sign = offset < 0 ? '-' : '+';
  // The sign is taken off first so that quotient and remainder are both positive: -12600 prints as
  // -03:30.
  if (offset < 0) offset = -offset;
  return out + fmt::format("{}{:02d}:{:02d}", sign, offset / 3600, offset % 3600 / 60);
}

Result<system_clock::time_point> parseRFC3339(std::string_view text) {
  auto bad = [&](std::string_view reason) { return failf("parsing time {}: {}", quoteText(text), reason); };
  // 19 characters up to the seconds plus at least "Z" make 20. Testing the size first keeps the
  // fixed indexes below, up to text[19], in range.
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') || text[13] != ':' ||
      text[16] != ':') {
    return bad("not an RFC 3339 date-time");
  }
  int year = number(text, 0, 4), month = number(text, 5, 2), day = number(text, 8, 2);
  int hour = number(text, 11, 2), minute = number(text, 14, 2), second = number(text, 17, 2);
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) {
    return bad("not an RFC 3339 date-time");
  }

  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (text[pos] == '.') {
    std::size_t start = ++pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits past the ninth are read but dropped, so the fraction is cut, not rounded, and nanos
      // cannot overflow.
      if (pos - start < 9) nanos = nanos * 10 + (text[pos] - '0');
      ++pos;
    }
    if (pos == start) return bad("no digits after the decimal point");
    // Scales a short fraction to nanoseconds: ".5" gives 5, multiplied by ten eight times to
    // 500000000.
    for (std::size_t k = pos - start; k < 9; ++k) nanos *= 10;
  }

  int offsetSeconds = 0;
  // The zone must be the whole remainder, so text after it fails as a malformed offset.
  std::string_view zone = text.substr(pos);
  if (zone == "Z" || zone == "z") {
    offsetSeconds = 0;
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    int hours = number(zone, 1, 2), minutes = number(zone, 4, 2);
    if (hours < 0 || minutes < 0 || hours > 23 || minutes > 59) return bad("zone offset out of range");
    offsetSeconds = (hours * 3600 + minutes * 60) * (zone[0] == '-' ? -1 : 1);
  } else {
    return bad("missing or malformed zone offset");
  }

  std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                   std::chrono::day(static_cast<unsigned>(day))};
  // Refuses days the month lacks, such as 2023-02-29, before the conversion to sys_days.
  if (!date.ok()) return bad("day or month out of range");
  if (hour > 23 || minute > 59 || second > 59) return bad("time of day out of range");

  // Whole seconds since the epoch, checked against the clock's range before
  // the nanoseconds are added.
  std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
  // Local time is UTC plus the offset, hence the subtraction: 11:37:08+05:30 is 06:07:08 UTC.
  std::int64_t total = days * 86400 + hour * 3600 + minute * 60 + second - offsetSeconds;
  // The spare second leaves room to add up to 999999999 nanoseconds without overflowing 64 bits.
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
  if (total > kLimit) return system_clock::time_point::max();
  if (total < -kLimit) return system_clock::time_point::min();
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(std::chrono::seconds(total) +
                                                                                     std::chrono::nanoseconds(nanos)));
}

}  // namespace keepctl
