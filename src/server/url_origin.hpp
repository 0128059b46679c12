#pragma once
// The parts of a URL that decide where a request goes: used to keep tokens on
// their own origin and to keep loopback traffic away from proxies.

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace keepctl {

// Scheme and host lower-cased, port always filled (80/443 when left out).
struct UrlOrigin {
  std::string scheme;
  std::string host;
  std::string port;

  friend bool operator==(const UrlOrigin&, const UrlOrigin&) = default;
};

// The origin of an absolute URL; fails with `parse "<url>": <reason>` when the
// text is no URL or has no host.
Result<UrlOrigin> parseOrigin(std::string_view url);

// True for the schemes the client fetches: http and https.
bool isFetchableScheme(std::string_view scheme);

// True for "localhost" and loopback IP addresses (127.0.0.0/8, ::1, also in
// brackets or IPv4-mapped).
bool isLoopbackHost(std::string_view host);

}  // namespace keepctl
