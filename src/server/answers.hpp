#pragma once
// The server's answers decoded without any request, so that hostile or odd
// answers can be tried on their own (the fuzz targets do). None of them fails
// unless it says so; a member missing or of the wrong kind reads as empty.
// The answer to initialization is read in server/init_response.hpp, those
// about identity groups in server/group_answers.hpp.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "server/http.hpp"
#include "util/error.hpp"
#include "util/secret.hpp"

namespace keepctl {

// --- sys/seal-status and sys/init ---------------------------------------------

// The members of a seal-status answer that keepctl shows or acts on.
struct SealStatus {
  bool sealed = false;
  bool initialized = false;
  bool recoverySeal = false;
  // `n`: with a recovery seal, the number of recovery shares (0 allowed);
  // absent when the answer has no whole number there.
  std::optional<long long> shares;
  std::string version;
  std::string clusterName;
  std::string type;
};
// The seal status in body; all members empty for a body that is not a JSON
// object. Never fails.
SealStatus decodeSealStatus(std::string_view body);

// `initialized` of a GET sys/init answer; false for a body not understood.
// Never fails.
bool decodeInitialized(std::string_view body);

// --- sys/mounts and sys/auth ----------------------------------------------------

struct MountEntry {
  std::string type;
  std::string accessor;
  // options.version as text: "2" for KV version 2; empty when options is
  // null or has no version (a KV engine is then version 1).
  std::string version;
};
// A mount listing: every member of the payload (extractDataEnvelope), by path.
struct MountTable {
  std::map<std::string, MountEntry> entries;
  bool readable = false;     // the body is a JSON object
  bool listsSecret = false;  // the top level of the body has "secret/"
};
// The mount listing in a sys/mounts or sys/auth answer; empty and not
// readable for a body that is not a JSON object. Never fails.
MountTable decodeMountTable(const HttpResponse& listing);

// --- auth/token ----------------------------------------------------------------

// What lookup-self tells about the token; the answer repeats the token
// itself, so it is parsed in wiping memory.
struct TokenLookup {
  long long ttl = 0;  // data.ttl; 0 when missing or not a whole number
  std::vector<std::string> policies;
};
// The lookup-self answer in body; ttl 0 and no policies when it is not
// understood. Never fails.
TokenLookup decodeTokenLookup(std::string_view body);

// The new token in the body of an auth/token/create answer, read in wiping
// memory. Fails with "no token in response" when auth.client_token is
// missing, empty or not text, or "invalid token in response" when it holds
// anything but visible ASCII; neither quotes the body.
Result<Secret> createdToken(std::string_view body);

// --- auth/oidc/config -----------------------------------------------------------

// What is read back from the OIDC configuration and written again unchanged.
struct OIDCSettings {
  std::string discoveryURL;
  std::string clientID;
  std::string defaultRole;
  // True when provider_config holds any member: the read leaves out the
  // provider's sensitive ones, so a write of what was read resets them.
  bool providerConfig = false;
  std::string provider;  // provider_config's "provider", when it names one
};
// The settings under data. Fails with "invalid JSON" or "not a JSON object".
Result<OIDCSettings> decodeOIDCSettings(std::string_view body);

// How deep a stored setting may nest (provider_config is the only one that
// nests at all, and by a level or two).
inline constexpr int kMaxOIDCConfigDepth = 32;

// A write replaces the whole configuration, so a change to one setting sends
// every stored one back: the members of data as they appear inside a compact
// JSON object, without the braces ("" when there are none), sorted by name.
// Left out are status (reported, not stored), oidc_client_secret
// (never reported; the caller sends its own) and null members (a write
// without them stores the same). Fails with "invalid JSON", "not a JSON
// object", "no settings under data" (data missing or not an object) or "a
// setting nested deeper than <kMaxOIDCConfigDepth> levels".
Result<std::string> storedOIDCConfig(std::string_view body);

// Those stored members (as storedOIDCConfig gives them) but the ones named, for
// a write that sends its own values for them; same form, same order. Members
// that do not parse give "". Never fails.
std::string storedOIDCConfigWithout(std::string_view stored, std::span<const std::string_view> names);

}  // namespace keepctl
