#include "oidc/rotate.hpp"

namespace keepctl {

Result<> runRotateOIDC(Context&, const RotateOIDCOptions&) { return fail("not available yet"); }

}  // namespace keepctl
