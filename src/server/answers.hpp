#pragma once
// The server's answers decoded without any request, so that hostile or odd
// answers can be tried on their own (the fuzz targets do). None of them fails
// unless it says so; a member missing or of the wrong kind reads as empty.

#include <map>
#include <optional>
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
SealStatus decodeSealStatus(std::string_view body);

// `initialized` of a GET sys/init answer; false for a body not understood.
bool decodeInitialized(std::string_view body);

// What init asks the server for; also assumed when its answer leaves them out.
inline constexpr int kRecoveryShares = 5;
inline constexpr int kRecoveryThreshold = 3;

// The server's answer to the initialization request. Lives only in memory.
struct initResponse {
  std::vector<Secret> RecoveryKeysB64;
  int RecoveryShares = kRecoveryShares;
  int RecoveryThreshold = kRecoveryThreshold;
  Secret RootToken;

  // Empties every recovery key and the root token, wiping their memory.
  void clear();
};

// The decoded answer: keys from "recovery_keys_base64" (else "recovery_keys_b64"),
// counts defaulting to 5 and 3. Fails when the body is not a JSON object or a
// key or the token is not text; the message never quotes the body.
Result<initResponse> decodeInitResponse(std::string_view body);

// Nothing when the answer holds what init needs to show: a non-empty root
// token, and recovery keys when askedShares is above 0. Fails with "no root
// token in the answer" or "no recovery keys in the answer, though <n> were
// asked for"; the message never quotes the answer.
Result<> checkInitCredentials(const initResponse& response, int askedShares);

// --- sys/mounts and sys/auth ----------------------------------------------------

struct MountEntry {
  std::string type;
  std::string accessor;
};
// A mount listing: every member of the payload (extractDataEnvelope), by path.
struct MountTable {
  std::map<std::string, MountEntry> entries;
  bool readable = false;     // the body is a JSON object
  bool listsSecret = false;  // the top level of the body has "secret/"
};
MountTable decodeMountTable(const HttpResponse& listing);

// The accessor of the "oidc/" mount in a sys/auth answer. Fails with "OIDC
// auth method not found" or "could not read OIDC mount accessor".
Result<std::string> oidcAccessorOf(const MountTable& mounts);
Result<std::string> oidcAccessorOf(const HttpResponse& mounts);

// --- auth/token ----------------------------------------------------------------

// What lookup-self tells about the token; the answer repeats the token
// itself, so it is parsed in wiping memory.
struct TokenLookup {
  long long ttl = 0;  // data.ttl; 0 when missing or not a whole number
  std::vector<std::string> policies;
};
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
};
// The settings under data. Fails with "invalid JSON" or "not a JSON object".
Result<OIDCSettings> decodeOIDCSettings(std::string_view body);

// --- identity groups ----------------------------------------------------------

// One external identity group as the server lists it.
struct externalGroup {
  std::string ID;
  std::string Name;
  std::vector<std::string> Policies;
  std::string AliasName;  // the provider's group name; empty without an alias
  std::string AliasID;    // empty without an alias
};

// The group IDs under `keys` of a LIST answer on identity/group/id, in the
// server's order; text keys only, and never an empty one (it would name the
// collection, not a group). Empty when there are none.
std::vector<std::string> listedGroupIDs(const HttpResponse& listing);

// The group that a read of identity/group/id/<id> answered, with ID set to
// id; nothing when the answer does not describe an external group.
std::optional<externalGroup> externalGroupOf(std::string_view id, const HttpResponse& read);

// The `id` of the group in a create or read answer on identity/group; empty
// when it has none.
std::string groupIDOf(const HttpResponse& answer);

// --- secret/ (KV version 2) -----------------------------------------------------

// One value of a stored secret: text as it is, any other JSON value (a
// number, an object) as its compact JSON text, so that it can be compared
// and written back unchanged. Either may be a secret.
struct StoredValue {
  bool text = true;
  Secret value;
};
using StoredValues = std::map<std::string, StoredValue>;

// What a read of secret/data/<path> tells: the current version
// (data.metadata.version; nothing when the answer has none, as for a path
// never written) and that version's values (data.data; none when it is
// deleted or destroyed).
struct KVSecret {
  std::optional<long long> version;
  StoredValues values;
};

// The secret in a read answer, parsed in wiping memory. Fails with "a stored
// value nests deeper than 64 levels"; never quotes the body.
Result<KVSecret> decodeKVSecret(std::string_view body);

// The version a write answer reports (data.version); nothing when it has none.
std::optional<long long> writtenKVVersion(std::string_view body);

}  // namespace keepctl
