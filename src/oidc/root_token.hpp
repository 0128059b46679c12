#pragma once
// Replacing the root token on a server without recovery keys: a new one,
// shown once and erased, and the old one revoked.

#include <string_view>

#include "session/context.hpp"
#include "util/secret.hpp"

namespace keepctl {

// Creates a new root token, shows it once in a framed block, erases it when
// the operator confirms it was saved and then revokes oldToken with it.
// Returns the token to use from now on: the new one after a confirmed save
// (whatever the revocation gave), else oldToken again. Prints its whole
// dialogue. Fails with "creating new root token: <cause>" / "<HTTP error>" or
// createdToken's error; oldToken is then still the only root token.
Result<Secret> rotateRootToken(Context& ctx, std::string_view addr, const Secret& oldToken);

}  // namespace keepctl
