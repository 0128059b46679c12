#pragma once
// `keepctl rotate-oidc`: a new OIDC client secret, delivered once.

#include <string>

#include "session/context.hpp"
#include "util/secret.hpp"

namespace keepctl {

struct RotateOIDCOptions {
  std::string addr;
  std::string name;
  bool clipboard = true;
  bool credentialsToStdout = false;  // --credentials-to-stdout
};

// The action of `rotate-oidc`: reads the OIDC configuration with a token typed
// at a hidden prompt, writes it back with a new client secret and hands that
// secret over once; a configuration with provider settings is written only
// once the operator accepts that those the server hides are reset. Fails with
// resolveTarget's or checkOneTimeDisplay's error, verifyEnvironmentToken's
// error (BAO_TOKEN set) or "reading token: <cause>", "reading OIDC config:
// <cause>" / "<HTTP error>", "parsing OIDC config: <cause>", the reset
// question's NoAnswer, "not rotated: the provider settings stay as they are;
// nothing changed" or "updating OIDC config: <cause>" / "<HTTP error>"; after
// the update only with the NoAnswer of the last question.
Result<> runRotateOIDC(Context& ctx, const RotateOIDCOptions& options);

// 64 random bytes as 128 lower-case hex characters; the bytes are wiped right
// after the encoding. Never fails (libsodium's source cannot).
Secret generateClientSecret();

}  // namespace keepctl
