#pragma once
// `keepctl backup`: a Raft snapshot and the stack's files (its unseal key
// among them) in one passphrase-sealed file (util/sealed_archive.hpp).

#include <string>
#include <string_view>

#include "session/context.hpp"
#include "session/target.hpp"
#include "util/error.hpp"
#include "workspace/stack_layout.hpp"

namespace keepctl {

// The members of a backup file, by name: the stack's files under their
// names in the stack folder, beside the two only a backup holds.
inline constexpr std::string_view kMemberStackName = "stack-name";
inline constexpr std::string_view kMemberCompose = kComposeFile;
inline constexpr std::string_view kMemberServerConfig = kServerConfigFile;
inline constexpr std::string_view kMemberStackMeta = kStackMetaFile;  // only when the stack has one
inline constexpr std::string_view kMemberUnsealKey = kUnsealKeyFile;
inline constexpr std::string_view kMemberSnapshot = "raft.snap";

// The largest stack file taken into a backup (the snapshot aside).
inline constexpr std::size_t kMaxStackFileBytes = 1024 * 1024;

struct BackupOptions {
  std::string addr;
  std::string name;
  std::string outDir;  // empty: the working folder
};

// Backs up the stack resolveTarget gives with the address: asks for the token
// (acquireToken's rules) and a new passphrase (typed twice, hidden), takes
// the snapshot, seals it with the stack's files and writes the file, printing
// its path, size and SHA-256. Nothing is written unless all of that worked,
// and a file is never replaced. Fails, in this order, with:
//   resolveTarget's (without its site-URL probe) and acquireToken's errors;
//   "no stack on this host serves <addr>: a backup needs its folder";
//   "resolving the output folder: <cause>" or "<folder> is not a folder";
//   "reading <path>: <cause>" for a stack file ("reading <path>: sudo cat:
//     <cause>" when sudo read it, "reading <path>: the file is empty" for an
//     empty unseal key);
//   "reading passphrase: <cause>" (NoAnswer at end of input), "the passphrase
//     is empty" or "the passphrases do not match";
//   "taking the snapshot: <cause, HTTP error or snapshot check>";
//   "sealing the backup: <cause>";
//   "writing <folder>/<stem>.keepctl-backup: <cause>" (the errno's kind).
Result<> runBackup(Context& ctx, const BackupOptions& options);

// runBackup of a target already resolved, into outDir (empty: the working
// folder). Fails as runBackup does, after resolving.
Result<> backUpTarget(Context& ctx, const Target& target, const std::string& outDir);

// The backup an upgrade offers first, of the stack it chose at its local
// address, into the working folder. Fails as backUpTarget does.
Result<> backUpBeforeUpgrade(Context& ctx, const Target& target);

}  // namespace keepctl
