#pragma once
// The one edit recover-root makes to a stack's bao.hcl: the unauthenticated
// root-generation endpoints switched on for the listener the stack publishes.

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace keepctl {

// The container port every stack's listener serves and publishes.
inline constexpr std::string_view kPublishedListenerPort = "8200";

// The configuration text with `disable_unauthed_generate_root_endpoints =
// false` in the one `listener "tcp"` block whose address ends in :8200 (an
// existing setting of that name there gets the value false, else the line is
// added before the block's closing brace), every other byte as it was.
// Strings and comments are skipped over. Fails with "no listener \"tcp\" on
// port 8200", "more than one listener \"tcp\" on port 8200", "unbalanced
// braces" or "a heredoc, which this edit does not read".
Result<std::string> enableUnauthedGenerateRoot(std::string_view config);

}  // namespace keepctl
