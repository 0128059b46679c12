#pragma once
// Example project secrets under secret/examples/, so that a fresh OIDC
// sign-in has something to show.

#include <map>
#include <span>
#include <string>
#include <string_view>

#include "session/context.hpp"
#include "util/env_file.hpp"

namespace keepctl {

// Example name (catalogue path without ".envs/examples/" and ".env", e.g.
// "dev/go-api") to its variables. Files that hold no valid line are left out.
using ExampleSecretSet = std::map<std::string, VariableSet>;

// The example secret set of the catalogue; empty without one. Never fails.
ExampleSecretSet loadExampleSecrets(std::span<const ExampleEnvFile> catalogue);

// Writes every example of ctx.examples to secret/examples/<name>; true when at
// least one write was answered 200 or 204. Prints nothing; never fails.
bool writeExampleSecrets(Context& ctx, std::string_view addr, std::string_view token);

// Deletes the metadata of every example the catalogue names; other paths under
// examples/ are left alone. Returns how many deletions were not answered 200
// or 204 (those examples may still be there). Prints nothing; never fails.
std::size_t deleteExampleSecrets(Context& ctx, std::string_view addr, std::string_view token);

}  // namespace keepctl
