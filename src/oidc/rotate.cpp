#include "oidc/rotate.hpp"

namespace keepctl {

RotateOIDCOptions& rotateOIDCFlags() {
  static RotateOIDCOptions flags;
  return flags;
}

Result<> runRotateOIDC(Context&, const RotateOIDCOptions&) { return fail("not available yet"); }

}  // namespace keepctl
