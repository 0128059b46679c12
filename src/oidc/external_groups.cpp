// The external identity groups with their policies and aliases: one listing
// request plus one read per group.

#include "oidc/group_bindings.hpp"
#include "oidc/request.hpp"
#include "server/openbao.hpp"
#include "util/control_chars.hpp"

namespace keepctl {

Result<std::vector<externalGroup>> listExternalGroups(Context& ctx, std::string_view addr, std::string_view token) {
  const OpenBao bao{.http = ctx.http, .addr = addr, .token = token, .timeout = kOIDCRequestTimeout};
  auto listing = listGroupIDs(bao);
  if (!listing) return wrap("listing groups", listing.error());
  if (listing->status == 404) return std::vector<externalGroup>{};
  if (listing->status != 200) return failf("listing groups: {}", serverError(*listing));

  std::vector<externalGroup> groups;
  for (const std::string& id : listing->ids) {
    auto read = readGroupByID(bao, id);
    if (!read || read->status != 200) continue;
    if (read->external) groups.push_back(std::move(*read->external));
  }
  return groups;
}

}  // namespace keepctl
