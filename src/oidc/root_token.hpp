#pragma once
// What becomes of the root token once OIDC sign-in works: revoked where
// recovery keys can make another, else replaced by a new one shown once.

#include <string_view>

#include "session/context.hpp"
#include "session/target.hpp"
#include "util/secret.hpp"

namespace keepctl {

// Creates a new root token, shows it once in a framed block, erases it when
// the operator confirms it was saved and then revokes oldToken with it.
// Returns the token to use from now on: the new one after a confirmed save
// (whatever the revocation gave), else oldToken again. Prints its whole
// dialogue. Fails with "creating new root token: <cause>" / "<HTTP error>" or
// createdToken's error; oldToken is then still the only root token. When the
// saved-question gets no answer (end of input) it fails with that error, of
// kind NoAnswer, after its warning: both tokens are then active.
Result<Secret> rotateRootToken(Context& ctx, std::string_view addr, const Secret& oldToken);

// The end of OIDC setup: with recovery keys, offers to revoke rootToken;
// without, offers to rotate it (the root token is then the only admin
// credential); then the closing banner. Prints its whole dialogue, warnings
// included. Fails only when a question gets no answer (end of input); the
// root token is then left as it was. The stack's record of recovery keys
// answers when the server does not.
Result<> disposeOfRootToken(Context& ctx, const Target& target, const Secret& rootToken);

}  // namespace keepctl
