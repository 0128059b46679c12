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

// Success unless the stack folder stackDir (empty: none known) declares a file
// audit device in its server configuration whose audit folder the server's
// user (100:1000) cannot write: missing, not a folder, another owner, no
// owner write, or an audit log there that is not the server's. The server
// would then take the init request, fail to open its audit log, answer 400
// and stay initialized with credentials it never returned. An unreadable
// configuration, or a log outside the audit folder's mount, is not checked.
// Sends nothing. Fails with "the audit folder <path> <what is wrong>: OpenBao
// could not write its audit log, and init would leave it initialized with its
// root token and recovery keys lost; fix it first: <command>".
Result<> checkAuditFolder(const std::string& stackDir);

// The credentials from the initialization request (kRecoveryShares shares,
// kRecoveryThreshold needed), sent once checkAuditFolder(stackDir) passes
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
