// Identity-provider groups turned into OpenBao rights: the OIDC mount's
// accessor, one binding (an external group and its alias), the bounded
// listing of the bindings and the menu that adds and removes them.

#include "oidc/group_bindings.hpp"

#include <algorithm>
#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "server/openbao.hpp"
#include "terminal/prompts.hpp"
#include "util/control_chars.hpp"
#include "util/strings.hpp"

namespace keepctl {

Result<std::string> getOIDCAccessor(Context& ctx, std::string_view addr, std::string_view token) {
  const OpenBao bao{.http = ctx.http, .addr = addr, .token = token, .timeout = kSetupRequestTimeout};
  auto mounts = TRY_WRAP("reading auth mounts", listAuthMounts(bao));
  if (mounts.status != 200) return failf("reading auth mounts: {}", serverError(mounts));
  return oidcAccessorOf(mounts.table);
}

namespace {

// The ID of an existing group, read by name: a create for a name the server
// already has updates that group and answers 204 without a body.
Result<std::string> existingGroupID(const OpenBao& bao, std::string_view group) {
  auto read = TRY_WRAP("reading identity group", readGroupByName(bao, group));
  if (read.status != 200) return failf("reading identity group: {}", serverError(read));
  return read.id;
}

// Names (of groups, aliases on one mount, policies) are one name to the server
// when they differ only in case.
bool sameName(std::string_view left, std::string_view right) {
  return left == right || toLower(left) == toLower(right);
}

// True when the group's alias is already this binding's: on the mount with
// accessor, called group.
bool aliasInPlace(const ExternalGroup& current, std::string_view accessor, std::string_view group) {
  return !current.aliasID.empty() && current.aliasMountAccessor == accessor && sameName(current.aliasName, group);
}

// A group holds one alias, so a new one replaces the old and the provider
// group it named loses this group's policies without a word from the server.
Result<bool> replaceAlias(Context& ctx, const ExternalGroup& current, std::string_view accessor,
                          std::string_view group) {
  Console& out = ctx.console;
  const std::string name = escapeControl(current.name);
  const std::string old = escapeControl(current.aliasName);
  out.line();
  if (current.aliasMountAccessor == accessor) {
    out.print("  Group '{}' is bound to provider group '{}'.\n", name, old);
  } else {
    out.print("  Group '{}' has the alias '{}' on another auth method.\n", name, old);
  }
  out.print("  A group has one alias: binding it to '{}' replaces that one,\n", escapeControl(group));
  out.print("  and members of '{}' no longer get the group's policies.\n", old);
  return TRY(ctx.prompter.confirm("  Replace the alias? [y/N] ", Answer::No)) == Answer::Yes;
}

// The group's policies and policy, once: the server compares policy names
// without case.
std::vector<std::string> withPolicy(const ExternalGroup* current, std::string_view policy) {
  std::vector<std::string> policies;
  if (current != nullptr) policies = current->policies;
  const bool present = std::ranges::any_of(policies, [&](const std::string& held) { return sameName(held, policy); });
  if (!present) policies.emplace_back(policy);
  return policies;
}

// After a 400 to the alias create, which the server also gives when the
// alias is already there: the binding holds only when the server names this
// group as the owner of the name on this mount.
Result<GroupBound> refusedAliasOwner(const OpenBao& bao, const Reply& refused, std::string_view accessor,
                                     std::string_view group, std::string_view groupID) {
  auto owner = TRY_WRAP("looking up group alias", lookupGroupByAlias(bao, group, accessor));
  // 204: no alias of that name on the mount, so the 400 had another cause.
  if (owner.status == 204) return failf("creating group alias: {}", serverError(refused));
  if (owner.status != 200) return failf("looking up group alias: {}", serverError(owner));
  if (owner.id == groupID) return GroupBound::Yes;
  if (!owner.external) return failf("creating group alias: {}", serverError(refused));
  const ExternalGroup& other = *owner.external;
  const std::string policies =
      other.policies.empty() ? "no policies" : "policies: " + escapeControl(join(other.policies, ", "));
  return failf("creating group alias: '{}' is already bound to group '{}' ({}); remove that binding first",
               escapeControl(group), escapeControl(other.name), policies);
}

}  // namespace

Result<GroupBound> bindGroup(Context& ctx, std::string_view addr, std::string_view token, std::string_view accessor,
                             std::string_view group, std::string_view policy) {
  const OpenBao bao{.http = ctx.http, .addr = addr, .token = token, .timeout = kSetupRequestTimeout};
  // Read before any change: the question below must come before the group is touched.
  auto existing = TRY_WRAP("reading identity group", readGroupByName(bao, group));
  if (existing.status != 200 && existing.status != 404) {
    return failf("reading identity group: {}", serverError(existing));
  }
  const ExternalGroup* current = existing.status == 200 && existing.external ? &*existing.external : nullptr;
  const bool inPlace = current != nullptr && aliasInPlace(*current, accessor, group);
  if (current != nullptr && !current->aliasID.empty() && !inPlace) {
    auto replace = TRY(replaceAlias(ctx, *current, accessor, group));
    if (!replace) return GroupBound::Declined;
  }

  // The server replaces a group's policies with those sent: the ones it has stay.
  auto created = TRY_WRAP("creating identity group", createExternalGroup(bao, group, withPolicy(current, policy)));
  std::string groupID;
  if (created.status == 204) {
    if (existing.status == 200) {
      groupID = existing.id;
    } else {
      // Made by someone else since the read.
      groupID = TRY(existingGroupID(bao, group));
    }
  } else if (created.status == 200) {
    groupID = created.id;
  } else {
    return failf("creating identity group: {}", serverError(created));
  }
  if (groupID.empty()) return fail("no group ID in response");
  if (inPlace && current->id == groupID) return GroupBound::Yes;

  auto alias = TRY_WRAP("creating group alias", createGroupAlias(bao, group, accessor, groupID));
  if (alias.status == 200 || alias.status == 204) return GroupBound::Yes;
  if (alias.status == 400) return refusedAliasOwner(bao, alias, accessor, group, groupID);
  return failf("creating group alias: {}", serverError(alias));
}

Result<> createGroupBinding(Context& ctx, std::string_view addr, std::string_view token, std::string_view accessor,
                            std::string_view group, std::string_view policy) {
  auto bound = TRY(bindGroup(ctx, addr, token, accessor, group, policy));
  if (bound == GroupBound::Declined) return failf("group '{}' keeps its alias; nothing changed", escapeControl(group));
  return {};
}

namespace {

// How close to the listing's bound a lost read counts as cut off by it.
constexpr std::chrono::milliseconds kBoundSlack{100};

}  // namespace

Result<GroupListing> listExternalGroups(Context& ctx, std::string_view addr, std::string_view token) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + ctx.bounds.groupList;
  // What is left of the listing's bound, as a request's bound; zero once it has passed.
  const auto left = [&deadline] {
    const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return std::clamp(rest, std::chrono::milliseconds::zero(),
                      std::chrono::duration_cast<std::chrono::milliseconds>(kSetupRequestTimeout));
  };

