#pragma once
// What the OIDC workflows share about talking to the server: the time bound
// of every request and how a refusal is quoted.

#include <chrono>
#include <string>

#include "server/openbao.hpp"

namespace keepctl {

// Long enough for a slow server, short enough that a silent one cannot hang setup.
inline constexpr std::chrono::seconds kOIDCRequestTimeout{60};

// The reply's <HTTP error> text with control characters escaped. Never fails.
std::string serverError(const Reply& reply);

}  // namespace keepctl
