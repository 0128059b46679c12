// The accessor of the "oidc/" auth method, which every group alias names.

#include "oidc/group_bindings.hpp"
#include "oidc/request.hpp"
#include "server/openbao.hpp"
#include "util/control_chars.hpp"

namespace keepctl {

Result<std::string> getOIDCAccessor(Context& ctx, std::string_view addr, std::string_view token) {
  auto mounts = listAuthMounts({.http = ctx.http, .addr = addr, .token = token, .timeout = kOIDCRequestTimeout});
  if (!mounts) return wrap("reading auth mounts", mounts.error());
  if (mounts->status != 200) return failf("reading auth mounts: {}", serverError(*mounts));
  return oidcAccessorOf(mounts->table);
}

}  // namespace keepctl
