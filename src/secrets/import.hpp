#pragma once
// The wizard's variable import: a .env file, pasted lines, or hidden entry.

#include <string>

#include "secrets/env_file.hpp"
#include "session/context.hpp"

namespace keepctl {

// The variables from envFile when it is set, else from the method the operator
// picks in the import menu. Fails with "reading env file: %w", ".env file path
// is required", "parsing input: %w", "reading value: %w" or "no secrets entered".
Result<VariableSet> importVariables(Context& ctx, const std::string& envFile);

}  // namespace keepctl