  // A zero bound would mean none to the transport; the listing has only just begun.
  OpenBao bao{.http = ctx.http,
              .addr = addr,
              .token = token,
              .timeout = std::max(left(), std::chrono::milliseconds{1})};
  auto listing = TRY_WRAP("listing groups", listGroupIDs(bao));
  if (listing.status == 404) return GroupListing{};
  if (listing.status != 200) return failf("listing groups: {}", serverError(listing));

  GroupListing result;
  result.listed = listing.ids.size();
  for (const std::string& id : listing.ids) {
    if (result.read == kMaxListedGroups) break;
    bao.timeout = left();
    if (bao.timeout <= std::chrono::milliseconds::zero()) {
      result.timedOut = true;
      break;
    }
    auto read = readGroupByID(bao, id);
    // The transport may give up a moment before the clock says the bound
    // has passed; a read lost that close to the end was cut off by it.
    if (!read && left() <= kBoundSlack) {
      // Cut off by the bound, not refused: this group was never read.
      result.timedOut = true;
      break;
    }
    ++result.read;
    if (!read || read->status != 200) continue;
    if (read->external) result.groups.push_back(std::move(*read->external));
  }
  return result;
}

namespace {

void printRow(Console& out, std::string_view first, std::string_view second) {
  out.print("  {} {}\n", padRight(first, 25), second);
}

// A bound as the operator reads it: whole seconds when it is some.
std::string groupListLimitText(std::chrono::milliseconds bound) {
  if (bound.count() % 1000 == 0) return fmt::format("{}s", bound.count() / 1000);
  return fmt::format("{}ms", bound.count());
}

void printBindings(Context& ctx, const GroupListing& listing) {
  Console& out = ctx.console;
  if (listing.groups.empty()) {
    out.line(listing.cut() ? "  No group bindings among the groups read." : "  No group bindings configured.");
  } else {
    printRow(out, "IDP GROUP", "POLICY");
    printRow(out, "---------", "------");
    for (const ExternalGroup& group : listing.groups) {
      const std::string& shown = group.aliasName.empty() ? group.name : group.aliasName;
      printRow(out, escapeControl(shown), escapeControl(join(group.policies, ", ")));
    }
  }
  if (!listing.cut()) return;
  out.line();
  if (listing.timedOut) {
    out.print("  List cut: {} of {} identity groups read in {}.\n", listing.read, listing.listed,
              groupListLimitText(ctx.bounds.groupList));
  } else {
    out.print("  List cut: only the first {} of {} identity groups are read.\n", listing.read, listing.listed);
  }
  out.line("  A group not shown can still be removed by its name.");
}

// The shown group an answer names: the first whose name or alias name is
// the answer exactly, else the first that is the answer in another case.
const ExternalGroup* shownGroupNamed(const std::vector<ExternalGroup>& groups, std::string_view name) {
  for (const ExternalGroup& group : groups) {
    if (group.name == name || group.aliasName == name) return &group;
  }
  for (const ExternalGroup& group : groups) {
    if (sameName(group.name, name) || (!group.aliasName.empty() && sameName(group.aliasName, name))) {
      return &group;
    }
  }
  return nullptr;
}

// A group with several policies loses only the one the operator names; the
// group and its alias stay for the others.
Result<> unbindPolicy(Context& ctx, const OpenBao& bao, const ExternalGroup& group) {
  Console& out = ctx.console;
  const std::string name = escapeControl(group.name);
  out.print("  Group '{}' has more than one policy: {}\n", name, escapeControl(join(group.policies, ", ")));
  auto typed = TRY(ctx.prompter.line("  Policy to unbind (empty to cancel): "));
  if (typed.empty()) {
    out.line("  Cancelled.");
    return {};
  }
  std::vector<std::string> rest;
  std::optional<std::string> named;
  for (const std::string& policy : group.policies) {
    if (!named && sameName(policy, typed)) {
      named = policy;
    } else {
      rest.push_back(policy);
    }
  }
  if (!named) {
    out.print("  Group '{}' has no policy '{}'.\n", name, escapeControl(typed));
    return {};
  }
  // The name as stored: a write by name also sets the name's case.
  auto written = TRY_WRAP("unbinding policy", createExternalGroup(bao, group.name, rest));
  if (written.status != 200 && written.status != 204) return failf("unbinding policy: {}", serverError(written));
  // Said unbound only once the group, read back, no longer holds it.
  auto after = TRY_WRAP("reading identity group", readGroupByName(bao, group.name));
  if (after.status != 200) return failf("reading identity group: {}", serverError(after));
  if (!after.external ||
      std::ranges::any_of(after.external->policies, [&](const std::string& held) { return sameName(held, *named); })) {
    return failf("unbinding policy: group '{}' still holds policy '{}'", name, escapeControl(*named));
  }
  out.print("  Policy '{}' unbound from group '{}'; it keeps: {}\n", escapeControl(*named), name,
            escapeControl(join(rest, ", ")));
  return {};
}

}  // namespace

