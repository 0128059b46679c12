#pragma once
// `keepctl restore`: a stack rebuilt from a backup file (operate/backup.hpp):
// its folder and files, a fresh server, and the snapshot restored into it.

#include <string>

#include "session/context.hpp"
#include "util/error.hpp"

namespace keepctl {

struct RestoreOptions {
  std::string file;
  std::string name;        // the restored stack's name; empty: the backed-up one
  bool nameGiven = false;  // --name given, even empty (the root instance)
  std::string dir;         // the stacks folder; empty: the configured one
};

// Asks for the passphrase, opens the file, writes the stack folder (never
// over an existing one), starts it, initializes the empty server for a
// moment, restores the snapshot into it and waits (bounded by
// ctx.bounds.serverReady) until it serves the restored data. Fails, in this
// order, with:
//   "reading <file>: <cause>" (TooLarge past the snapshot limit and framing);
//   "<file>: not a keepctl backup file" or "<file>: unsupported backup file
//     version <n>";
//   "no stacks folder configured; give one with --dir" or "resolving stacks
//     directory: <cause>";
//   validateStackName's error for --name or the recorded name, unchanged;
//   "reading passphrase: <cause>" (NoAnswer at end of input);
//   "opening <file>: <archive error>" ("wrong passphrase or damaged file",
//     "damaged file: ...");
//   "the backup lacks <member>";
//   "stack folder <dir> already exists; restore never writes over a stack
//     (move it aside, or restore with another --name)";
//   "the backup's docker-compose.yml publishes no port" or "port <n> is taken
//     by stack <name>";
//   writing the folder (provisionFolder, stackdir/provision.hpp):
//     "creating <dir>: <cause>", "writing bao.hcl: <cause>",
//     "the backup's docker-compose.yml names no OpenBao image: <cause>" (a
//     stack restored under another name runs the release the backup's Compose
//     file names), "writing docker-compose.yml: <cause>", "writing <path>:
//     <cause>", "opening <dir>: ...", "unsafe stack folder: ...", "writing
//     unseal key: <cause>",
//     "chowning <path>: <cause>", openConfigToServer's errors, "starting
//     stack: <cause>";
//   after that, with the folder left and how to move it aside printed:
//     "container <name> stopped before OpenBao answered", "OpenBao did not
//     answer in time", "connecting to OpenBao: <cause>", "the new server is
//     already initialized; its data folder was not empty", temporaryInit's
//     errors, "the new server did not become active in time", "restoring the
//     snapshot: <cause or HTTP error>", "the server did not take up the
//     restored data in time; check its logs: docker logs --tail 20 <container>"
//     or "the restored server is sealed: the unseal key does not open the
//     snapshot's data".
// A configuration that could not record the stacks folder is a warning
// ("  Warning: could not save config: <cause>"), not a failure.
Result<> runRestore(Context& ctx, const RestoreOptions& options);

}  // namespace keepctl
