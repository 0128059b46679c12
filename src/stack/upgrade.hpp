#pragma once
// `keepctl upgrade`: moves a stack to another OpenBao release by changing the
// image tag in its Compose file, and puts the old file back when the new
// release does not come up.

#include <string>
#include <string_view>

#include "session/context.hpp"
#include "session/hand_off.hpp"
#include "stack/deploy_wait.hpp"
#include "util/error.hpp"

namespace keepctl {

struct UpgradeOptions {
  std::string name;     // --name; empty: chooseStack's rules
  std::string version;  // --version, X.Y.Z
  // The backup offered before anything changes (default yes); none offered
  // when empty. A failed backup stops the upgrade.
  StackStep backUp = {};
  // The waits for the new release and, after a failure, for the old one.
  WaitSettings wait = {};
};

// Success for "X.Y.Z": three dot-separated decimal numbers without a sign
// or leading zeros, each at most 6 digits. Fails with `invalid version
// "<text>": use X.Y.Z, e.g. 2.5.1`.
Result<> validateReleaseVersion(std::string_view version);

// The Compose file text with the tag of its one OpenBao image line set to
// version, everything else byte for byte; `old` receives the tag it had.
// Fails with "no OpenBao image line (image: <repository>:<tag>)" or "more than
// one OpenBao image line".
Result<std::string> replaceImageTag(std::string_view compose, std::string_view version, std::string& old);

// Runs the upgrade. Fails before any change with validateReleaseVersion's
// error, chooseStack's, "reading <file>: <cause>", replaceImageTag's,
// "<version> is older than <old>, ...", the backup question's error (end of
// input), or "backup before upgrade (nothing was changed): <cause>";
// after a change with "pulling <image>: <cause>" (the file put back), or
// "upgrade of stack '<name>' to <version> failed; rolled back to <old>" or
// "...; <old> did not come back either" after the rollback's report.
Result<> runUpgrade(Context& ctx, const UpgradeOptions& options);

}  // namespace keepctl
