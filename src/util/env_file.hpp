#pragma once
// .env text turned into a set of variables. Values are secrets and stay in Secret.

#include <map>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/secret.hpp"

namespace keepctl {

// Variable name to value; names are not secret, values are. Listings of it
// have no meaningful order.
using VariableSet = std::map<std::string, Secret>;

// The variables of the .env text (comments, blank lines and NAME=value lines;
// quotes at either end of a value are stripped unpaired). Fails with
// "no valid KEY=VALUE pairs found" when no line defines a variable, or with
// "line N: the value of NAME is not valid UTF-8 ..." (the value never shown)
// or "line N: the variable name is not valid UTF-8".
Result<VariableSet> parseEnvLines(std::string_view text);

// The variables of the .env file at path. Fails with the file system's error
// ("open <path>: ..."), when the file is larger than kMaxEnvFileBytes, or with
// parseEnvLines' error.
Result<VariableSet> parseEnvFile(const std::string& path);

// Largest .env file read; a bigger one (or a device such as /dev/zero) is refused.
inline constexpr std::size_t kMaxEnvFileBytes = 1024 * 1024;

// Wipes every value of the set, keeping the names. Never fails.
void wipeValues(VariableSet& variables);

}  // namespace keepctl
