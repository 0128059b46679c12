// One binding: an external identity group carrying the policy, and its alias
// naming the provider's group on the OIDC mount.

#include <fmt/format.h>

#include "oidc/group_answers.hpp"
#include "oidc/group_bindings.hpp"
#include "oidc/request.hpp"
#include "util/path_segment.hpp"

namespace keepctl {
namespace {

// The ID of an existing group, read by name. The server answers a create for
// a name it already has by updating that group and replying 204 without a
// body, so the ID has to be fetched to go on with the alias.
Result<std::string> existingGroupID(Context& ctx, std::string_view addr, std::string_view token,
                                    std::string_view group) {
  auto response = timedRequest(ctx.http, "GET",
                               fmt::format("{}/v1/identity/group/name/{}", addr, escapePathSegment(group)), token, "");
  if (!response) return wrap("reading identity group", response.error());
  if (response->status != 200) return failf("reading identity group: {}", serverError(*response));
  return groupIDOf(*response);
}

}  // namespace

Result<> createGroupBinding(Context& ctx, std::string_view addr, std::string_view token, std::string_view accessor,
                            std::string_view group, std::string_view policy) {
  const nlohmann::json groupBody = {
      {"name", group}, {"type", "external"}, {"policies", nlohmann::json::array({policy})}};
  auto created = timedRequest(ctx.http, "POST", fmt::format("{}/v1/identity/group", addr), token,
                              compactJSON(groupBody));
  if (!created) return wrap("creating identity group", created.error());

  std::string groupID;
  if (created->status == 204) {
    auto existing = existingGroupID(ctx, addr, token, group);
    if (!existing) return std::unexpected(existing.error());
    groupID = std::move(*existing);
  } else if (created->status == 200) {
    groupID = groupIDOf(*created);
  } else {
    return failf("creating identity group: {}", serverError(*created));
  }
  if (groupID.empty()) return fail("no group ID in response");

  const nlohmann::json aliasBody = {{"name", group}, {"mount_accessor", accessor}, {"canonical_id", groupID}};
  auto alias = timedRequest(ctx.http, "POST", fmt::format("{}/v1/identity/group-alias", addr), token,
                            compactJSON(aliasBody));
  if (!alias) return wrap("creating group alias", alias.error());
  // 400: the alias already exists on this mount, which is what a re-run wants.
  if (alias->status == 200 || alias->status == 204 || alias->status == 400) return {};
  return failf("creating group alias: {}", serverError(*alias));
}

}  // namespace keepctl
