// Identity-provider groups turned into OpenBao rights: the OIDC mount's
// accessor, one binding (an external group and its alias), the listing of
// the bindings and the menu that adds and removes them.

#include "oidc/group_bindings.hpp"

#include "server/openbao.hpp"
#include "terminal/prompts.hpp"
#include "util/control_chars.hpp"
#include "util/strings.hpp"

namespace keepctl {

Result<std::string> getOIDCAccessor(Context& ctx, std::string_view addr, std::string_view token) {
  auto mounts = listAuthMounts({.http = ctx.http, .addr = addr, .token = token, .timeout = kSetupRequestTimeout});
  if (!mounts) return wrap("reading auth mounts", mounts.error());
  if (mounts->status != 200) return failf("reading auth mounts: {}", serverError(*mounts));
  return oidcAccessorOf(mounts->table);
}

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
  const OpenBao bao{.http = ctx.http, .addr = addr, .token = token, .timeout = kSetupRequestTimeout};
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

Result<std::vector<externalGroup>> listExternalGroups(Context& ctx, std::string_view addr, std::string_view token) {
  const OpenBao bao{.http = ctx.http, .addr = addr, .token = token, .timeout = kSetupRequestTimeout};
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

namespace {

void printRow(Console& out, std::string_view first, std::string_view second) {
  out.print("  {} {}\n", padRight(first, 25), second);
}

void printBindings(Console& out, const std::vector<externalGroup>& groups) {
  if (groups.empty()) {
    out.line("  No group bindings configured.");
    return;
  }
  printRow(out, "IDP GROUP", "POLICY");
  printRow(out, "---------", "------");
  for (const externalGroup& group : groups) {
    const std::string& shown = group.AliasName.empty() ? group.Name : group.AliasName;
    printRow(out, escapeControl(shown), escapeControl(join(group.Policies, ", ")));
  }
}

}  // namespace

Result<> manageGroupBindings(Context& ctx, std::string_view addr, std::string_view token) {
  Console& out = ctx.console;
  auto accessor = getOIDCAccessor(ctx, addr, token);
  if (!accessor) return std::unexpected(accessor.error());
  while (true) {
    out.line();
    out.line("── Group → Policy Bindings ──");
    out.line();
    auto groups = listExternalGroups(ctx, addr, token);
    if (!groups) return std::unexpected(groups.error());
    printBindings(out, *groups);
    out.line();
    out.line("  Visible in OpenBao UI: Access → Groups");
    out.line();
    out.line("  Options:");
    out.line("    1) Add a group binding");
    out.line("    2) Remove a group binding");
    out.line("    3) Done");
    out.line();
    const std::string choice = ctx.prompter.line("  Choose [3]: ");
    if (choice == "1") {
      if (auto added = addGroupBinding(ctx, addr, token, *accessor); !added) return added;
    } else if (choice == "2") {
      if (auto removed = removeGroupBinding(ctx, addr, token, *groups); !removed) return removed;
    } else {
      break;
    }
  }
  out.line("  Done.");
  return {};
}

Result<> addGroupBinding(Context& ctx, std::string_view addr, std::string_view token, std::string_view accessor) {
  Console& out = ctx.console;
  out.line();
  const std::string group = ctx.prompter.line("  IdP group name: ");
  if (group.empty()) {
    out.line("  Cancelled.");
    return {};
  }
  out.line();
  out.line("  Which policy should this group get?");
  out.line("    admin   — full access (read/write/delete everything)");
  out.line("    default — login only (no secret access)");
  out.line("    <name>  — a custom policy you've already created");
  out.line();
  std::string policy = ctx.prompter.line("  Policy [admin]: ");
  if (policy.empty()) policy = "admin";
  if (auto bound = createGroupBinding(ctx, addr, token, accessor, group, policy); !bound) return bound;
  out.print("  Binding created: '{}' → {} policy\n", escapeControl(group), escapeControl(policy));
  return {};
}

Result<> removeGroupBinding(Context& ctx, std::string_view addr, std::string_view token,
                            const std::vector<externalGroup>& shown) {
  Console& out = ctx.console;
  if (shown.empty()) {
    out.line("  No bindings to remove.");
    return {};
  }
  out.line();
  const std::string name = ctx.prompter.line("  Group name to remove: ");
  if (name.empty()) {
    out.line("  Cancelled.");
    return {};
  }
  const externalGroup* found = nullptr;
  for (const externalGroup& group : shown) {
    if (group.Name == name || group.AliasName == name) {
      found = &group;
      break;
    }
  }
  if (found == nullptr) {
    out.print("  Group '{}' not found.\n", escapeControl(name));
    return {};
  }
  const OpenBao bao{.http = ctx.http, .addr = addr, .token = token, .timeout = kSetupRequestTimeout};
  if (!found->AliasID.empty()) {
    // Deleting the group removes its alias too; this is only belt and braces.
    (void)deleteGroupAlias(bao, found->AliasID);
  }
  auto removed = deleteGroup(bao, found->ID);
  if (!removed) return wrap("removing group", removed.error());
  if (removed->status != 200 && removed->status != 204) {
    return failf("removing group: {}", serverError(*removed));
  }
  out.print("  Group '{}' removed.\n", escapeControl(found->Name));
  return {};
}

}  // namespace keepctl
