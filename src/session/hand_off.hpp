#pragma once
// The first run's hand-offs: deploy and init go on to OIDC setup with the new
// root token, OIDC setup goes on to secrets-init at the same address. Each
// workflow asks whether to go on and then calls the step it was given; the
// shell decides what that step is, so no workflow depends on the next one.

#include <functional>
#include <string_view>

#include "session/context.hpp"
#include "util/secret.hpp"

namespace keepctl {

// The step after init, given the address and the root token (still the
// caller's, and wiped by it afterwards).
using RootTokenStep = std::function<Result<>(Context& ctx, std::string_view addr, const Secret& rootToken)>;

// The step after OIDC setup, given only the address: it signs in on its own.
using AddressStep = std::function<Result<>(Context& ctx, std::string_view addr)>;

// A step on one stack before a change to it (the backup an upgrade offers),
// given the stack's name as --name takes it ("root" for the root instance).
using StackStep = std::function<Result<>(Context& ctx, std::string_view name)>;

}  // namespace keepctl
