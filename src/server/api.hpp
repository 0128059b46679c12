#pragma once
// The request layer that carries almost every call to an OpenBao server.

#include <chrono>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "server/http.hpp"

namespace keepctl {

using JsonMembers = std::map<std::string, nlohmann::json>;

// The total time any request through apiRequest may take unless told otherwise.
inline constexpr std::chrono::milliseconds kDefaultRequestTimeout{30'000};

// The response to method + url with Content-Type application/json and, when
// token is not empty, X-Vault-Token, all within timeout; any status is a
// response. Fails only on transport errors (returned unchanged), a time-out
// among them.
Result<HttpResponse> apiRequest(HttpClient& http, std::string_view method, std::string_view url, std::string_view token,
                                std::string_view body, std::chrono::milliseconds timeout = kDefaultRequestTimeout);

// The request apiRequest sends, for a batch (HttpClient::sendEach). Never fails.
HttpRequest makeAPIRequest(std::string_view method, std::string_view url, std::string_view token, std::string_view body,
                           std::chrono::milliseconds timeout = kDefaultRequestTimeout);

// The value as compact JSON, for a request body; text that is not valid UTF-8
// gets U+FFFD in its place instead of failing. Never fails.
std::string compactJSON(const nlohmann::json& value);

// The one-line message for a failed response, <HTTP error> in function
// comments: "HTTP <status>: <errors>" from an errors or warnings member (as
// formatJsonValue writes it), "HTTP <status>: <body text>", or "HTTP <status>
// (no response body)". Only the first 4096 bytes are looked at. Never fails.
std::string apiError(const HttpResponse& response);

// The most of a response body that an error message quotes.
inline constexpr std::size_t kErrorBodyBytes = 4096;

// The part of the body an error may quote: its first kErrorBodyBytes bytes,
// as apiError reads it. Never fails.
std::string_view errorBodyExcerpt(const HttpResponse& response);

// The members of the non-empty `data` object, else the top-level members, else
// nothing. Never fails.
JsonMembers extractDataEnvelope(const HttpResponse& response);

// The string member name of members; empty when missing or not a string.
std::string memberText(const JsonMembers& members, std::string_view name);

// The string member name of a JSON object; empty when missing or not a string.
std::string memberText(const nlohmann::json& object, std::string_view name);

}  // namespace keepctl
