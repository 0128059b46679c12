#pragma once
// Identity-provider groups turned into OpenBao rights: an external identity
// group carrying a policy, tied to the provider's group name by an alias on
// the "oidc/" auth method. The server compares group names, and alias names
// on one mount, without case: `Admins` and `admins` are one group.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "server/group_answers.hpp"
#include "session/context.hpp"

namespace keepctl {

// The accessor of the auth method mounted at "oidc/". Fails with "reading auth
// mounts: <cause>" / "<HTTP error>", "OIDC auth method not found" or "could not
// read OIDC mount accessor".
Result<std::string> getOIDCAccessor(Context& ctx, std::string_view addr, std::string_view token);

// What bindGroup did: bound the group, or changed nothing because the
// operator kept the alias the group already had.
enum class GroupBound { Yes, Declined };

// Binds the provider group to the policy: an external identity group and its
// alias on the mount with accessor, both named group. The group is read by
// name first. When it has an alias for another provider group, the new alias
// would replace it and unbind that provider group, so this is said and asked
// first (default no); a no changes nothing. An existing group is updated (the
// server answers 204 and its ID comes from that read) and keeps the policies
// it has: the server replaces them with those sent, so policy is sent along
// with them (once, whatever its case); an alias already there
// with this name is kept. A refused alias (400) is a success only when the
// server then names this group as the owner of that alias. Fails with
// "reading identity group: <cause>" / "<HTTP error>", "creating identity group:
// <cause>" / "<HTTP error>", "no group ID in response", "creating group alias:
// <cause>" / "<HTTP error>", "looking up group alias: <cause>" / "<HTTP
// error>", or "creating group alias: '<group>' is already bound to group
// '<other>' (policies: <list>); remove that binding first" (or "(no
// policies)").
Result<GroupBound> bindGroup(Context& ctx, std::string_view addr, std::string_view token, std::string_view accessor,
                             std::string_view group, std::string_view policy);

// bindGroup for a caller that needs the binding: a declined replacement fails
// with "group '<group>' keeps its alias; nothing changed".
Result<> createGroupBinding(Context& ctx, std::string_view addr, std::string_view token, std::string_view accessor,
                            std::string_view group, std::string_view policy);

// At most this many identity groups are read for one listing; each costs a
// request, and a table longer than this is no use on a terminal anyway.
inline constexpr std::size_t kMaxListedGroups = 200;

// The external identity groups one listing found.
struct GroupListing {
  std::vector<ExternalGroup> groups;  // in the server's order
  std::size_t listed = 0;             // identity groups the server listed, internal ones too
  std::size_t read = 0;               // of those, the ones read before the listing stopped
  bool timedOut = false;              // stopped by the time bound rather than kMaxListedGroups
  // True when some listed groups were never read.
  bool cut() const { return read < listed; }
};

// The external identity groups in the server's order. Reads stop after
// kMaxListedGroups groups, or when ctx.bounds.groupList has passed since the
// listing began (each request is bounded by what is left of it); the
// listing is then cut. A group whose details cannot be read is left out.
// Fails with "listing groups: <cause>" / "<HTTP error>".
Result<GroupListing> listExternalGroups(Context& ctx, std::string_view addr, std::string_view token);

// The interactive menu that lists the bindings and adds or removes them until
// the operator is done; a cut list says so under the table. Fails with the
// first error of the operations above, unchanged, or of removeGroupBinding.
Result<> manageGroupBindings(Context& ctx, std::string_view addr, std::string_view token);

// Asks for a group and a policy (default admin) and binds them; an empty
// group name cancels, a declined alias replacement prints "  Nothing
// changed.". Fails with bindGroup's error.
Result<> addGroupBinding(Context& ctx, std::string_view addr, std::string_view token, std::string_view accessor);

// Asks for a name and unbinds that group: the first shown group whose name or
// alias name is the answer exactly, else the first that is the answer in
// another case. When the listing was cut, a name not shown is read from the
// server (as a group name); a shown one is read again by its ID. A group with
// one policy or none is deleted with its alias; one with more keeps all but
// the policy the operator then names. An empty or unknown name (or policy)
// only prints a line. Fails with "reading identity group: <cause>" / "<HTTP
// error>", "removing group: <cause>" / "<HTTP error>" or "unbinding policy:
// <cause>" / "<HTTP error>".
Result<> removeGroupBinding(Context& ctx, std::string_view addr, std::string_view token, const GroupListing& shown);

}  // namespace keepctl
