#pragma once
// Identity-provider groups turned into OpenBao rights: an external identity
// group carrying a policy, tied to the provider's group name by an alias on
// the "oidc/" auth method.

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

// Binds the provider group to the policy: an external identity group and its
// alias, both named group. An existing group of that name is updated (the
// server then answers 204 and the group is read back by name); an existing
// alias is kept. Fails with "creating identity group: <cause>" /
// "<HTTP error>", "reading identity group: <cause>" / "<HTTP error>", "no group
// ID in response", or "creating group alias: <cause>" / "<HTTP error>".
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
// group name cancels. Fails with createGroupBinding's error.
Result<> addGroupBinding(Context& ctx, std::string_view addr, std::string_view token, std::string_view accessor);

// Asks for a name from shown and deletes that group with its alias; an empty
// or unknown name only prints a line. Fails with "removing group: <cause>" /
// "<HTTP error>".
Result<> removeGroupBinding(Context& ctx, std::string_view addr, std::string_view token,
                            const std::vector<externalGroup>& shown);

}  // namespace keepctl
