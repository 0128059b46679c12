#pragma once
// The second half of OIDC setup, after the default role exists: admin group,
// example secrets, verification, root token disposal, hand-off.

#include <string>
#include <string_view>

#include "session/context.hpp"
#include "session/hand_off.hpp"
#include "util/secret.hpp"

namespace keepctl {

// What the provider half of the setup hands over.
struct AccessStep {
  std::string_view addr;
  const Secret& rootToken;
  std::string uiBase;      // the public site URL of the stack, or addr
  std::string adminGroup;  // --admin-group; empty means ask
  AddressStep setUpSecrets;
};

// Runs the second half. Fails only with "reading OIDC mount accessor: <cause>"
// or "binding admin group: <cause>", or with secrets-init's result after the
// hand-off.
Result<> finishOIDCSetup(Context& ctx, const AccessStep& step);

}  // namespace keepctl
