// The backup workflow: the stack's files and a Raft snapshot, sealed under a
// passphrase into one file that appears only once it is complete.

#include "operate/backup.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sodium.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <vector>

#include <fmt/format.h>

#include "operate/snapshot_restore.hpp"
#include "server/openbao.hpp"
#include "session/acquire_token.hpp"
#include "stackdir/transfer_progress.hpp"
#include "util/control_chars.hpp"
#include "util/file_io.hpp"
#include "util/format.hpp"
#include "util/paths.hpp"
#include "util/process.hpp"
#include "util/sealed_archive.hpp"
#include "util/unique_fd.hpp"
#include "workspace/stacks.hpp"

namespace keepctl {
namespace {

// A stack file read whole, kept in wiping memory as every member is.
Result<Secret> readStackFile(const std::string& path) {
  auto text = TRY(readFileLimited(path, kMaxStackFileBytes));
  return Secret::take(text);
}

// The unseal key and the server configuration belong to the server's user
// once deploy has handed them over (or the image took them); when we may not
// read them, sudo can.
Result<Secret> readServerFile(Context& ctx, const std::string& path, bool ownerOnly) {
  auto direct = ownerOnly ? readPrivateFile(path, kMaxStackFileBytes) : readStackFile(path);
  if (direct || !direct.error().is(ErrorKind::PermissionDenied)) return direct;
  ctx.console.flush();  // sudo may ask for a password
  ProcessOptions sudo;
  sudo.argv = {"sudo", "cat", "--", path};
  sudo.stdinMode = Stream::Discard;
  sudo.stdoutMode = Stream::Capture;
  sudo.stderrMode = Stream::Discard;
  auto ran = TRY_WRAP("sudo cat", ctx.host.runChecked(sudo));
  return Secret::take(ran.output);
}

Result<std::vector<ArchiveMember>> readStackFiles(Context& ctx, const std::string& dir, std::string_view name) {
  std::vector<ArchiveMember> members;
  members.push_back({std::string(kMemberStackName), Secret(name)});
  for (std::string_view member : {kMemberCompose, kMemberServerConfig, kMemberStackMeta, kMemberUnsealKey}) {
    const std::string path = joinPath(dir, member);
    auto content = member == kMemberServerConfig || member == kMemberUnsealKey
                       ? readServerFile(ctx, path, member == kMemberUnsealKey)
                       : readStackFile(path);
    if (!content) {
      if (member == kMemberStackMeta && content.error().is(ErrorKind::NotFound)) continue;
      return wrap(fmt::format("reading {}", escapeControl(path)), content.error());
    }
    if (member == kMemberUnsealKey && content->empty()) {
      return failf("reading {}: the file is empty", escapeControl(path));
    }
    members.push_back({std::string(member), std::move(*content)});
  }
  return members;
}

Result<Secret> askNewPassphrase(Context& ctx) {
  ctx.console.line("  The backup holds the unseal key: choose a passphrase to encrypt it.");
  ctx.console.line("  Without the passphrase the backup cannot be restored.");
  auto first = TRY_WRAP("reading passphrase", ctx.prompter.hidden("Backup passphrase: "));
  if (first.empty()) return fail("the passphrase is empty");
  auto second = TRY_WRAP("reading passphrase", ctx.prompter.hidden("Repeat the passphrase: "));
  if (first != second) return fail("the passphrases do not match");
  return first;
}

// Writes content under a temporary name (0600, created exclusively) and links
// it to <stem>.keepctl-backup (or <stem>-2... when that is taken) only once it
// is complete and on disk, so an existing file is never replaced. On any
// failure nothing is left behind. Returns the path written.
Result<std::string> writeWhole(const std::string& dir, const std::string& stem, std::string_view content) {
  unsigned char random[6];
  randombytes_buf(random, sizeof random);
  char hex[sizeof random * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, random, sizeof random);
  const std::string partial = joinPath(dir, fmt::format(".keepctl-backup-{}.partial", hex));
  const std::string first = joinPath(dir, stem + ".keepctl-backup");
  UniqueFd fd(::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return wrap(fmt::format("writing {}", escapeControl(first)), systemError(errno));
  auto failed = [&](int code) {
    fd.reset();
    ::unlink(partial.c_str());
    return wrap(fmt::format("writing {}", escapeControl(first)), systemError(code));
  };
  if (writeAll(fd.get(), content) < content.size()) return failed(errno);
  if (::fsync(fd.get()) != 0) return failed(errno);
  fd.reset();
  for (int attempt = 1; attempt <= 99; ++attempt) {
    const std::string path = attempt == 1 ? first : joinPath(dir, fmt::format("{}-{}.keepctl-backup", stem, attempt));
    if (::link(partial.c_str(), path.c_str()) == 0) {
      ::unlink(partial.c_str());
      return path;
    }
    // A file system without hard links: a rename that refuses to replace.
    if (errno == EPERM || errno == EOPNOTSUPP) {  // EOPNOTSUPP is ENOTSUP on Linux
      if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return path;
    }
    if (errno != EEXIST) return failed(errno);
  }
  return failed(EEXIST);
}

std::string sha256Hex(std::string_view data) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  char hex[sizeof digest * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

}  // namespace

Result<> runBackup(Context& ctx, const BackupOptions& options) {
  auto target = TRY(resolveTarget(ctx, {.addr = options.addr, .name = options.name, .probeSiteURL = false}));
  return backUpTarget(ctx, target, options.outDir);
}

Result<> backUpBeforeUpgrade(Context& ctx, const Target& target) { return backUpTarget(ctx, target, {}); }

Result<> backUpTarget(Context& ctx, const Target& target, const std::string& outDirFlag) {
  const std::string& addr = target.addr;
  const std::optional<StackInfo>& stack = target.stack;
  if (!stack) {
    return failf("no stack on this host serves {}: a backup needs its folder", escapeControl(addr));
  }
  const std::string& dir = stack->dir;
  auto outDir = TRY_WRAP("resolving the output folder", absolutePath(outDirFlag.empty() ? "." : outDirFlag));
  if (!isRealDirectory(outDir)) return failf("{} is not a folder", escapeControl(outDir));

  Console& out = ctx.console;
  out.print("── Backup of '{}' ──\n", escapeControl(displayName(stack->name)));
  out.print("  Folder:  {}\n", escapeControl(dir));
  out.print("  Address: {}\n\n", escapeControl(addr));

  auto members = TRY(readStackFiles(ctx, dir, stack->name));
  auto token = TRY(acquireToken(ctx, addr));
  auto passphrase = TRY(askNewPassphrase(ctx));

  auto snapshot = TRY(takeRaftSnapshot(ctx, addr, token));
  out.print("  Snapshot taken ({}).\n", formatBytes(snapshot.size()));
  members.push_back({std::string(kMemberSnapshot), std::move(snapshot)});

  out.line("  Encrypting...");
  out.flush();
  auto sealed = sealArchive(members, passphrase);
  passphrase.wipe();
  members.clear();
  if (!sealed) return wrap("sealing the backup", sealed.error());

  auto written = TRY(writeWhole(outDir, fmt::format("{}-{}", stackDirName(stack->name), localTimestamp()), *sealed));
  const std::string& path = written;
  out.line();
  out.line("Backup complete.");
  out.print("  File:    {}\n", escapeControl(path));
  out.print("  Size:    {} bytes ({})\n", sealed->size(), formatBytes(sealed->size()));
  out.print("  SHA-256: {}\n", sha256Hex(*sealed));
  out.line();
  out.line("  Keep the passphrase apart from the file: together they unlock the stack.");
  out.line("  Restore with: keepctl restore <file>");
  return {};
}

}  // namespace keepctl
