// The accessor of the "oidc/" auth method, which every group alias names.

#include <fmt/format.h>

#include "oidc/group_bindings.hpp"
#include "oidc/request.hpp"

namespace keepctl {

Result<std::string> getOIDCAccessor(Context& ctx, std::string_view addr, std::string_view token) {
  auto response = timedRequest(ctx.http, "GET", fmt::format("{}/v1/sys/auth", addr), token, "");
  if (!response) return wrap("reading auth mounts", response.error());
  if (response->status != 200) return failf("reading auth mounts: {}", serverError(*response));
  const JsonMembers mounts = extractDataEnvelope(*response);
  auto oidc = mounts.find("oidc/");
  if (oidc == mounts.end()) return fail("OIDC auth method not found");
  std::string accessor = memberText(oidc->second, "accessor");
  if (accessor.empty()) return fail("could not read OIDC mount accessor");
  return accessor;
}

}  // namespace keepctl
