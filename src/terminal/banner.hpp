#pragma once
// The 44-column framed banners that open and close the OIDC set-up.

#include <initializer_list>
#include <string_view>

#include "terminal/console.hpp"

namespace keepctl {

inline constexpr std::string_view kBannerTop = "╔══════════════════════════════════════════╗";
inline constexpr std::string_view kBannerBottom = "╚══════════════════════════════════════════╝";

// Prints the top line, the rows and the bottom line. Never fails.
inline void printBanner(Console& out, std::initializer_list<std::string_view> rows) {
  out.line(kBannerTop);
  for (std::string_view row : rows) out.line(row);
  out.line(kBannerBottom);
}

}  // namespace keepctl
