// A snapshot forced into a server started on an empty data folder, and the
// wait until the server serves it.

#include "operate/snapshot_restore.hpp"

#include <thread>

#include <fmt/format.h>

#include "server/openbao.hpp"
#include "server/raft_snapshot.hpp"
#include "stackdir/server_init.hpp"
#include "stackdir/transfer_progress.hpp"

namespace keepctl {

// Three failures share one prefix: no reply, a status other than 200, and a body checkRaftSnapshot
// rejects. The bytes are moved out to the caller only after the last check passes.
Result<Secret> takeRaftSnapshot(Context& ctx, const std::string& addr, const Secret& token) {
  const OpenBao bao{.http = ctx.http, .addr = addr, .token = token.view(), .timeout = kSnapshotTimeout};
  TransferLine line(ctx, "  Snapshot");
  auto reply =
      readRaftSnapshot(bao, [&line](std::size_t received, std::size_t total) { line.update(received, total); });
  // Ends the progress line before the reply is examined, so a failed transfer ends it too.
  line.finish();
  if (!reply) return wrap("taking the snapshot", reply.error());
  if (reply->status != 200) return failf("taking the snapshot: {}", serverError(*reply));
  TRY_WRAP("taking the snapshot", checkRaftSnapshot(reply->snapshot.view()));
  return std::move(reply->snapshot);
}

namespace {

using std::chrono::steady_clock;

constexpr std::chrono::milliseconds kRestorePoll{500};

}  // namespace

bool waitWithDots(Context& ctx, std::chrono::milliseconds bound, const std::function<bool()>& ready) {
  const bool dots = showsProgress(ctx);
  const auto deadline = steady_clock::now() + bound;
  for (;;) {
    // Asked before the deadline is looked at, so even a zero bound gets one try. With instant
    // answers and a bound of 1200 ms, the tries fall at about 0, 500, 1000 and 1500 ms; the wait
    // can thus overrun by one pause plus the time ready() takes.
    if (ready()) return true;
    if (steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kRestorePoll);
    if (dots) {
      ctx.console.print(".");
      ctx.console.flush();
    }
  }
}

Result<> restoreIntoEmptyServer(Context& ctx, const std::string& addr, const std::string& container,
                                const std::string& stackDir, std::string_view snapshot, const RestoreLabels& labels) {
  const OpenBao open{.http = ctx.http, .addr = addr, .timeout = kSetupRequestTimeout};
  auto status = TRY_WRAP("connecting to OpenBao", readInitStatus(open));
  // The forced restore replaces what the server holds, so one that already has data is refused
  // before anything is sent.
  if (status.initialized) return fail("the new server is already initialized; its data folder was not empty");
  ctx.console.line(labels.init);
  auto token = TRY(temporaryInit(open, stackDir));
  const auto probe = ctx.bounds.statusProbe;
  const OpenBao quick{.http = ctx.http, .addr = addr, .token = token.view(), .timeout = probe};
  // Health answers 200 only from an initialized, unsealed and active node. No answer or another
  // status means another round.
  if (!waitWithDots(ctx, ctx.bounds.serverReady, [&] {
        auto health = readHealth(quick);
        return health && health->status == 200;
      })) {
    return fail("the new server did not become active in time");
  }

  ctx.console.print("{} ({})...", labels.send, formatBytes(snapshot.size()));
  ctx.console.flush();
  const OpenBao sending{.http = ctx.http, .addr = addr, .token = token.view(), .timeout = kSnapshotTimeout};
  auto sent = forceRaftRestore(sending, snapshot);
  if (!sent) {
    ctx.console.line();
    return wrap("restoring the snapshot", sent.error());
  }
  if (sent->status != 204 && sent->status != 200) {
    ctx.console.line();
    return failf("restoring the snapshot: {}", serverError(*sent));
  }
  // The answer comes at once; the node swaps its data in the background. The
  // temporary token goes with the data it belonged to; a node that reloads
  // its keys (or cannot) answers as sealed meanwhile.
  const auto tokenRefused = [&] {
    auto self = lookupSelf(quick);
    return self && self->status == 403;
  };
  // Either status shows that the swap has begun: 403 when the token is already gone, 503 while the
  // node is sealed. A failed request counts as neither.
  const bool switched = waitWithDots(ctx, ctx.bounds.serverReady, [&] {
    auto self = lookupSelf(quick);
    return self && (self->status == 403 || self->status == 503);
  });
  ctx.console.line(switched ? " done" : " timeout");
  const auto notTakenUp = [&] {
    return failf("the server did not take up the restored data in time; check its logs: docker logs --tail 20 {}",
                 container);
  };
  if (!switched) return notTakenUp();
  // Carries no token, since the temporary one may be gone by now and the seal status needs none.
  const OpenBao probeOpen{.http = ctx.http, .addr = addr, .timeout = probe};
  const bool unsealed = waitWithDots(ctx, ctx.bounds.serverReady, [&] {
    auto seal = readSealStatus(probeOpen);
    return seal && seal->seal.initialized && !seal->seal.sealed;
  });
  if (!unsealed) return fail("the restored server is sealed: the unseal key does not open the snapshot's data");
  // A 503 above proved only that the node was sealed, not that the token was gone. After 503 and
  // then unsealed, a 403 is still required here; if 403 came first, this normally passes on its
  // first try.
  if (!waitWithDots(ctx, ctx.bounds.serverReady, tokenRefused)) return notTakenUp();
  // The clients above were given only a view of the token, so it is wiped after the last probe
  // that uses it.
  token.wipe();
  return {};
}

}  // namespace keepctl
