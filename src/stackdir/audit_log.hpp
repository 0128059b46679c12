#pragma once
// A stack's audit log: where it lies on the host, and whether the server's
// user can write it before init depends on that.

#include <string>

#include "util/error.hpp"

namespace keepctl {

// Where the file audit device of a stack's server configuration writes.
struct AuditLogPlace {
  bool declared = false;  // the configuration declares a file audit device
  std::string path;       // its log on the host, inside the stack's audit folder
};

// The audit log the stack folder stackDir declares in config/bao.hcl. Fails
// with "reading <file>: <cause>" or "the audit log <path> is not in the
// stack's audit folder (/openbao/audit/)".
Result<AuditLogPlace> findAuditLog(const std::string& stackDir);

// Success unless the stack folder stackDir (empty: none known) declares a file
// audit device in its server configuration whose audit folder the server's
// user (the owner of data/, else 100) cannot write: missing, not a folder,
// another owner, no owner write, or an audit log there that is not the
// server's. The server
// would then take the init request, fail to open its audit log, answer 400
// and stay initialized with credentials it never returned. An unreadable
// configuration, or a log outside the audit folder's mount, is not checked.
// Sends nothing. Fails with "the audit folder <path> <what is wrong>: OpenBao
// could not write its audit log, and init would leave it initialized with its
// root token and recovery keys lost; fix it first: <command>".
Result<> checkAuditFolder(const std::string& stackDir);

}  // namespace keepctl
