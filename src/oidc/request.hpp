#pragma once
// What the OIDC workflows share about talking to the server: the time bound
// of every request and the JSON text of the bodies they build.

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "server/api.hpp"
#include "util/secret_json.hpp"

namespace keepctl {

// Long enough for a slow server, short enough that a silent one cannot hang setup.
inline constexpr std::chrono::seconds kOIDCRequestTimeout{60};

// The value as compact JSON; text that is not valid UTF-8 gets U+FFFD in
// its place instead of failing. Never fails.
std::string compactJSON(const nlohmann::json& value);

}  // namespace keepctl
