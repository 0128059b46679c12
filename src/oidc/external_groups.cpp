// The external identity groups with their policies and aliases: one listing
// request plus one read per group.

#include <fmt/format.h>

#include "oidc/group_answers.hpp"
#include "oidc/group_bindings.hpp"
#include "oidc/request.hpp"
#include "util/path_segment.hpp"

namespace keepctl {

Result<std::vector<externalGroup>> listExternalGroups(Context& ctx, std::string_view addr, std::string_view token) {
  auto listing = timedRequest(ctx.http, "GET", fmt::format("{}/v1/identity/group/id?list=true", addr), token, "");
  if (!listing) return wrap("listing groups", listing.error());
  if (listing->status == 404) return std::vector<externalGroup>{};
  if (listing->status != 200) return failf("listing groups: {}", serverError(*listing));

  std::vector<externalGroup> groups;
  for (const std::string& id : listedGroupIDs(*listing)) {
    auto read = timedRequest(ctx.http, "GET", fmt::format("{}/v1/identity/group/id/{}", addr, escapePathSegment(id)),
                             token, "");
    if (!read || read->status != 200) continue;
    if (auto group = externalGroupOf(id, *read)) groups.push_back(std::move(*group));
  }
  return groups;
}

}  // namespace keepctl
