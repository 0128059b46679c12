// One binding: an external identity group carrying the policy, and its alias
// naming the provider's group on the OIDC mount.

#include "oidc/group_bindings.hpp"
#include "oidc/request.hpp"
#include "server/openbao.hpp"
#include "util/control_chars.hpp"

namespace keepctl {
namespace {

// The ID of an existing group, read by name. The server answers a create for
// a name it already has by updating that group and replying 204 without a
// body, so the ID has to be fetched to go on with the alias.
Result<std::string> existingGroupID(const OpenBao& bao, std::string_view group) {
  auto read = readGroupByName(bao, group);
  if (!read) return wrap("reading identity group", read.error());
  if (read->status != 200) return failf("reading identity group: {}", serverError(*read));
  return read->id;
}

}  // namespace

Result<> createGroupBinding(Context& ctx, std::string_view addr, std::string_view token, std::string_view accessor,
                            std::string_view group, std::string_view policy) {
  const OpenBao bao{.http = ctx.http, .addr = addr, .token = token, .timeout = kOIDCRequestTimeout};
  auto created = createExternalGroup(bao, group, {std::string(policy)});
  if (!created) return wrap("creating identity group", created.error());

  std::string groupID;
  if (created->status == 204) {
    auto existing = existingGroupID(bao, group);
    if (!existing) return std::unexpected(existing.error());
    groupID = std::move(*existing);
  } else if (created->status == 200) {
    groupID = created->id;
  } else {
    return failf("creating identity group: {}", serverError(*created));
  }
  if (groupID.empty()) return fail("no group ID in response");

  auto alias = createGroupAlias(bao, group, accessor, groupID);
  if (!alias) return wrap("creating group alias", alias.error());
  // 400: the alias already exists on this mount, which is what a re-run wants.
  if (alias->status == 200 || alias->status == 204 || alias->status == 400) return {};
  return failf("creating group alias: {}", serverError(*alias));
}

}  // namespace keepctl
