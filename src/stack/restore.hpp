#pragma once
// `keepctl restore`: a stack rebuilt from a backup file (stack/backup.hpp):
// its folder and files, a fresh server, and the snapshot restored into it.

#include <string>

#include "session/context.hpp"
#include "util/error.hpp"

namespace keepctl {

struct RestoreOptions {
  std::string file;
  std::string name;         // the restored stack's name; empty: the backed-up one
  bool nameGiven = false;   // --name given, even empty (the root instance)
  std::string dir;          // the stacks folder; empty: the configured one
};

// Asks for the passphrase, opens the file, writes the stack folder (never
// over an existing one), starts it, initializes the empty server for a
// moment, restores the snapshot into it and waits (bounded by
// ctx.bounds.serverReady) until it serves the restored data. Fails with
// "reading <file>: <cause>", "<file>: <archive error>", "opening <file>: wrong
// passphrase or damaged file" (or another damage), "the backup lacks <member>",
// "the backup's docker-compose.yml names no OpenBao image: <cause>" (a stack
// restored under another name runs the release the backup's Compose file names),
// "no stacks folder configured; give one with --dir", "stack folder <dir>
// already exists; ...", "port <n> is taken by stack <name>", deploy's
// provisioning errors, "the new server did not become active in time",
// "restoring the snapshot: <cause>", "the server did not take up the restored
// data in time; check its logs: ..." or "the restored server is sealed: ...".
// After the folder is written, a failure leaves it and says how to move it aside.
Result<> runRestore(Context& ctx, const RestoreOptions& options);

}  // namespace keepctl