Result<> manageGroupBindings(Context& ctx, std::string_view addr, std::string_view token) {
  Console& out = ctx.console;
  auto accessor = TRY(getOIDCAccessor(ctx, addr, token));
  while (true) {
    out.line();
    out.line("── Group → Policy Bindings ──");
    out.line();
    auto listing = TRY(listExternalGroups(ctx, addr, token));
    printBindings(ctx, listing);
    out.line();
    out.line("  Visible in OpenBao UI: Access → Groups");
    out.line();
    out.line("  Options:");
    out.line("    1) Add a group binding");
    out.line("    2) Remove a group binding");
    out.line("    3) Done");
    out.line();
    auto chosen = TRY(ctx.prompter.line("  Choose [3]: "));
    const std::string& choice = chosen;
    if (choice == "1") {
      TRY(addGroupBinding(ctx, addr, token, accessor));
    } else if (choice == "2") {
      TRY(removeGroupBinding(ctx, addr, token, listing));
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
  auto typedGroup = TRY(ctx.prompter.line("  IdP group name: "));
  const std::string& group = typedGroup;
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
  auto typedPolicy = TRY(ctx.prompter.line("  Policy [admin]: "));
  std::string policy = std::move(typedPolicy);
  if (policy.empty()) policy = "admin";
  auto bound = TRY(bindGroup(ctx, addr, token, accessor, group, policy));
  if (bound == GroupBound::Declined) {
    out.line("  Nothing changed.");
    return {};
  }
  out.print("  Binding created: '{}' → {} policy\n", escapeControl(group), escapeControl(policy));
  return {};
}

Result<> removeGroupBinding(Context& ctx, std::string_view addr, std::string_view token, const GroupListing& shown) {
  Console& out = ctx.console;
  if (shown.groups.empty() && !shown.cut()) {
    out.line("  No bindings to remove.");
    return {};
  }
  out.line();
  auto typedName = TRY(ctx.prompter.line("  Group name to remove: "));
  const std::string& name = typedName;
  if (name.empty()) {
    out.line("  Cancelled.");
    return {};
  }
  const OpenBao bao{.http = ctx.http, .addr = addr, .token = token, .timeout = kSetupRequestTimeout};
  std::optional<ExternalGroup> found;
  if (const ExternalGroup* listed = shownGroupNamed(shown.groups, name)) {
    // Read again: its policies now decide what is removed.
    auto read = TRY_WRAP("reading identity group", readGroupByID(bao, listed->id));
    if (read.status != 200 && read.status != 404) return failf("reading identity group: {}", serverError(read));
    if (read.status == 200) found = std::move(read.external);
  } else if (shown.cut()) {
    // Past the cut the server itself finds the name, in any case.
    auto read = TRY_WRAP("reading identity group", readGroupByName(bao, name));
    if (read.status != 200 && read.status != 404) return failf("reading identity group: {}", serverError(read));
    if (read.status == 200) found = std::move(read.external);
  }
  if (!found) {
    out.print("  Group '{}' not found.\n", escapeControl(name));
    return {};
  }
  // Other policies of the group are other bindings: only the one named goes.
  if (found->policies.size() > 1) return unbindPolicy(ctx, bao, *found);
  if (!found->aliasID.empty()) {
    // Deleting the group removes its alias too; this is only belt and braces,
    // so its failure is no failure of the removal.
    (void)deleteGroupAlias(bao, found->aliasID);
  }
  auto removed = TRY_WRAP("removing group", deleteGroup(bao, found->id));
  if (removed.status != 200 && removed.status != 204) {
    return failf("removing group: {}", serverError(removed));
  }
  out.print("  Group '{}' removed.\n", escapeControl(found->name));
  return {};
}

}  // namespace keepctl
