#pragma once
// How the OIDC workflows talk to the server: every request bounded in time,
// every server text made terminal-safe before it reaches a message.

#include <chrono>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "server/api.hpp"
#include "server/http.hpp"
#include "util/secret.hpp"
#include "util/secret_json.hpp"

namespace keepctl {

// Long enough for a slow server, short enough that a silent one cannot hang setup.
inline constexpr std::chrono::seconds kOIDCRequestTimeout{60};

// The response to method + url with Content-Type application/json and, when
// token is not empty, X-Vault-Token, waiting at most kOIDCRequestTimeout.
// Fails only on transport errors (returned unchanged).
Result<HttpResponse> timedRequest(HttpClient& http, std::string_view method, std::string_view url,
                                  std::string_view token, std::string_view body);

// apiError's text of the response with control characters escaped. Never fails.
std::string serverError(const HttpResponse& response);

// The value as compact JSON; text that is not valid UTF-8 gets U+FFFD in
// its place instead of failing. Never fails.
std::string compactJSON(const nlohmann::json& value);

// The string member name of members; empty when missing or not a string.
std::string memberText(const JsonMembers& members, std::string_view name);

// The string member name of a JSON object; empty when missing or not a string.
std::string memberText(const nlohmann::json& object, std::string_view name);

}  // namespace keepctl
