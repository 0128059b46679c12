#pragma once
// The OpenBao release keepctl deploys and whose answers it is built against,
// and the release lines keepctl knows with the day each one's support ended.

#include <array>
#include <chrono>
#include <compare>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace keepctl {

// The container image every new stack runs, and the one the agent examples name.
inline constexpr std::string_view kOpenBaoImage = "openbao/openbao:2.7.2";

// kOpenBaoImage without its tag, and its tag: the release keepctl deploys.
inline constexpr std::string_view kOpenBaoRepository = kOpenBaoImage.substr(0, kOpenBaoImage.rfind(':'));
inline constexpr std::string_view kDefaultRelease = kOpenBaoImage.substr(kOpenBaoImage.rfind(':') + 1);

// One release line (major.minor) and the last day it was maintained; none
// while it is maintained.
struct ReleaseLine {
  int major = 0;
  int minor = 0;
  std::optional<std::chrono::year_month_day> endOfLife;
};

// The lines keepctl knows, oldest first. A line newer than the last counts
// as maintained; one older than the first as ended before the first ended.
inline constexpr std::array kReleaseLines = {
    ReleaseLine{2, 5, std::chrono::year{2026} / 7 / 14},
    ReleaseLine{2, 6, std::chrono::year{2026} / 9 / 23},
    ReleaseLine{2, 7, std::nullopt},
};

// The oldest line keepctl deploys and upgrades from: its files and checks
// follow 2.6 on (the image's own user, uncompressed snapshots).
inline constexpr ReleaseLine kOldestSupportedLine = kReleaseLines[1];

// The three numbers of a release X.Y.Z, ordered as releases are.
struct ReleaseNumber {
  long major = 0;
  long minor = 0;
  long patch = 0;
  friend auto operator<=>(const ReleaseNumber&, const ReleaseNumber&) = default;
};

// The numbers of "X.Y.Z": three dot-separated decimal numbers without a sign
// or leading zeros, each at most 6 digits; nothing for any other text.
std::optional<ReleaseNumber> parseRelease(std::string_view version);

// Success for a text parseRelease takes. Fails with `invalid version
// "<text>": use X.Y.Z, e.g. <kDefaultRelease>`.
Result<> validateReleaseVersion(std::string_view version);

// validateReleaseVersion's check, and the release must be on
// kOldestSupportedLine or a later one. Fails with validateReleaseVersion's
// error or "OpenBao <version> is older than the 2.6 line, the oldest keepctl
// supports: choose 2.6.0 or later, e.g. <kDefaultRelease>".
Result<> checkSupportedRelease(std::string_view version);

// "2026-07-14" for a date. Never fails.
std::string dateText(std::chrono::year_month_day date);

// How a release's line stands on a given day: ended (with since, the day
// its support ended, or "before <date>" for a line older than every known
// one) or maintained.
struct LineEnd {
  std::string line;   // "2.5"
  std::string since;  // "2026-07-14"

  friend bool operator==(const LineEnd&, const LineEnd&) = default;
};

// The end of version's line when that day is on or before today; nothing
// while it is maintained, for a line newer than every known one and for a
// text that is no release (a tag such as "latest"). Never fails.
std::optional<LineEnd> releaseLineEnd(std::string_view version, std::chrono::sys_days today);

}  // namespace keepctl
