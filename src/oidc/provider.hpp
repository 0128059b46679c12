#pragma once
// The identity provider side of OIDC setup: its issuer, read from its
// discovery document; where it may send a signed-in operator back to; and
// the server writes that configure sign-in.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/http.hpp"
#include "server/openbao.hpp"
#include "session/context.hpp"
#include "util/secret.hpp"
#include "workspace/config.hpp"
#include "workspace/stacks.hpp"
#include "workspace/workspace.hpp"

namespace keepctl {

// --- discovery ---------------------------------------------------------------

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
Result<std::string> normalizeDiscoveryURL(HttpClient& http, std::string_view input, std::chrono::milliseconds timeout);

// The longest issuer taken. Real ones are short URLs; a longer one is no URL
// the server could fetch, and would flood the terminal if shown.
inline constexpr std::size_t kMaxIssuerBytes = 4096;

// The issuer of a discovery document body, exactly as given; shownURL is the
// (already terminal-safe) document URL named in the last errors. Fails with
// "parsing discovery document: <cause>" (whose cause never quotes the body),
// "discovery document has no issuer field (tried <shownURL>)" or "discovery
// document names an issuer longer than 4096 bytes (tried <shownURL>)".
Result<std::string> discoveryIssuer(std::string_view body, std::string_view shownURL);

// --- redirect URIs -----------------------------------------------------------

// The public site URL of the stack behind a local target address
// ("http://localhost:" or "http://127.0.0.1:" prefix): the first of stacks
// with a site URL whose port ends the address, else the configuration's
// default site URL. Empty for any other address. Never fails.
std::string findSiteURLByAddr(std::string_view addr, const Config& config, const std::vector<StackInfo>& stacks);

// The redirect URIs for addr: the UI and API callbacks under addr, the CLI
// loopback callback on port 8250, and the two callbacks under siteURL (the
// stack's, see findSiteURLByAddr) when it is set and differs from addr.
// Never fails.
std::vector<std::string> buildRedirectURIs(std::string_view addr, std::string_view siteURL);

// --- configuring the server --------------------------------------------------

// The one role set-up creates and makes the default of every sign-in.
inline constexpr std::string_view kSignInRole = "default";

// What the operator's identity provider is: its issuer and this server's client ID.
struct ProviderValues {
  std::string issuer;
  std::string clientID;
};

// Prints the settings the operator makes in the identity provider. Never fails.
void printProviderInstructions(Console& out, const std::vector<std::string>& redirectURIs);

// How many times an empty client ID or client secret is asked for again.
inline constexpr int kClientValueTries = 3;

// How many discovery URLs are tried before a typed one that fails ends the run.
inline constexpr int kDiscoveryAsks = 3;

// The issuer (from the discovery URL) and client ID: those given, else the
// stored ones when the operator reuses them, else typed. An issuer on another
// host than the URL given is used only once the operator confirms it. A typed
// or reused URL that fails is asked for again, kDiscoveryAsks times in all; an
// empty client ID is asked for again. Fails with the prompter's error,
// "validating discovery URL: <cause>" (the issuer not confirmed among them) or
// "OIDC client ID is empty after 3 tries: ...".
Result<ProviderValues> askProviderValues(Context& ctx, std::string discoveryURL, std::string clientID,
                                         const Config& config);

// The client secret, typed hidden; an empty one is asked for again. Fails with
// "reading client secret: <cause>" or "OIDC client secret is empty after 3
// tries: ...".
Result<Secret> askClientSecret(Context& ctx);

// Stores the provider values in the configuration when they changed; a
// failure only warns. Never fails.
void saveProviderValues(Console& out, Workspace& workspace, const ProviderValues& values);

// Enables the oidc auth method (a refusal that oidc/ is in use means it is
// there already; any other is an error) and writes its provider configuration
// with the client secret. A write replaces the whole configuration, so kept,
// when given, holds the stored settings (storedOIDCConfig) sent along with
// the new values. Fails with "enabling OIDC auth: <cause>", "enabling OIDC:
// <HTTP error>" or "configuring OIDC: <cause>" / "<HTTP error>"; a refusal to
// check the discovery URL is first explained: the server fetches the document
// itself, from its own network.
Result<> configureProvider(Context& ctx, const OpenBao& bao, const ProviderValues& values, const Secret& clientSecret,
                           std::optional<std::string_view> kept = std::nullopt);

// Before a write of the whole configuration: when the stored one has provider
// settings, says that those the server never shows would be reset and asks
// (default no). True to write. Fails only when the question gets no answer.
Result<bool> confirmProviderReset(Context& ctx, const OIDCSettings& stored);

// Writes the admin policy and the default role. Fails with "creating admin
// policy: ..." or "creating default role: ..." (<cause> / <HTTP error>).
Result<> writeAccessRules(Context& ctx, const OpenBao& bao, const std::vector<std::string>& redirectURIs);

}  // namespace keepctl
