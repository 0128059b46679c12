#pragma once
// The initialization request to a stack's new server, shared by init (which
// shows the credentials once) and a restore (which never shows them).

#include <expected>
#include <string>

#include "server/init_response.hpp"
#include "server/openbao.hpp"
#include "util/error.hpp"
#include "util/secret.hpp"

namespace keepctl {

struct InitFailure {
  Error error;
  bool keysLost = false;  // the server may be initialized with keys nobody saw
};

// The credentials from the initialization request (kRecoveryShares shares,
// kRecoveryThreshold needed), sent once checkAuditFolder(stackDir)
// (stackdir/audit_log.hpp) passes
// (its error, keysLost unset). Fails with "initializing: <cause>", "init
// failed (HTTP <status>): <body>", "parsing init response: <cause>" or "init
// answer incomplete: <cause>; OpenBao may now be initialized, but its keys
// could not be read"; keysLost is set when the server may have carried the
// request out.
std::expected<InitResponse, InitFailure> requestCredentials(const OpenBao& bao, const std::string& stackDir);

// Initializes the server at bao for a moment's use (a restore): its root
// token, never shown; the recovery keys are wiped unseen. Fails as init's
// request does: checkAuditFolder's error, "initializing: <cause>", "init failed (HTTP <status>): <body>",
// "parsing init response: <cause>" or "init answer incomplete: ...".
Result<Secret> temporaryInit(const OpenBao& bao, const std::string& stackDir);

}  // namespace keepctl
