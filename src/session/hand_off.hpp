#pragma once
// The first run's hand-offs: deploy and init go on to OIDC setup with the new
// root token, OIDC setup goes on to secrets-init at the same address. Each
// workflow asks whether to go on and then calls the step it was given; the
// shell decides what that step is, so no workflow depends on the next one.

#include <functional>
#include <string_view>

#include "session/context.hpp"
#include "session/target.hpp"
#include "util/secret.hpp"

namespace keepctl {

// The step after init, given the target init resolved and the root token
// (still the caller's, and wiped by it afterwards).
using RootTokenStep = std::function<Result<>(Context& ctx, const Target& target, const Secret& rootToken)>;

// The step after OIDC setup, given only the address: it signs in on its own.
using AddressStep = std::function<Result<>(Context& ctx, std::string_view addr)>;

}  // namespace keepctl
