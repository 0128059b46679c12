#pragma once
// The identity provider's issuer, learnt from its OpenID discovery document.

#include <chrono>
#include <string>
#include <string_view>

#include "server/http.hpp"

namespace keepctl {

// The URL of the discovery document for what the operator typed: an issuer or
// a document URL, with or without one trailing slash on either side of the
// "/.well-known/openid-configuration" suffix, surrounding white space ignored.
// Never fails.
std::string discoveryDocumentURL(std::string_view input);

// The issuer named by the discovery document for input, exactly as the
// document gives it, fetched within timeout. Fails with "fetching discovery
// document at <url>: <cause>" (also past the timeout), "discovery document
// returned HTTP <status> (tried <url>)", "parsing discovery document: <cause>"
// or "discovery document has no issuer field (tried <url>)".
Result<std::string> normalizeDiscoveryURL(HttpClient& http, std::string_view input,
                                          std::chrono::milliseconds timeout);

// The issuer of a discovery document body, exactly as given; shownURL is the
// (already terminal-safe) document URL named in the last error. Fails with
// "parsing discovery document: <cause>" (whose cause never quotes the body) or
// "discovery document has no issuer field (tried <shownURL>)".
Result<std::string> discoveryIssuer(std::string_view body, std::string_view shownURL);

}  // namespace keepctl
