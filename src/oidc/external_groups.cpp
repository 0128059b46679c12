// The external identity groups with their policies and aliases: one listing
// request plus one read per group.

#include <fmt/format.h>

#include "oidc/group_bindings.hpp"
#include "oidc/request.hpp"
#include "util/path_segment.hpp"

namespace keepctl {
namespace {

std::vector<std::string> stringList(const JsonMembers& members, std::string_view name) {
  std::vector<std::string> items;
  auto it = members.find(std::string(name));
  if (it == members.end() || !it->second.is_array()) return items;
  for (const auto& item : it->second) {
    if (item.is_string()) items.push_back(item.get<std::string>());
  }
  return items;
}

}  // namespace

Result<std::vector<externalGroup>> listExternalGroups(Context& ctx, std::string_view addr, std::string_view token) {
  auto listing = timedRequest(ctx.http, "GET", fmt::format("{}/v1/identity/group/id?list=true", addr), token, "");
  if (!listing) return wrap("listing groups", listing.error());
  if (listing->status == 404) return std::vector<externalGroup>{};
  if (listing->status != 200) return failf("listing groups: {}", serverError(*listing));

  std::vector<externalGroup> groups;
  for (const std::string& id : stringList(extractDataEnvelope(*listing), "keys")) {
    auto read = timedRequest(ctx.http, "GET", fmt::format("{}/v1/identity/group/id/{}", addr, escapePathSegment(id)),
                             token, "");
    if (!read || read->status != 200) continue;
    const JsonMembers details = extractDataEnvelope(*read);
    if (memberText(details, "type") != "external") continue;
    externalGroup group;
    group.ID = id;
    group.Name = memberText(details, "name");
    group.Policies = stringList(details, "policies");
    if (auto alias = details.find("alias"); alias != details.end()) {
      group.AliasName = memberText(alias->second, "name");
      group.AliasID = memberText(alias->second, "id");
    }
    groups.push_back(std::move(group));
  }
  return groups;
}

}  // namespace keepctl
