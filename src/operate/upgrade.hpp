#pragma once
// `keepctl upgrade`: moves a stack to another OpenBao release by changing the
// image tag in its Compose file, and when the new release does not come up
// puts the old release back on the data it had before.

#include <functional>
#include <string>
#include <string_view>

#include "operate/backup.hpp"
#include "server/openbao_release.hpp"
#include "session/context.hpp"
#include "session/target.hpp"
#include "stackdir/wait.hpp"
#include "util/error.hpp"

namespace keepctl {

struct UpgradeOptions {
  std::string name;           // --name; empty: resolveTarget's rules for a stack folder
  std::string version;        // --version, X.Y.Z; not given: the release keepctl deploys (kDefaultRelease)
  bool versionGiven = false;  // --version given, even empty (then refused as no release)
  // The backup offered before anything changes (default yes), of the stack
  // at its local address; none offered when empty. A failed backup stops
  // the upgrade.
  std::function<Result<>(Context& ctx, const Target& target)> backUp = backUpBeforeUpgrade;
  // The waits for the new release and, after a failure, for the old one.
  WaitSettings wait = {};
};

// The Compose file text with the tag of its one OpenBao image (an `image`
// key's value, openbao/openbao:<tag>) set to version, everything else byte
// for byte; `old` receives the tag it had. Fails as setImageTag
// (workspace/stack_files.hpp) does: "yaml: line <n>: <what>", "no OpenBao
// image line (image: <repository>:<tag>)", "more than one OpenBao image line"
// or "line <n>: the OpenBao image is not written as one plain or quoted
// scalar".
Result<std::string> replaceImageTag(std::string_view compose, std::string_view version, std::string& old);

// Runs the upgrade. Once the checks pass and before the backup question it
// says "Upgrading stack '<name>' from <old> to <version> (<the old line's
// state>).", the state being lineEndedText's or "the X.Y line is
// maintained" (none for an old tag that is no release). validateReleaseVersion
// is in server/openbao_release.hpp. A stack whose configuration declares no
// audit device is then offered one, on a terminal only (said in a line
// otherwise): a yes appends kAuditDeviceStanza to bao.hcl and mounts audit/ in
// the new Compose file once the folder is the server's (provisionAuditFolder);
// a roll-back puts the old bao.hcl back. A stack that holds data is saved first: its raw Raft
// snapshot, taken with the operator's token (acquireToken), written
// owner-only into the stack folder as before-upgrade-<old>.snap and removed
// once the new release runs on the data. A new release that stops, never
// answers healthy, or answers as not initialized where the data was, is
// rolled back: the old Compose file back, the stack stopped, data/ set aside
// as data.rolled-back-<time>, the old release started empty, the snapshot
// forced in, and the old release checked (its version, unsealed, the token
// from before still valid). A signal during the pull, the wait or the
// roll-back says where the stack stands and the command that finishes the
// roll-back: `upgrade --version <old>`, which, while that snapshot is there,
// rolls back instead of being refused as a downgrade.
// Fails before any change with validateReleaseVersion's error, resolveTarget's,
// "reading <file>: <cause>", replaceImageTag's, "stack '<name>' has an upgrade
// that was not rolled back (...): finish it first: <command>", "<version> is
// older than <old>, ...", "stack '<name>' does not answer at <addr> (...)",
// "stack '<name>' is sealed: ...", the backup question's error (end of
// input), "backup before upgrade (nothing was changed): <cause>", the token's
// error, or "saving the data before the upgrade (nothing was changed):
// <cause>"; after a change with "pulling <image>: <cause>" (the file put
// back), or "upgrade of stack '<name>' to <version> failed; rolled back to
// <old>" or "...; <old> did not come back either" after the roll-back's
// report. Finishing a roll-back fails with "the roll-back of stack '<name>'
// to <old> failed; the data from before is still in <file>".
Result<> runUpgrade(Context& ctx, const UpgradeOptions& options);

}  // namespace keepctl
