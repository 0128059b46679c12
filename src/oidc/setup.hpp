#pragma once
// `keepctl setup-oidc` (alias bootstrap): OIDC sign-in, admin policy, root token.

#include <string>
#include <string_view>

#include "session/context.hpp"
#include "session/hand_off.hpp"
#include "session/target.hpp"
#include "util/secret.hpp"

namespace keepctl {

struct SetupOIDCOptions {
  std::string adminGroup;
  std::string discoveryURL;
  std::string clientID;
  std::string addr;
  std::string name;
  // The secrets set-up offered at the end; none means only name it.
  AddressStep setUpSecrets;
  bool credentialsToStdout = false;  // --credentials-to-stdout: a new root token may go to standard output
};

// The action of `setup-oidc`: resolves the target, shows the banner (and
// warnIfLineEnded's line for a release whose line has ended), reads the
// root token at a hidden prompt and runs the setup. Fails with "reading root
// token: <cause>" or runSetupOIDCCore's error.
Result<> runSetupOIDC(Context& ctx, const SetupOIDCOptions& options);

// OIDC setup for target with a root token already in hand (init hands over here
// with every option empty): token check, provider configuration, admin group,
// example secrets, root token disposal and the hand-off into secrets-init. A
// reconfiguration writes every stored setting back with the new values, and
// first asks when that would reset provider settings the server hides.
// options.addr and options.name are not read. Fails with "verifying root
// token: <cause>", "invalid root token: <HTTP error>", "validating discovery
// URL: <cause>", "parsing OIDC config: <cause>", "reading client secret:
// <cause>", the
// enable/configure/policy/role errors, "reading OIDC mount accessor: <cause>",
// "binding admin group: <cause>", the binding menu's error, or secrets-init's
// result.
Result<> runSetupOIDCCore(Context& ctx, const Target& target, const Secret& rootToken,
                          const SetupOIDCOptions& options = {});

}  // namespace keepctl
