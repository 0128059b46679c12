#pragma once
// The key/value engine at secret/: the presence check and whole-set writes.

#include <chrono>
#include <string>
#include <string_view>

#include "server/answers.hpp"
#include "server/http.hpp"
#include "server/kv_answers.hpp"
#include "terminal/console.hpp"
#include "util/env_file.hpp"
#include "util/error.hpp"
#include "util/secret.hpp"

namespace keepctl {

// Succeeds when the server's mount listing has a top-level "secret/" member
// that checkKVVersion accepts. Fails with "checking mounts: <cause>"
// (transport), "checking mounts: <HTTP error>" (any status but 200), "KV v2
// engine not mounted at secret/ — run 'keepctl init' first", or
// checkKVVersion's error.
Result<> checkKVEnabled(HttpClient& http, std::string_view addr, const Secret& token);

// Nothing when the listing's secret/ has options.version "2", or when the
// listing has no secret/. Otherwise fails with a message that names its type
// and version and gives the fixes ('bao secrets enable-versioning secret/',
// or moving it to a fresh path): version 1 takes every write to
// secret/data/... with 204 and keeps it under that literal key.
Result<> checkKVVersion(const MountTable& mounts);

// Enables KV v2 at secret/ with the root token, printing "Enabling KV v2
// secrets engine..." and then "  KV v2 enabled at secret/" or a warning with the
// HTTP status. Right after init the node may still be a standby, and a fresh
// engine upgrades its storage before it serves anything, so it first waits
// until sys/health answers 200 and, once enabled, until secret/config answers
// something other than 400, 429, 500 or 503; each wait is bounded by
// readyBound and says that it waits when the first probe is not ready.
// timeout bounds the enable request. Fails on transport errors of that
// request, with "enabling KV v2: <cause>", and when a wait runs out, naming
// the last answer that arrived: "enabling KV v2: OpenBao did not become
// active within <bound> (sys/health: <answer>); once it is, 'keepctl
// setup-oidc' enables secret/" or "enabling KV v2: secret/ did not take
// requests within <bound> (secret/config: <answer>)".
Result<> enableKV(HttpClient& http, Console& out, std::string_view addr, const Secret& rootToken,
                  std::chrono::milliseconds timeout, std::chrono::milliseconds readyBound);

// What the secret at path holds before anything is written there
// (readKVData): its version (0 for a path never written) and the values of
// that version (none when it is deleted). Fails with "reading <path>:
// <cause>" (transport), "reading <path>: <HTTP error>" (a status other than
// 200 or 404), "reading <path>: the answer carries no version (is secret/ a
// KV version 2 engine?)" or "reading <path>: <decoder's message>".
struct StoredSecret {
  long long version = 0;
  StoredValues values;
};
Result<StoredSecret> kvRead(HttpClient& http, std::string_view addr, const Secret& token, std::string_view path);

// The guard on a write: the version the path must still have (check-and-set;
// 0: it must hold no version), and the stored values written back unchanged
// with the set (a merge; names the set has are taken from the set).
struct KVWriteCheck {
  long long cas = 0;
  const StoredValues* kept = nullptr;
};

// Writes every variable of the set, and the kept values, as the secret at
// path (writeKVData) if its version is still check.cas; the version written
// (cas + 1 when the answer does not say). Fails with "writing to <path>:
// <cause>" (transport), "writing to <path>: it was changed on the server
// after it was read, so it was left as it is; run secrets-init again to see
// the change" (check-and-set refused), or "writing to <path>: <HTTP error>"
// (another status than 200 or 204).
Result<long long> kvWrite(HttpClient& http, std::string_view addr, const Secret& token, std::string_view path,
                          const VariableSet& variables, const KVWriteCheck& check);

}  // namespace keepctl
