// The restore workflow: open the backup, lay the stack out as deploy does,
// start it, initialize it for a moment and hand it the snapshot.

#include "operate/restore.hpp"

#include <optional>

#include <fmt/format.h>

#include "operate/backup.hpp"
#include "operate/snapshot_restore.hpp"
#include "operate/upgrade.hpp"
#include "server/init_response.hpp"
#include "server/openbao.hpp"
#include "stackdir/plan.hpp"
#include "stackdir/provision.hpp"
#include "stackdir/rules.hpp"
#include "stackdir/wait.hpp"
#include "util/control_chars.hpp"
#include "util/file_io.hpp"
#include "util/paths.hpp"
#include "util/pinned_entry.hpp"
#include "util/process.hpp"
#include "util/sealed_archive.hpp"
#include "util/strings.hpp"
#include "workspace/config.hpp"
#include "workspace/stack_files.hpp"
#include "workspace/stack_layout.hpp"
#include "workspace/stack_templates.hpp"
#include "workspace/stacks.hpp"

namespace keepctl {
namespace {

// A backup file is the snapshot plus a few small files and the format's framing.
constexpr std::size_t kMaxBackupFileBytes = kMaxSnapshotBytes + 64 * 1024 * 1024;

const ArchiveMember* member(const std::vector<ArchiveMember>& members, std::string_view name) {
  for (const auto& m : members) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

Result<> requireMembers(const std::vector<ArchiveMember>& members) {
  for (std::string_view name :
       {kMemberStackName, kMemberCompose, kMemberServerConfig, kMemberUnsealKey, kMemberSnapshot}) {
    if (member(members, name) == nullptr) return failf("the backup lacks {}", name);
  }
  return {};
}

Result<std::string> stacksFolder(Context& ctx, const RestoreOptions& options) {
  std::string dir = options.dir;
  if (dir.empty()) {
    if (const auto& config = ctx.workspace.config(); config) dir = config->stacksDir;
  }
  if (dir.empty()) return fail("no stacks folder configured; give one with --dir");
  return TRY_WRAP("resolving stacks directory", absolutePath(dir));
}

// The Compose file for a stack written anew under another name: the
// template's, running the release the backup's Compose file names, since its
// snapshot may not open in an older one. Fails with "the backup's
// docker-compose.yml names no OpenBao image: <cause>".
Result<std::string> composeForRelease(const DeployConfig& cfg, std::string_view backedUp) {
  std::string tag;
  TRY_WRAP("the backup's docker-compose.yml names no OpenBao image", replaceImageTag(backedUp, "0.0.0", tag));
  auto rendered = TRY_WRAP("writing docker-compose.yml", renderTemplate(kComposeTemplate, cfg));
  std::string pinned;
  return replaceImageTag(rendered, tag, pinned);
}

// The folder, files and owners as deploy makes them (provisionFolder), with
// the backup's unseal key and files; the Compose file and server
// configuration written anew for another name.
Result<> writeStack(Context& ctx, const StackPlan& plan, const std::vector<ArchiveMember>& members, bool renamed) {
  const auto writeFiles = [&](const std::string&) -> Result<> {
    const std::string composePath = joinPath(plan.dir, kMemberCompose);
    const std::string hclPath = joinPath(plan.dir, kMemberServerConfig);
    if (renamed) {
      // The seal must keep reading the snapshot's keyring.
      const ServerConfig backedUp = readServerConfig(member(members, kMemberServerConfig)->content.view());
      const DeployConfig cfg =
          makeDeployConfig(plan.name, plan.port, plan.siteURL, backedUp.keyID.value_or(todayKeyID()), plan.image);
      TRY_WRAP("writing bao.hcl", writeTemplate(hclPath, kServerConfigTemplate, cfg));
      auto compose = TRY(composeForRelease(cfg, member(members, kMemberCompose)->content.view()));
      TRY_WRAP("writing docker-compose.yml", writeFile(composePath, compose, 0666));
    } else {
      for (std::string_view name : {kMemberServerConfig, kMemberCompose}) {
        const std::string path = joinPath(plan.dir, name);
        TRY_WRAP(fmt::format("writing {}", escapeControl(path)),
                 writeFile(path, member(members, name)->content.view(), 0644));
      }
    }
    if (const ArchiveMember* meta = member(members, kMemberStackMeta)) {
      const std::string path = joinPath(plan.dir, kMemberStackMeta);
      TRY_WRAP(fmt::format("writing {}", escapeControl(path)), writeFile(path, meta->content.view(), 0644));
    }
    ctx.console.line("  [1/5] Stack folder, files and unseal key restored");
    return {};
  };
  const auto unsealKey = [&](const UniqueFd& secrets, const std::string&) -> Result<UniqueFd> {
    const std::string name(kUnsealKeyName);
    TRY_WRAP("writing unseal key",
             createPrivateFileAt(secrets.get(), name, member(members, kMemberUnsealKey)->content.view()));
    auto key = TRY_WRAP("writing unseal key", openEntryNoFollow(secrets.get(), name, EntryKind::RegularFile));
    return key;
  };
  return provisionFolder(ctx, plan,
                         ProvisionSteps{.foldersMade = {},
                                        .unsealKey = unsealKey,
                                        .writeFiles = writeFiles,
                                        .settingOwners = "  [2/5] Setting container permissions...",
                                        .starting = "  [3/5] Starting Docker Compose stack...",
                                        .notHandedOver = {},
                                        .notStarted = {}});
}

}  // namespace

Result<> runRestore(Context& ctx, const RestoreOptions& options) {
  auto file = TRY_WRAP(fmt::format("reading {}", escapeControl(options.file)),
                       readFileLimited(options.file, kMaxBackupFileBytes));
  TRY_WRAP(escapeControl(options.file), checkArchiveHeader(file));
  auto stacksDir = TRY(stacksFolder(ctx, options));
  if (options.nameGiven) {
    const std::string name = toLower(trimSpace(options.name));
    if (!name.empty()) {
      TRY(validateStackName(name));
    }
  }

  auto passphrase = TRY_WRAP("reading passphrase", ctx.prompter.hidden("Backup passphrase: "));
  ctx.console.line("  Decrypting...");
  ctx.console.flush();
  auto members = openArchive(file, passphrase);
  passphrase.wipe();
  if (!members) return wrap(fmt::format("opening {}", escapeControl(options.file)), members.error());
  TRY(requireMembers(*members));

  const std::string recorded(member(*members, kMemberStackName)->content.view());
  StackPlan plan;
  plan.name = options.nameGiven ? toLower(trimSpace(options.name)) : recorded;
  if (!plan.name.empty()) {
    TRY(validateStackName(plan.name));
  }
  plan.dir = joinPath(stacksDir, stackDirName(plan.name));
  if (pathExists(plan.dir)) {
    return failf(
        "stack folder {} already exists; restore never writes over a stack (move it aside, or restore "
        "with another --name)",
        escapeControl(plan.dir));
  }

  // The port and site URL are the backed-up stack's, read from its files once written.
  auto scratch = [&](std::string_view name) { return std::string(member(*members, name)->content.view()); };
  // Read as stack discovery reads a folder's files, so the restored stack is
  // found again at the same port.
  plan.port = readComposeFile(scratch(kMemberCompose)).port;
  plan.siteURL = readServerConfig(scratch(kMemberServerConfig)).siteURL;
  if (plan.port == 0) return fail("the backup's docker-compose.yml publishes no port");
  for (const StackInfo& other : ctx.workspace.stacks()) {
    if (other.port == plan.port) {
      return failf("port {} is taken by stack {}", plan.port, escapeControl(displayName(other.name)));
    }
  }

  ctx.console.line();
  ctx.console.print("── Restoring '{}' ──\n", stackDirName(plan.name));
  ctx.console.print("  From:      {}\n", escapeControl(options.file));
  ctx.console.print("  Directory: {}\n", escapeControl(plan.dir));
  ctx.console.print("  Port:      {}\n", plan.port);
  ctx.console.line();

  const auto leftAsIs = [&](Error error) -> Result<> {
    ctx.console.line();
    ctx.console.print("  The stack folder {} is left as it is. To try again, stop it and move it aside:\n",
                      escapeControl(plan.dir));
    ctx.console.print("    (cd {} && docker compose down)\n", escapeControl(plan.dir));
    ctx.console.print("    mv {} {}.failed\n", escapeControl(plan.dir), escapeControl(plan.dir));
    ctx.console.flush();
    return std::unexpected(std::move(error));
  };
  const bool renamed = plan.name != recorded;
  auto written = writeStack(ctx, plan, *members, renamed);
  ctx.workspace.rescanStacks();
  if (!written) return leftAsIs(written.error());
  if (const auto& config = ctx.workspace.config(); config && config->stacksDir.empty()) {
    Config updated = *config;
    updated.stacksDir = stacksDir;
    // The stack is restored either way; unsaved, the folder is only not remembered.
    if (auto saved = ctx.workspace.saveConfig(updated); !saved) {
      ctx.console.print("  Warning: could not save config: {}\n", escapeControl(saved.error().message()));
    }
  }

  switch (waitForServer(ctx, plan, WaitSettings{})) {
    case WaitOutcome::Ready: break;
    case WaitOutcome::Failed:
      return leftAsIs(failf("container {} stopped before OpenBao answered", containerName(plan.name)).error());
    case WaitOutcome::TimedOut: return leftAsIs(fail("OpenBao did not answer in time").error());
  }
  const std::string addr = ctx.host.localAddress(plan.port);
  const RestoreLabels labels{
      .init = "  [4/5] Initializing the new server for the restore (its credentials are never shown)",
      .send = "  [5/5] Restoring the snapshot"};
  if (auto restored = restoreIntoEmptyServer(ctx, addr, containerName(plan.name), plan.dir,
                                             member(*members, kMemberSnapshot)->content.view(), labels);
      !restored) {
    return leftAsIs(restored.error());
  }
  members->clear();

  ctx.console.line();
  ctx.console.print("Stack '{}' restored.\n", stackDirName(plan.name));
  ctx.console.print("  Directory: {}\n", escapeControl(plan.dir));
  ctx.console.print("  Address:   {}\n", addr);
  if (!plan.siteURL.empty()) ctx.console.print("  Site URL:  {}\n", escapeControl(plan.siteURL));
  ctx.console.line();
  ctx.console.line("  The server holds the backed-up data: its secrets, policies, sign-in");
  ctx.console.line("  settings and tokens are those of the backup. Sign in as you did then.");
  return {};
}

}  // namespace keepctl
