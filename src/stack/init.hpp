#pragma once
// `keepctl init`: initializes a server and shows its credentials once.

#include <string>
#include <string_view>

#include "server/openbao.hpp"
#include "session/context.hpp"
#include "session/hand_off.hpp"
#include "util/secret.hpp"

namespace keepctl {

struct InitOptions {
  std::string addr;
  std::string name;
  // The OIDC setup offered once the server is ready; none means only name it.
  RootTokenStep configureOIDC;
  bool credentialsToStdout = false;  // --credentials-to-stdout
};

// Runs the init workflow; under the address it prints warnIfLineEnded's line
// for a release whose line has ended, and goes on. Fails with "connecting to OpenBao: <cause>", "OpenBao
// is already initialized", "initializing: <cause>", "init failed (HTTP
// <status>): <body>" (at most the first kErrorBodyBytes of the body), "parsing
// init response: <cause>", "init answer incomplete: <cause>; OpenBao may now
// be initialized, but its keys could not be read", "enabling KV v2: <cause>",
// or OIDC setup's error.
Result<> runInit(Context& ctx, const InitOptions& options);

}  // namespace keepctl
