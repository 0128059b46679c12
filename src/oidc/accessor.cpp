// The accessor of the "oidc/" auth method, which every group alias names.

#include <fmt/format.h>

#include "oidc/group_answers.hpp"
#include "oidc/group_bindings.hpp"
#include "oidc/request.hpp"

namespace keepctl {

Result<std::string> getOIDCAccessor(Context& ctx, std::string_view addr, std::string_view token) {
  auto response = timedRequest(ctx.http, "GET", fmt::format("{}/v1/sys/auth", addr), token, "");
  if (!response) return wrap("reading auth mounts", response.error());
  if (response->status != 200) return failf("reading auth mounts: {}", serverError(*response));
  return oidcAccessorOf(*response);
}

}  // namespace keepctl
