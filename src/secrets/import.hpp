#pragma once
// The wizard's variable import: a .env file, pasted lines, or hidden entry.

#include <string>

#include "util/env_file.hpp"
#include "session/context.hpp"

namespace keepctl {

// The variables from envFile when it is set, else from the method the operator
// picks in the import menu. Fails with "reading env file: <cause>", ".env file
// path is required", "parsing input: <cause>", "reading value: <cause>" or "no
// secrets entered".
Result<VariableSet> importVariables(Context& ctx, const std::string& envFile);

}  // namespace keepctl
