#pragma once
// Raft snapshots of a stack's server. One is taken whole and checked before
// anything relies on it (backup, and upgrade before it changes the image).
// One is handed to a server that has just started on an empty data folder:
// initialized for a moment, the snapshot forced in, and the wait until it
// serves the snapshot's data. Restore and an upgrade's roll-back both end
// this way.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "session/context.hpp"
#include "util/error.hpp"
#include "util/secret.hpp"

namespace keepctl {

// What the two steps print first: "  [4/5] ..." for restore, plain lines for
// a roll-back.
struct RestoreLabels {
  std::string init = "  Initializing the new server for the restore (its credentials are never shown)";
  std::string send = "  Restoring the snapshot";
};

// The snapshot of the server at addr, taken with token (progress on a
// terminal) and checked to be one whole archive. Fails with "taking the
// snapshot: <cause>": no answer, the server's refusal, or a cut or damaged
// archive.
Result<Secret> takeRaftSnapshot(Context& ctx, const std::string& addr, const Secret& token);

// Polls until ready() says yes or bound passes, a dot each round on a
// terminal; whether it did. Never fails.
bool waitWithDots(Context& ctx, std::chrono::milliseconds bound, const std::function<bool()>& ready);

// Initializes the uninitialized server at addr (of the stack folder stackDir,
// whose audit folder temporaryInit checks) with a token nobody sees,
// forces snapshot in and waits (each wait bounded by ctx.bounds.serverReady)
// until that token is refused and the server answers initialized and
// unsealed: then it serves the snapshot's data. Fails with "connecting to
// OpenBao: <cause>", "the new server is already initialized; its data folder
// was not empty", init's errors, "the new server did not become active in
// time", "restoring the snapshot: <cause>", "the server did not take up the
// restored data in time; check its logs: docker logs --tail 20 <container>"
// or "the restored server is sealed: the unseal key does not open the
// snapshot's data".
Result<> restoreIntoEmptyServer(Context& ctx, const std::string& addr, const std::string& container,
                                const std::string& stackDir, std::string_view snapshot,
                                const RestoreLabels& labels = {});

}  // namespace keepctl
