#pragma once
// The server's answers about identity groups and auth mounts, decoded without
// any request, so that hostile or odd answers can be tried on their own.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "oidc/group_bindings.hpp"
#include "server/http.hpp"

namespace keepctl {

// The group IDs under `keys` of a LIST answer on identity/group/id, in the
// server's order; text keys only, and never an empty one (it would name the
// collection, not a group). Empty when there are none. Never fails.
std::vector<std::string> listedGroupIDs(const HttpResponse& listing);

// The group that a read of identity/group/id/<id> answered, with ID set to
// id; nothing when the answer does not describe an external group. Never fails.
std::optional<externalGroup> externalGroupOf(std::string_view id, const HttpResponse& read);

// The `id` of the group in a create or read answer on identity/group; empty
// when it has none. Never fails.
std::string groupIDOf(const HttpResponse& answer);

// The accessor of the "oidc/" mount in a sys/auth answer. Fails with "OIDC
// auth method not found" or "could not read OIDC mount accessor".
Result<std::string> oidcAccessorOf(const HttpResponse& mounts);

}  // namespace keepctl
