// Release numbers read and checked, and a release's line looked up in the
// table of the lines keepctl knows.

#include "server/openbao_release.hpp"

#include <fmt/format.h>

#include "util/strings.hpp"

namespace keepctl {
namespace {

// At most 999999 per part, which fits even a 32-bit long, so std::stol in parseRelease cannot
// overflow and throw.
constexpr std::size_t kMaxVersionPartDigits = 6;
// releaseLineEnd dereferences this date without testing it, so a table whose first line is still
// maintained must not compile.
static_assert(kReleaseLines.front().endOfLife.has_value(), "an older line is dated by the oldest one known");

std::string lineText(long major, long minor) { return fmt::format("{}.{}", major, minor); }

}  // namespace

std::optional<ReleaseNumber> parseRelease(std::string_view version) {
  std::vector<std::string> parts = split(version, '.');
  if (parts.size() != 3) return std::nullopt;
  std::array<long, 3> numbers{};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    if (part.empty() || part.size() > kMaxVersionPartDigits) return std::nullopt;
    // std::stol alone would take a leading blank or sign and ignore trailing text: "+7" and
    // "7-rc1" must fail here.
    if (part.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    // A lone "0" passes but "07" does not, so a release has just one spelling.
    if (part.size() > 1 && part.front() == '0') return std::nullopt;
    numbers[i] = std::stol(part);
  }
  return ReleaseNumber{.major = numbers[0], .minor = numbers[1], .patch = numbers[2]};
}

Result<> validateReleaseVersion(std::string_view version) {
  if (parseRelease(version)) return {};
  return failf("invalid version {}: use X.Y.Z, e.g. {}", quoteText(version), kDefaultRelease);
}

Result<> checkSupportedRelease(std::string_view version) {
  TRY(validateReleaseVersion(version));
  // Never empty here, since the check above has already parsed the same text.
  const ReleaseNumber number = *parseRelease(version);
  const ReleaseNumber oldest{.major = kOldestSupportedLine.major, .minor = kOldestSupportedLine.minor, .patch = 0};
  // Compares major, then minor, then patch. With oldest at 2.6.0, 2.6.0 itself and 3.0.0 pass
  // while 2.5.9 fails.
  if (number >= oldest) return {};
  return failf("OpenBao {} is older than the {} line, the oldest keepctl supports: choose {}.0 or later, e.g. {}",
               version, lineText(oldest.major, oldest.minor), lineText(oldest.major, oldest.minor), kDefaultRelease);
}

std::string dateText(std::chrono::year_month_day date) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

std::optional<LineEnd> releaseLineEnd(std::string_view version, std::chrono::sys_days today) {
  auto number = parseRelease(version);
  if (!number) return std::nullopt;
  const ReleaseLine& first = kReleaseLines.front();
  const std::pair<long, long> line{number->major, number->minor};
  // Pairs compare major first, so 3.0 is not older than 2.5 despite its smaller minor.
  if (line < std::pair<long, long>{first.major, first.minor}) {
    // Older than every line in the table: its support ended before that of
    // the oldest one known.
    return LineEnd{.line = lineText(line.first, line.second), .since = "before " + dateText(*first.endOfLife)};
  }
  for (const ReleaseLine& known : kReleaseLines) {
    if (known.major != line.first || known.minor != line.second) continue;
    // The end day itself counts as ended: for 2.5, 2026-07-14 yields a LineEnd and 2026-07-13
    // yields nothing.
    if (!known.endOfLife || std::chrono::sys_days{*known.endOfLife} > today) return std::nullopt;
    return LineEnd{.line = lineText(line.first, line.second), .since = dateText(*known.endOfLife)};
  }
  // A line newer than the table, such as 2.8, matches no entry and ends up here.
  return std::nullopt;
}

}  // namespace keepctl
