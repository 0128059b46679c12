// Lays out a planned stack on disk and starts it under Docker Compose.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <tuple>

#include <sodium.h>

#include "stackdir/compose.hpp"
#include "stackdir/provision.hpp"
#include "util/control_chars.hpp"
#include "util/file_io.hpp"
#include "util/paths.hpp"
#include "util/pinned_entry.hpp"
#include "util/process.hpp"
#include "util/secret.hpp"
#include "workspace/stack_layout.hpp"
#include "workspace/stack_templates.hpp"

namespace keepctl {
namespace {

// The server reads its configuration as that user, whatever the operator's
// umask was; the operator and stack discovery read it too.
constexpr mode_t kConfigFolderMode = 0755;
constexpr mode_t kServerConfigMode = 0644;

// The audit log is the server's alone: it records who asked for what.
constexpr mode_t kAuditFolderMode = 0700;

constexpr std::size_t kUnsealKeyBytes = 32;

constexpr std::string_view kKeyName = kUnsealKeyName;

// A planted link or odd file where the stack needs a real folder or key file.
std::unexpected<Error> unsafeEntry(const std::string& path, const Error& cause) {
  return wrap("unsafe stack folder", Error(fmt::format("{}: {}", path, cause.message()), cause));
}

// The entry name of the folder dir (shown as path), checked as kind. A link
// or another kind of file is an unsafe entry; a system error (a missing entry
// is ErrorKind::NotFound) is "opening <path>: <cause>".
Result<UniqueFd> openStackEntry(int dir, const std::string& path, std::string_view name, EntryKind kind) {
  auto entry = openEntryNoFollow(dir, std::string(name), kind);
  if (entry) return entry;
  if (entry.error().code() == 0) return unsafeEntry(path, entry.error());
  return wrap(fmt::format("opening {}", path), entry.error());
}

// Step 2: a new key unless one is there; an existing key is never replaced.
// Returns the key file, pinned before the server's user owns its folder.
Result<UniqueFd> ensureUnsealKey(Context& ctx, const UniqueFd& secrets, const std::string& keyPath) {
  auto existing = openStackEntry(secrets.get(), keyPath, kKeyName, EntryKind::RegularFile);
  if (existing) {
    ctx.console.line("  [2/6] Unseal key already exists, skipping");
    return existing;
  }
  if (!existing.error().is(ErrorKind::NotFound)) return existing;
  if (::sodium_init() < 0) return wrap("generating unseal key", Error("libsodium could not be initialized"));
  std::array<unsigned char, kUnsealKeyBytes> key{};
  ::randombytes_buf(key.data(), key.size());
  // Created exclusively and owner-only, never through a link left in its place.
  auto written = createPrivateFileAt(secrets.get(), std::string(kKeyName),
                                     std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
  wipeMemory(key.data(), key.size());
  if (!written) return wrap("writing unseal key", written.error());
  ctx.console.line("  [2/6] Unseal key generated (never displayed)");
  return openStackEntry(secrets.get(), keyPath, kKeyName, EntryKind::RegularFile);
}

// The stack's data, secrets and audit folders, opened without following links.
struct OwnedFolders {
  UniqueFd data;
  UniqueFd secrets;
  UniqueFd audit;
};

Result<OwnedFolders> openOwnedFolders(const std::string& dir) {
  auto stack = TRY_WRAP(fmt::format("opening {}", escapeControl(dir)), openFolder(dir));
  OwnedFolders folders;
  for (auto [name, fd] : {std::pair{kDataFolder, &folders.data}, std::pair{kSecretsFolder, &folders.secrets},
                          std::pair{kAuditFolder, &folders.audit}}) {
    auto opened = TRY(openStackEntry(stack.get(), joinPath(dir, name), name, EntryKind::Folder));
    *fd = std::move(opened);
  }
  return folders;
}

// Gives the pinned entry mode unless it has it already (then it may belong to
// the server's user, and only its owner could change it).
Result<> setModeIfNot(const UniqueFd& entry, mode_t mode) {
  struct stat info {};
  if (::fstat(entry.get(), &info) != 0) return std::unexpected(systemError(errno));
  if ((info.st_mode & 07777) == mode) return {};
  // An O_PATH descriptor takes no fchmod; its /proc name reaches the same file.
  const std::string pinned = fmt::format("/proc/self/fd/{}", entry.get());
  if (::chmod(pinned.c_str(), mode) != 0) return std::unexpected(systemError(errno));
  return {};
}

// Nothing runs yet when the owners cannot be set (sudo refused or failed).
// Planning refuses a stack that has its Compose file, so the file written a
// moment ago goes again: a plain re-run then completes this half-made stack,
// keeping its key.
void unfinishedStack(Context& ctx, const StackPlan& plan) {
  const std::string compose = joinPath(plan.dir, kComposeFile);
  const std::string again = plan.name.empty() ? "" : " --name " + plan.name;
  ctx.console.line();
  if (::unlink(compose.c_str()) == 0 || errno == ENOENT) {
    ctx.console.line("  The stack was not started. Once sudo works, run again:");
  } else {
    ctx.console.line("  The stack was not started. Once sudo works, retry:");
    ctx.console.print("    rm {}\n", escapeControl(compose));
  }
  ctx.console.print("    keepctl deploy{}\n", again);
  ctx.console.flush();
}

}  // namespace

Result<> checkStackFolder(const std::string& dir) {
  auto stack = openFolder(dir);
  // Nothing there yet (or nothing we may look into): step 1 creates or reports it.
  if (!stack) return {};
  for (std::string_view name : {kDataFolder, kSecretsFolder, kAuditFolder}) {
    const std::string path = joinPath(dir, name);
    auto folder = openStackEntry(stack->get(), path, name, EntryKind::Folder);
    if (!folder) {
      if (folder.error().is(ErrorKind::NotFound)) continue;
      return std::unexpected(folder.error());
    }
    if (name != kSecretsFolder) continue;
    auto key = openStackEntry(folder->get(), joinPath(path, kKeyName), kKeyName, EntryKind::RegularFile);
    if (!key && !key.error().is(ErrorKind::NotFound)) return std::unexpected(key.error());
  }
  return {};
}

Result<> chownToOpenBao(Host& host, const UniqueFd& entry, const std::string& path) {
  if (changeOwner(entry, kOpenBaoUser, kOpenBaoGroup)) return {};

  // -h: should the server's user swap a link in meanwhile, the link itself
  // changes owner, never what it points to.
  ProcessOptions sudo;
  sudo.argv = {"sudo", "chown", "-h", "100:1000", path};
  sudo.stdinMode = Stream::Discard;
  sudo.stdoutMode = Stream::Discard;
  sudo.stderrMode = Stream::Discard;
  TRY(host.runChecked(sudo));
  return {};
}

Result<> openConfigToServer(const std::string& dir) {
  const std::string configDir = joinPath(dir, kConfigFolder);
  const std::string hclPath = joinPath(configDir, kServerConfigName);
  auto stack = TRY_WRAP(fmt::format("opening {}", escapeControl(dir)), openFolder(dir));
  auto config = TRY(openStackEntry(stack.get(), configDir, kConfigFolder, EntryKind::Folder));
  auto hcl = TRY(openStackEntry(config.get(), hclPath, kServerConfigName, EntryKind::RegularFile));
  // The modes alone let the server's user read its configuration; the
  // operator stays its owner and can rewrite it on a re-run. The file holds
  // no secret: the key is only named there.
  const std::tuple<const UniqueFd*, const std::string*, mode_t> entries[] = {{&config, &configDir, kConfigFolderMode},
                                                                             {&hcl, &hclPath, kServerConfigMode}};
  for (const auto& [entry, path, mode] : entries) {
    // An O_PATH descriptor takes no fchmod; its /proc name reaches the same file.
    const std::string pinned = fmt::format("/proc/self/fd/{}", entry->get());
    if (::chmod(pinned.c_str(), mode) != 0) {
      return wrap(fmt::format("setting the mode of {}", escapeControl(*path)), systemError(errno));
    }
  }
  return {};
}

Result<> provisionAuditFolder(Host& host, const std::string& dir) {
  const std::string auditDir = joinPath(dir, kAuditFolder);
  TRY_WRAP(fmt::format("creating {}", escapeControl(auditDir)), makeDirs(auditDir, kAuditFolderMode));
  auto stack = TRY_WRAP(fmt::format("opening {}", escapeControl(dir)), openFolder(dir));
  auto audit = TRY(openStackEntry(stack.get(), auditDir, kAuditFolder, EntryKind::Folder));
  TRY_WRAP(fmt::format("setting the mode of {}", escapeControl(auditDir)), setModeIfNot(audit, kAuditFolderMode));
  TRY_WRAP(fmt::format("chowning {}", escapeControl(auditDir)), chownToOpenBao(host, audit, auditDir));
  return {};
}

Result<> provisionFolder(Context& ctx, const StackPlan& plan, const ProvisionSteps& steps) {
  const std::string configDir = joinPath(plan.dir, kConfigFolder);
  const std::string dataDir = joinPath(plan.dir, kDataFolder);
  const std::string secretsDir = joinPath(plan.dir, kSecretsFolder);
  const std::string keyPath = joinPath(secretsDir, kUnsealKeyName);
  const std::string auditDir = joinPath(plan.dir, kAuditFolder);

  // A link planted in a half-made stack stops us before anything changes.
  TRY(checkStackFolder(plan.dir));

  for (const std::string& dir : {configDir, dataDir, secretsDir}) {
    TRY_WRAP(fmt::format("creating {}", escapeControl(dir)), makeDirs(dir, 0755));
  }
  TRY_WRAP(fmt::format("creating {}", escapeControl(auditDir)), makeDirs(auditDir, kAuditFolderMode));
  if (!steps.foldersMade.empty()) ctx.console.line(steps.foldersMade);

  // From here on the two folders and the key are reached only through these
  // descriptors, so nothing swapped in meanwhile is followed.
  auto folders = TRY(openOwnedFolders(plan.dir));
  auto key = TRY(steps.unsealKey(folders.secrets, keyPath));
  TRY(steps.writeFiles(configDir));

  ctx.console.line(steps.settingOwners);
  ctx.console.flush();  // sudo may ask for a password
  // Owner-only before it is handed over: a folder left by an earlier run may
  // have been made under another mode.
  if (auto mode = setModeIfNot(folders.audit, kAuditFolderMode); !mode) {
    if (steps.notHandedOver) steps.notHandedOver();
    return wrap(fmt::format("setting the mode of {}", escapeControl(auditDir)), mode.error());
  }
  const std::pair<const UniqueFd*, const std::string*> owned[] = {{&folders.data, &dataDir},
                                                                  {&folders.secrets, &secretsDir},
                                                                  {&key, &keyPath},
                                                                  {&folders.audit, &auditDir}};
  for (const auto& [entry, path] : owned) {
    if (auto done = chownToOpenBao(ctx.host, *entry, *path); !done) {
      if (steps.notHandedOver) steps.notHandedOver();
      return wrap(fmt::format("chowning {}", escapeControl(*path)), done.error());
    }
  }
  if (auto readable = openConfigToServer(plan.dir); !readable) {
    if (steps.notHandedOver) steps.notHandedOver();
    return readable;
  }

  ctx.console.line(steps.starting);
  if (auto started = runCompose(ctx, plan.dir, {"up", "-d"}); !started) {
    if (steps.notStarted) steps.notStarted();
    return wrap("starting stack", started.error());
  }
  return {};
}

Result<> provisionStack(Context& ctx, const StackPlan& plan) {
  // Today's date names the key even when an older key was kept.
  const DeployConfig cfg = makeDeployConfig(plan.name, plan.port, plan.siteURL, todayKeyID(), plan.image);
  const ProvisionSteps steps{
      .foldersMade = "  [1/6] Directory structure created",
      .unsealKey = [&](const UniqueFd& secrets,
                       const std::string& keyPath) { return ensureUnsealKey(ctx, secrets, keyPath); },
      .writeFiles = [&](const std::string& configDir) -> Result<> {
        TRY_WRAP("writing bao.hcl", writeTemplate(joinPath(configDir, kServerConfigName), kServerConfigTemplate, cfg));
        ctx.console.line("  [3/6] Server config written");

        TRY_WRAP("writing docker-compose.yml", writeTemplate(joinPath(plan.dir, kComposeFile), kComposeTemplate, cfg));
        ctx.console.line("  [4/6] Docker Compose file written");
        return {};
      },
      .settingOwners = "  [5/6] Setting container permissions...",
      .starting = "  [6/6] Starting Docker Compose stack...",
      .notHandedOver = [&] { unfinishedStack(ctx, plan); },
      .notStarted =
          [&] {
            // The files are in place now, so a plain re-run would stop at "already
            // exists"; say how to get past that once the cause is fixed.
            ctx.console.line();
            ctx.console.line("  Docker Compose could not start the stack. Once the cause above is fixed, retry:");
            ctx.console.print("    rm {}\n", escapeControl(joinPath(plan.dir, kComposeFile)));
            ctx.console.print("    (or remove the whole folder: sudo rm -r {})\n", escapeControl(plan.dir));
            ctx.console.print("    keepctl deploy{}\n", plan.name.empty() ? "" : " --name " + plan.name);
            ctx.console.flush();
          },
  };
  return provisionFolder(ctx, plan, steps);
}

}  // namespace keepctl
