// The stack's audit log on the host, and the check that its server can write it.

#include "stackdir/audit_log.hpp"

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

// Where the Compose file mounts the stack's audit folder in the container.
std::string auditMount() { return fmt::format("/openbao/{}/", kAuditFolder); }

std::unexpected<Error> auditRefusal(const std::string& path, std::string_view what, std::string_view fix) {
  return failf(
      "the audit folder {} {}: OpenBao could not write its audit log, and init would leave it initialized with its "
      "root token and recovery keys lost; fix it first: {}",
      escapeControl(path), what, fix);
}

}  // namespace

Result<AuditLogPlace> findAuditLog(const std::string& stackDir) {
  const std::string hclPath = joinPath(stackDir, kServerConfigFile);
  auto text =
      TRY_WRAP(fmt::format("reading {}", escapeControl(hclPath)), readFileLimited(hclPath, kMaxServerConfigBytes));
  const auto logPath = readServerConfig(text).auditLogPath;
  if (!logPath) return AuditLogPlace{};
  if (!logPath->starts_with(auditMount())) {
    return failf("the audit log {} is not in the stack's audit folder ({})", escapeControl(*logPath), auditMount());
  }
  return AuditLogPlace{.declared = true,
                       .path = joinPath(joinPath(stackDir, kAuditFolder), logPath->substr(auditMount().size()))};
}

Result<> checkAuditFolder(const std::string& stackDir) {
  if (stackDir.empty()) return {};
  auto text = readFileLimited(joinPath(stackDir, kServerConfigFile), kMaxServerConfigBytes);
  if (!text) return {};
  const auto logPath = readServerConfig(*text).auditLogPath;
  if (!logPath || !logPath->starts_with(auditMount())) return {};

  const std::string folder = joinPath(stackDir, kAuditFolder);
  const std::string makeFolder =
      fmt::format("sudo install -d -o {} -g {} -m 0700 {}", kOpenBaoUser, kOpenBaoGroup, escapeControl(folder));
  // The server's user is whoever deploy handed data/ to (100 unless the
  // stack runs another); data/ is the server's as much as audit/ is.
  uid_t server = kOpenBaoUser;
  struct stat info {};
  const std::string data = joinPath(stackDir, kDataFolder);
  if (::lstat(data.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) server = info.st_uid;
  if (::lstat(folder.c_str(), &info) != 0) {
    if (errno == ENOENT) return auditRefusal(folder, "is missing", makeFolder);
    return auditRefusal(folder, fmt::format("cannot be looked at ({})", systemError(errno).message()), makeFolder);
  }
  if (!S_ISDIR(info.st_mode)) {
    return auditRefusal(folder, "is not a folder", fmt::format("sudo rm {} && {}", escapeControl(folder), makeFolder));
  }
  if (info.st_uid != server) {
    return auditRefusal(folder,
                        fmt::format("belongs to uid {}, not to the server's user (uid {}, the owner of {}/)",
                                    info.st_uid, server, kDataFolder),
                        makeFolder);
  }
  if ((info.st_mode & (S_IWUSR | S_IXUSR)) != (S_IWUSR | S_IXUSR)) {
    return auditRefusal(folder, fmt::format("is not writable by the server's user (mode {:04o})", info.st_mode & 07777),
                        makeFolder);
  }
  // A log already there must be the server's too; one the operator may not
  // look at (the folder is the server's alone) was made by the server.
  const std::string log = joinPath(folder, logPath->substr(auditMount().size()));
  if (::lstat(log.c_str(), &info) != 0) return {};
  const std::string quoted = escapeControl(log);
  if (!S_ISREG(info.st_mode)) {
    return auditRefusal(folder, fmt::format("holds {}, which is not a regular file", quoted),
                        fmt::format("sudo rm {}", quoted));
  }
  if (info.st_uid != server || (info.st_mode & S_IWUSR) == 0) {
    return auditRefusal(folder, fmt::format("holds {}, which the server's user cannot write", quoted),
                        fmt::format("sudo chown {}:{} {} && sudo chmod 0600 {}", kOpenBaoUser, kOpenBaoGroup, quoted,
                                    quoted));
  }
  return {};
}

}  // namespace keepctl
