#pragma once
// Names and IDs placed into a request path.

#include <string>
#include <string_view>

namespace keepctl {

// The text percent-encoded as one URL path segment: every byte except
// A-Z a-z 0-9 - _ ~ and dots inside a name becomes %XX (upper-case hex), so
// "/", "?", "#", "." and ".." cannot reach another path. Never fails.
std::string escapePathSegment(std::string_view text);

}  // namespace keepctl
