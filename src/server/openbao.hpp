#pragma once
// Every request keepctl makes to an OpenBao server, one function each. All of
// them go through one layer (apiRequest) with the bound the caller chose, but
// the two snapshot transfers, which carry raw bytes and a larger size limit;
// the answers come back decoded by the readers in server/answers.hpp,
// server/init_response.hpp and server/group_answers.hpp.
//
// Each function fails only when no answer arrives (the transport error,
// unchanged); any HTTP status is an answer, judged by the caller.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "server/answers.hpp"
#include "server/api.hpp"
#include "server/generate_root.hpp"
#include "server/group_answers.hpp"
#include "server/http.hpp"
#include "server/init_response.hpp"
#include "server/kv_answers.hpp"
#include "util/secret.hpp"

namespace keepctl {

// One server as a workflow talks to it: the client, the address (no trailing
// slash), the token (empty for none) and the time bound of each request.
struct OpenBao {
  HttpClient& http;
  std::string_view addr;
  std::string_view token = {};
  std::chrono::milliseconds timeout = kDefaultRequestTimeout;
};

// What every answer carries: the status and, for any status but 200,
// apiError's text of the body (<HTTP error> in function comments).
struct Reply {
  long status = 0;
  std::string error;
};

// The reply's <HTTP error> text with control characters escaped, as a
// workflow quotes a refusal. Never fails.
std::string serverError(const Reply& reply);

// The bound of a request that sets a server up (init, mounts, OIDC, policies,
// tokens): long enough for a slow server, short enough that a silent one
// cannot hang the run.
inline constexpr std::chrono::seconds kSetupRequestTimeout{60};

// The health endpoint's URL for addr, as the operator may fetch it by hand.
std::string healthURL(std::string_view addr);
// The API's OIDC callback path, which redirect URIs name but no request calls.
inline constexpr std::string_view kOIDCCallbackPath = "/v1/auth/oidc/callback";

// --- sys ---------------------------------------------------------------------

// GET sys/health (no token needed): only the status counts.
Result<Reply> readHealth(const OpenBao& bao);
struct HealthReply : Reply {
  std::string version;  // the release the server reports; empty when none
};
// GET sys/health of every address at once, without a token, each within
// timeout; the replies in the order of addrs.
std::vector<Result<HealthReply>> readHealthEach(HttpClient& http, std::span<const std::string> addrs,
                                                std::chrono::milliseconds timeout);

struct SealStatusReply : Reply {
  SealStatus seal;   // decoded whatever the status
  std::string body;  // the answer as sent, for output meant for programs
};
// GET sys/seal-status.
Result<SealStatusReply> readSealStatus(const OpenBao& bao);
// GET sys/seal-status of every address at once, without a token, each within
// timeout; the replies in the order of addrs.
std::vector<Result<SealStatusReply>> readSealStatusEach(HttpClient& http, std::span<const std::string> addrs,
                                                        std::chrono::milliseconds timeout);

struct InitStatusReply : Reply {
  bool initialized = false;  // false also for a body that is not understood
};
// GET sys/init.
Result<InitStatusReply> readInitStatus(const OpenBao& bao);

struct InitReply : Reply {
  std::string excerpt;                       // the body's first kErrorBodyBytes unless 200
  std::optional<Result<InitResponse>> keys;  // decoded only from a 200
};
// POST sys/init asking for shares recovery keys, threshold of them needed.
Result<InitReply> initialize(const OpenBao& bao, int shares, int threshold);

struct MountsReply : Reply {
  MountTable table;  // decoded whatever the status
};
// GET sys/mounts: the secret engines.
Result<MountsReply> listSecretMounts(const OpenBao& bao);
// GET sys/auth: the auth methods.
Result<MountsReply> listAuthMounts(const OpenBao& bao);

// POST sys/mounts/secret: KV version 2 at secret/.
Result<Reply> enableKVMount(const OpenBao& bao);
struct EnableReply : Reply {
  // A 400 saying that oidc/ itself is in use: the method is there already. The
  // same words about another path (one below oidc/, say) are a refusal.
  bool alreadyMounted = false;
};
// POST sys/auth/oidc: the oidc auth method at oidc/.
Result<EnableReply> enableOIDCAuth(const OpenBao& bao);
// PUT sys/policies/acl/<name> with body ({"policy": ...}).
Result<Reply> writePolicy(const OpenBao& bao, std::string_view name, std::string_view body);

// --- sys/generate-root: a root token from the recovery keys --------------------
// Served without a token, and only on a listener that switches these
// endpoints on (disable_unauthed_generate_root_endpoints = false); elsewhere
// every one of them answers 405.

struct GenerateRootReply : Reply {
  std::optional<Result<GenerateRootStatus>> attempt;  // decodeGenerateRootStatus of a 200
};
// GET sys/generate-root/attempt: the running attempt, if any.
Result<GenerateRootReply> readGenerateRootStatus(const OpenBao& bao);
// PUT sys/generate-root/attempt with the one-time password the new token is
// encoded with; 200 with the attempt's nonce.
Result<GenerateRootReply> startGenerateRoot(const OpenBao& bao, const Secret& otp);
// PUT sys/generate-root/update with one recovery key for the attempt nonce;
// 200 with the progress, and the encoded token once the threshold is reached.
Result<GenerateRootReply> updateGenerateRoot(const OpenBao& bao, const Secret& key, std::string_view nonce);
// DELETE sys/generate-root/attempt: 204, also when none runs.
Result<Reply> cancelGenerateRoot(const OpenBao& bao);

// --- sys/storage/raft: snapshots ------------------------------------------------

// How long one snapshot transfer may take, and the largest snapshot taken
// (it is held in memory while it is sealed or sent).
inline constexpr std::chrono::minutes kSnapshotTimeout{10};
inline constexpr std::size_t kMaxSnapshotBytes = 512ULL * 1024 * 1024;

// Called with the bytes received so far and the announced total (0: none).
using TransferProgress = std::function<void(std::size_t received, std::size_t total)>;

struct SnapshotReply : Reply {
  Secret snapshot;  // the body of a 200, as sent
};
// GET sys/storage/raft/snapshot, bounded by bao.timeout and kMaxSnapshotBytes
// (past it: the transport's "larger than" error).
Result<SnapshotReply> readRaftSnapshot(const OpenBao& bao, const TransferProgress& progress = {});
// POST sys/storage/raft/snapshot-force with snapshot as the raw body; the
// server answers 204 and restores in the background.
Result<Reply> forceRaftRestore(const OpenBao& bao, std::string_view snapshot);

// --- auth/token --------------------------------------------------------------

struct TokenLookupReply : Reply {
  TokenLookup lookup;  // decoded only from a 200
};
// GET auth/token/lookup-self with bao.token.
Result<TokenLookupReply> lookupSelf(const OpenBao& bao);

struct TokenCreateReply : Reply {
  std::optional<Result<Secret>> token;  // createdToken of a 200
};
// POST auth/token/create: an orphan root token named "root".
Result<TokenCreateReply> createRootToken(const OpenBao& bao);
// POST auth/token/revoke of token.
Result<Reply> revokeToken(const OpenBao& bao, const Secret& token);
// POST auth/token/revoke-self.
Result<Reply> revokeSelf(const OpenBao& bao);

// --- auth/oidc ---------------------------------------------------------------

struct OIDCConfigReply : Reply {
  std::optional<Result<OIDCSettings>> settings;  // decoded only from a 200
  std::optional<Result<std::string>> stored;     // storedOIDCConfig of a 200
};
// GET auth/oidc/config.
Result<OIDCConfigReply> readOIDCConfig(const OpenBao& bao);
// True when that read shows sign-in configured: a 200 whose discovery URL is
// set. A 404 (nothing written yet, or no oidc/ mount), an empty discovery URL,
// a body not understood, any other status and a lost answer all say no; the
// mount alone proves nothing, since a refused config write leaves it behind.
bool oidcConfigured(const Result<OIDCConfigReply>& read);
// POST auth/oidc/config with body (it holds the client secret).
Result<Reply> writeOIDCConfig(const OpenBao& bao, const Secret& body);
// POST auth/oidc/role/<name> with body.
Result<Reply> writeOIDCRole(const OpenBao& bao, std::string_view name, std::string_view body);

// --- identity ----------------------------------------------------------------

struct GroupIDsReply : Reply {
  std::vector<std::string> ids;  // listedGroupIDs of a 200
};
// GET identity/group/id?list=true.
Result<GroupIDsReply> listGroupIDs(const OpenBao& bao);

struct GroupReply : Reply {
  std::string id;                         // groupIDOf a 200
  std::optional<ExternalGroup> external;  // externalGroupOf a 200 read (ID as asked, else the answer's id)
};
// GET identity/group/id/<id>.
Result<GroupReply> readGroupByID(const OpenBao& bao, std::string_view id);
// GET identity/group/name/<name>; the server compares names without case.
Result<GroupReply> readGroupByName(const OpenBao& bao, std::string_view name);
// POST identity/lookup/group: the group whose alias on the mount with accessor
// is called name (compared without case). 200 with the group, 204 when no
// alias of that name is on that mount.
Result<GroupReply> lookupGroupByAlias(const OpenBao& bao, std::string_view name, std::string_view accessor);
// POST identity/group: an external group name carrying policies. A new group
// answers 200 with its ID; an existing name answers 204 (updated, no ID).
Result<GroupReply> createExternalGroup(const OpenBao& bao, std::string_view name,
                                       const std::vector<std::string>& policies);
// DELETE identity/group/id/<id>.
Result<Reply> deleteGroup(const OpenBao& bao, std::string_view id);
// POST identity/group-alias: name on the mount with accessor, for the group canonicalID.
Result<Reply> createGroupAlias(const OpenBao& bao, std::string_view name, std::string_view accessor,
                               std::string_view canonicalID);
// DELETE identity/group-alias/id/<id>.
Result<Reply> deleteGroupAlias(const OpenBao& bao, std::string_view id);

// --- secret/ (KV version 2) --------------------------------------------------

struct KVReadReply : Reply {
  // decodeKVSecret of a 200, or of a 404 (a path never written, or whose
  // current version is deleted: then only its version is known)
  std::optional<Result<KVSecret>> secret;
};
// GET secret/data/<path>; path as for writeKVData.
Result<KVReadReply> readKVData(const OpenBao& bao, std::string_view path);

struct KVWriteReply : Reply {
  std::optional<long long> version;  // writtenKVVersion of a 200
};
// POST secret/data/<path> with body ({"data": ..., "options": ...}); path is
// put in unchanged, so its segments must already be safe.
Result<KVWriteReply> writeKVData(const OpenBao& bao, std::string_view path, std::string_view body);
// DELETE secret/metadata/<path>; path as for writeKVData.
Result<Reply> deleteKVMetadata(const OpenBao& bao, std::string_view path);
// GET secret/config: the engine's own settings. Only the status counts: 200
// once the engine serves requests; a fresh mount answers 400 while it still
// upgrades its storage, a node that is not active yet 500.
Result<Reply> readKVConfig(const OpenBao& bao);

}  // namespace keepctl
