#pragma once
// `keepctl rotate-oidc`: a new OIDC client secret, delivered once.

#include <string>

#include "session/context.hpp"

namespace keepctl {

struct RotateOIDCOptions {
  std::string addr;
  std::string name;
  bool clipboard = true;
};

// The action of `rotate-oidc`.
Result<> runRotateOIDC(Context& ctx, const RotateOIDCOptions& options);

}  // namespace keepctl
