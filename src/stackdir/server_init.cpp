// The initialization request to a new server and its answer checked.

#include "stackdir/server_init.hpp"

#include <sys/stat.h>
#include <cerrno>

#include <fmt/format.h>

#include "stackdir/provision.hpp"
#include "util/control_chars.hpp"
#include "util/file_io.hpp"
#include "util/paths.hpp"
#include "workspace/stack_files.hpp"
#include "workspace/stack_layout.hpp"

namespace keepctl {
namespace {

constexpr std::size_t kMaxServerConfigBytes = 1 << 20;

std::unexpected<Error> auditRefusal(const std::string& path, std::string_view what, std::string_view fix) {
  return failf(
      "the audit folder {} {}: OpenBao could not write its audit log, and init would leave it initialized with its "
      "root token and recovery keys lost; fix it first: {}",
      escapeControl(path), what, fix);
}

}  // namespace

Result<> checkAuditFolder(const std::string& stackDir) {
  if (stackDir.empty()) return {};
  auto text = readFileLimited(joinPath(stackDir, kServerConfigFile), kMaxServerConfigBytes);
  if (!text) return {};
  const auto logPath = readServerConfig(*text).auditLogPath;
  // The Compose file mounts the stack's audit folder here in the container.
  const std::string mount = fmt::format("/openbao/{}/", kAuditFolder);
  if (!logPath || !logPath->starts_with(mount)) return {};

  const std::string folder = joinPath(stackDir, kAuditFolder);
  const std::string makeFolder =
      fmt::format("sudo install -d -o {} -g {} -m 0700 {}", kOpenBaoUser, kOpenBaoGroup, escapeControl(folder));
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) {
    if (errno == ENOENT) return auditRefusal(folder, "is missing", makeFolder);
    return auditRefusal(folder, fmt::format("cannot be looked at ({})", systemError(errno).message()), makeFolder);
  }
  if (!S_ISDIR(info.st_mode)) {
    return auditRefusal(folder, "is not a folder", fmt::format("sudo rm {} && {}", escapeControl(folder), makeFolder));
  }
  if (info.st_uid != kOpenBaoUser) {
    return auditRefusal(folder,
                        fmt::format("belongs to uid {}, not to the server's user ({})", info.st_uid, kOpenBaoUser),
                        makeFolder);
  }
  if ((info.st_mode & (S_IWUSR | S_IXUSR)) != (S_IWUSR | S_IXUSR)) {
    return auditRefusal(folder, fmt::format("is not writable by the server's user (mode {:04o})", info.st_mode & 07777),
                        makeFolder);
  }
  // A log already there must be the server's too; one the operator may not
  // look at (the folder is the server's alone) was made by the server.
  const std::string log = joinPath(folder, logPath->substr(mount.size()));
  if (::lstat(log.c_str(), &info) != 0) return {};
  const std::string quoted = escapeControl(log);
  if (!S_ISREG(info.st_mode)) {
    return auditRefusal(folder, fmt::format("holds {}, which is not a regular file", quoted),
                        fmt::format("sudo rm {}", quoted));
  }
  if (info.st_uid != kOpenBaoUser || (info.st_mode & S_IWUSR) == 0) {
    return auditRefusal(folder, fmt::format("holds {}, which the server's user cannot write", quoted),
                        fmt::format("sudo chown {}:{} {} && sudo chmod 0600 {}", kOpenBaoUser, kOpenBaoGroup, quoted,
                                    quoted));
  }
  return {};
}

std::expected<InitResponse, InitFailure> requestCredentials(const OpenBao& bao, const std::string& stackDir) {
  if (auto writable = checkAuditFolder(stackDir); !writable) {
    return std::unexpected(InitFailure{writable.error(), false});
  }
  auto answer = initialize(bao, kRecoveryShares, kRecoveryThreshold);
  if (!answer) return std::unexpected(InitFailure{wrap("initializing", answer.error()).error(), true});
  if (answer->status != 200) {
    return std::unexpected(
        InitFailure{failf("init failed (HTTP {}): {}", answer->status, escapeControl(answer->excerpt)).error(), false});
  }
  auto& decoded = *answer->keys;
  if (!decoded) return std::unexpected(InitFailure{wrap("parsing init response", decoded.error()).error(), true});
  // A 200 without the credentials (a proxy's page, an answer meant for
  // another request) must not pass for success: the server may have been
  // initialized, and what it sent back is all there will ever be.
  if (auto complete = checkInitCredentials(*decoded, kRecoveryShares); !complete) {
    decoded->clear();
    return std::unexpected(
        InitFailure{failf("init answer incomplete: {}; OpenBao may now be initialized, but its keys could not be read",
                          complete.error().message())
                        .error(),
                    true});
  }
  return std::move(*decoded);
}

Result<Secret> temporaryInit(const OpenBao& bao, const std::string& stackDir) {
  auto received = requestCredentials(bao, stackDir);
  if (!received) return std::unexpected(received.error().error);
  Secret token = std::move(received->rootToken);
  received->clear();
  return token;
}

}  // namespace keepctl
