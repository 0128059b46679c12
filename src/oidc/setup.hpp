#pragma once
// `keepctl setup-oidc` (alias bootstrap): OIDC sign-in, admin policy, root token.

#include <string>
#include <string_view>

#include "session/context.hpp"
#include "util/secret.hpp"

namespace keepctl {

struct SetupOIDCOptions {
  std::string adminGroup;
  std::string discoveryURL;
  std::string clientID;
  std::string addr;
  std::string name;
};

// The action of `setup-oidc`.
Result<> runSetupOIDC(Context& ctx, const SetupOIDCOptions& options);

// OIDC setup for addr with a root token already in hand (init hands over here).
Result<> runSetupOIDCCore(Context& ctx, std::string_view addr, const Secret& rootToken);

}  // namespace keepctl
