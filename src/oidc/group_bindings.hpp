#pragma once
// Identity-provider groups turned into OpenBao rights: an external identity
// group carrying a policy, tied to the provider's group name by an alias on
// the "oidc/" auth method. The server compares group names, and alias names
// on one mount, without case: `Admins` and `admins` are one group.

#include <string>
#include <string_view>
#include <vector>

#include "server/answers.hpp"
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
// server answers 204 and its ID comes from that read); an alias already there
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

// The external identity groups in the server's order; empty when there are
// none. A group whose details cannot be read is left out. Fails with
// "listing groups: <cause>" / "<HTTP error>".
Result<std::vector<externalGroup>> listExternalGroups(Context& ctx, std::string_view addr, std::string_view token);

// The interactive menu that lists the bindings and adds or removes them until
// the operator is done. Fails with the first error of the operations above,
// unchanged, or with "removing group: <cause>" / "<HTTP error>".
Result<> manageGroupBindings(Context& ctx, std::string_view addr, std::string_view token);

// Asks for a group and a policy (default admin) and binds them; an empty
// group name cancels, a declined alias replacement prints "  Nothing
// changed.". Fails with bindGroup's error.
Result<> addGroupBinding(Context& ctx, std::string_view addr, std::string_view token, std::string_view accessor);

// Asks for a name from shown and deletes that group with its alias; an empty
// or unknown name only prints a line. Fails with "removing group: <cause>" /
// "<HTTP error>".
Result<> removeGroupBinding(Context& ctx, std::string_view addr, std::string_view token,
                            const std::vector<externalGroup>& shown);

}  // namespace keepctl
