#pragma once
// The server's answers about identity groups, and the accessor of the "oidc/"
// auth mount that their aliases name. Decoded without any request, like the
// readers in server/answers.hpp; a member missing or of the wrong kind reads
// as empty.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/answers.hpp"
#include "server/http.hpp"
#include "util/error.hpp"

namespace keepctl {

// One external identity group as the server lists it.
struct ExternalGroup {
  std::string id;
  std::string name;
  std::vector<std::string> policies;
  std::string aliasName;           // the provider's group name; empty without an alias
  std::string aliasID;             // empty without an alias
  std::string aliasMountAccessor;  // the accessor of the auth mount the alias is on
};

// The group IDs under `keys` of a LIST answer on identity/group/id, in the
// server's order; text keys only, and never an empty one (it would name the
// collection, not a group). Empty when there are none. Never fails.
std::vector<std::string> listedGroupIDs(const HttpResponse& listing);

// The group that a read of identity/group/id/<id> (or any answer that
// describes one group) answered, with ID set to id; nothing when the answer
// does not describe an external group. Never fails.
std::optional<ExternalGroup> externalGroupOf(std::string_view id, const HttpResponse& read);

// The `id` of the group in a create or read answer on identity/group; empty
// when it has none. Never fails.
std::string groupIDOf(const HttpResponse& answer);

// The accessor of the "oidc/" mount in a sys/auth answer (decoded, or as it
// came). Fails with "OIDC auth method not found" or "could not read OIDC mount
// accessor".
Result<std::string> oidcAccessorOf(const MountTable& mounts);
Result<std::string> oidcAccessorOf(const HttpResponse& mounts);

}  // namespace keepctl
