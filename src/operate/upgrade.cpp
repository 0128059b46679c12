// The upgrade workflow: check the release asked for, offer a backup, change
// the image tag, pull, restart and wait for the new release; on failure put
// the old Compose file back and start that again.

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "operate/snapshot_restore.hpp"
#include "operate/upgrade.hpp"
#include "server/openbao.hpp"
#include "server/openbao_release.hpp"
#include "server/raft_snapshot.hpp"
#include "session/acquire_token.hpp"
#include "session/stack_release.hpp"
#include "stackdir/audit_log.hpp"
#include "stackdir/compose.hpp"
#include "stackdir/provision.hpp"
#include "stackdir/transfer_progress.hpp"
#include "terminal/prompts.hpp"
#include "terminal/signal_warning.hpp"
#include "util/control_chars.hpp"
#include "util/file_io.hpp"
#include "util/format.hpp"
#include "util/paths.hpp"
#include "util/pinned_entry.hpp"
#include "util/strings.hpp"
#include "workspace/resolve.hpp"
#include "workspace/stack_files.hpp"
#include "workspace/stack_layout.hpp"
#include "workspace/stack_templates.hpp"

namespace keepctl {
namespace {

constexpr std::size_t kMaxComposeBytes = 1 << 20;
constexpr std::size_t kMaxTagSize = 128;  // as the registry allows

std::string imageWithTag(std::string_view tag) { return fmt::format("{}:{}", kOpenBaoRepository, tag); }

// The snapshot an upgrade takes before it changes the image: in the stack
// folder, owner-only, named after the release whose data it holds. It is
// there only while an upgrade is under way or its roll-back is unfinished.
constexpr std::string_view kSnapshotPrefix = kUpgradeSnapshotPrefix;
constexpr std::string_view kSnapshotSuffix = kUpgradeSnapshotSuffix;

std::string snapshotName(std::string_view release) {
  return fmt::format("{}{}{}", kSnapshotPrefix, release, kSnapshotSuffix);
}

// The release of the roll-back snapshot left in the stack folder, if any.
std::optional<std::string> pendingRollBack(const std::string& dir) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > kSnapshotPrefix.size() + kSnapshotSuffix.size() && name.starts_with(kSnapshotPrefix) &&
        name.ends_with(kSnapshotSuffix)) {
      return name.substr(kSnapshotPrefix.size(), name.size() - kSnapshotPrefix.size() - kSnapshotSuffix.size());
    }
  }
  return std::nullopt;
}

// Starts the stack from its Compose file as it is now and waits until the
// server reports the image's tag as its version (any version for a tag that
// is no release number, such as "latest"), unsealed or not yet initialized.
// A server that held data before (hadData) must still hold it: one that
// answers as not initialized has lost it. Returns empty once it is ready,
// else why not.
std::string startAndWait(Context& ctx, const StackInfo& stack, std::string_view version, const WaitSettings& settings,
                         bool hadData = false) {
  const bool anyVersion = !parseRelease(version);
  if (auto started = runCompose(ctx, stack.dir, {"up", "-d"}); !started) {
    return fmt::format("docker compose up -d: {}", started.error().message());
  }
  const std::string addr = ctx.host.localAddress(stack.port);
  std::string seen = "no answer yet";
  bool dataLost = false;
  auto runsVersion = [&] {
    auto status = readSealStatus({.http = ctx.http, .addr = addr, .timeout = settings.healthTimeout});
    if (!status) {
      seen = "no answer: " + status.error().message();
      return false;
    }
    const SealStatus& seal = status->seal;
    if (!anyVersion && seal.version != version) {
      seen = fmt::format("it reports version {}", seal.version.empty() ? "(none)" : escapeControl(seal.version));
      return false;
    }
    if (hadData && !seal.initialized) {
      dataLost = true;
      return true;
    }
    if (seal.initialized && seal.sealed) {
      seen = "it is sealed";
      return false;
    }
    return true;
  };
  const bool dots = showsProgress(ctx);
  ctx.console.print("  Waiting for OpenBao {}", escapeControl(version));
  switch (pollServer(ctx, stack.containerName, settings, runsVersion, dots)) {
    case WaitOutcome::Ready:
      if (dataLost) {
        ctx.console.line(" not initialized");
        return "it answers as not initialized, so the stack's data is lost to it";
      }
      ctx.console.line(" ready!");
      return {};
    case WaitOutcome::Failed: ctx.console.line(" failed"); return "the container stopped";
    case WaitOutcome::TimedOut: break;
  }
  ctx.console.line(" timed out");
  return fmt::format("no healthy answer in time ({})", seen);
}

// The audit log an upgrade adds to a stack made before new stacks had one:
// the server configuration with the file audit device appended, and the
// Compose file (already set to the new release) mounting the audit folder.
struct AuditAddition {
  std::string hclPath;
  std::string originalHcl;
  std::string hcl;
  std::string compose;
};

// Asks, on a terminal, whether to add the audit log to a stack whose
// configuration declares none; without a terminal it says none is added.
// Nothing when declined, not asked, declared already, or the configuration
// cannot be read (said in a line). Fails with "reading <file>: <cause>", the
// Compose edit's error, or the question's.
Result<std::optional<AuditAddition>> offerAuditLog(Context& ctx, const StackInfo& stack, const std::string& compose) {
  auto place = findAuditLog(stack.dir);
  if (!place) {
    // A configuration only its server may read (or one keepctl did not
    // write) is left as it is: the upgrade does not depend on it.
    ctx.console.print("No audit log is offered: {}\n", place.error().message());
    return std::nullopt;
  }
  if (place->declared) return std::nullopt;
  if (!ctx.prompter.interactive()) {
    ctx.console.line(
        "This stack keeps no audit log; without a terminal none is added (run upgrade on one to be asked).");
    return std::nullopt;
  }
  auto add = TRY(ctx.prompter.confirm("This stack keeps no audit log. Add one (audit/audit.log)? [Y/n] ", Answer::Yes));
  if (add == Answer::No) return std::nullopt;
  AuditAddition addition{.hclPath = joinPath(stack.dir, kServerConfigFile),
                         .originalHcl = {},
                         .hcl = {},
                         .compose = {}};
  addition.originalHcl = TRY_WRAP(fmt::format("reading {}", escapeControl(addition.hclPath)),
                                  readFileLimited(addition.hclPath, kMaxComposeBytes));
  addition.hcl = addition.originalHcl;
  if (!addition.hcl.empty() && !addition.hcl.ends_with('\n')) addition.hcl += '\n';
  addition.hcl += kAuditDeviceStanza;
  addition.compose = TRY_WRAP(escapeControl(joinPath(stack.dir, kComposeFile)),
                              addServiceVolume(compose, kOpenBaoRepository,
                                               fmt::format("./{}:/openbao/{}", kAuditFolder, kAuditFolder)));
  return addition;
}

// What a roll-back works with: the stack, the Compose file to put back, the
// release it names and, when the stack held data, the snapshot taken before
// the image changed (and the operator's token, to check it is that data).
struct RollBack {
  const StackInfo& stack;
  std::string composePath;
  std::string compose;
  std::string release;
  std::string snapshotPath;  // empty: the stack held no data
  std::optional<Secret> snapshot;
  std::optional<AuditAddition> audit;  // the server configuration to put back, if this upgrade changed it
  const Secret* token = nullptr;
  WaitSettings wait;
};

// The command that finishes a roll-back left half-way.
std::string finishCommand(const RollBack& back) {
  return fmt::format("keepctl upgrade --name {} --version {}", escapeControl(nameFlagValue(back.stack)),
                     escapeControl(back.release));
}

// Gives the data folder the new release ran on a name of its own, and puts
// an empty one in its place for the old release to start on. Returns the
// name it was given.
Result<std::string> setDataAside(Context& ctx, const StackInfo& stack) {
  const std::string data = joinPath(stack.dir, kDataFolder);
  const std::string aside = joinPath(stack.dir, fmt::format("data.rolled-back-{}", localTimestamp()));
  if (::rename(data.c_str(), aside.c_str()) != 0) {
    return wrap(fmt::format("moving {} aside", escapeControl(data)), systemError(errno));
  }
  TRY_WRAP(fmt::format("creating {}", escapeControl(data)), makeDirs(data, 0755));
  auto folder = TRY_WRAP(fmt::format("opening {}", escapeControl(stack.dir)), openFolder(stack.dir));
  auto fresh = TRY_WRAP(fmt::format("opening {}", escapeControl(data)),
                        openEntryNoFollow(folder.get(), std::string(kDataFolder), EntryKind::Folder));
  ctx.console.flush();  // sudo may ask for a password
  TRY_WRAP(fmt::format("chowning {}", escapeControl(data)), chownToOpenBao(ctx.host, fresh, data));
  return aside;
}

// The old release back on the data from before the upgrade: the Compose file
// put back, the stack stopped, the data it ran on set aside, the old release
// started empty and the snapshot forced in; then the old release must answer
// unsealed, reporting its version, with the operator's token still valid.
// Empty once done, else why not (the snapshot file kept).
std::string restoreOldRelease(Context& ctx, RollBack& back) {
  if (auto restored = writeFileAtomic(back.composePath, back.compose, 0644); !restored) {
    return fmt::format("the old Compose file could not be put back ({})", restored.error().message());
  }
  if (back.audit) {
    if (auto restored = writeFileAtomic(back.audit->hclPath, back.audit->originalHcl, 0644); !restored) {
      return fmt::format("the old server configuration could not be put back ({})", restored.error().message());
    }
  }
  ctx.console.print("  Rolling back: the previous Compose file ({}) is back in place.\n",
                    escapeControl(imageWithTag(back.release)));
  if (back.snapshotPath.empty()) return startAndWait(ctx, back.stack, back.release, back.wait);

  if (!back.snapshot) {
    auto read = readPrivateFile(back.snapshotPath, kMaxSnapshotBytes);
    if (!read) return fmt::format("reading {}: {}", escapeControl(back.snapshotPath), read.error().message());
    back.snapshot = std::move(*read);
  }
  // The data folder is set aside only for a snapshot that can take its place.
  if (auto whole = checkRaftSnapshot(back.snapshot->view()); !whole) {
    return fmt::format("{} is no usable snapshot ({})", escapeControl(back.snapshotPath), whole.error().message());
  }
  if (auto stopped = runCompose(ctx, back.stack.dir, {"down"}); !stopped) {
    return fmt::format("docker compose down: {}", stopped.error().message());
  }
  auto aside = setDataAside(ctx, back.stack);
  if (!aside) return aside.error().message();
  ctx.console.print("  The data the new release ran on is kept in {}.\n", escapeControl(*aside));
  if (std::string failed = startAndWait(ctx, back.stack, back.release, back.wait); !failed.empty()) return failed;
  const std::string addr = ctx.host.localAddress(back.stack.port);
  const RestoreLabels labels{.init =
                                 "  Initializing the empty server for the roll-back (its credentials are never shown)",
                             .send = "  Restoring the snapshot taken before the upgrade"};
  if (auto restored =
          restoreIntoEmptyServer(ctx, addr, back.stack.containerName, back.stack.dir, back.snapshot->view(), labels);
      !restored) {
    return restored.error().message();
  }
  auto status = readSealStatus({.http = ctx.http, .addr = addr, .timeout = back.wait.healthTimeout});
  if (!status) return fmt::format("no answer after the restore: {}", status.error().message());
  if (parseRelease(back.release) && status->seal.version != back.release) {
    return fmt::format("after the restore it reports version {}", escapeControl(status->seal.version));
  }
  if (back.token != nullptr) {
    auto self =
        lookupSelf({.http = ctx.http, .addr = addr, .token = back.token->view(), .timeout = back.wait.healthTimeout});
    if (!self || self->status != 200) return "after the restore the token from before the upgrade is not accepted";
  }
  ::unlink(back.snapshotPath.c_str());
  return {};
}

// Puts the old release back after a failed upgrade, saying how that went.
Result<> rollBack(Context& ctx, RollBack& back, std::string_view version, const std::string& why) {
  const std::string name = escapeControl(displayName(back.stack.name));
  ctx.console.line();
  ctx.console.print("  OpenBao {} did not come up: {}.\n", version, why);
  if (std::string failed = restoreOldRelease(ctx, back); !failed.empty()) {
    ctx.console.line();
    ctx.console.print("  OpenBao {} did not come back either: {}.\n", escapeControl(back.release), failed);
    ctx.console.print("  Check the logs: keepctl logs --name {}\n", escapeControl(nameFlagValue(back.stack)));
    if (!back.snapshotPath.empty()) {
      ctx.console.print("  The data from before the upgrade is in {}.\n", escapeControl(back.snapshotPath));
      ctx.console.print("  Once the cause is fixed, finish the roll-back: {}\n", finishCommand(back));
    } else {
      ctx.console.print("  The image in {} should be {}.\n", escapeControl(back.composePath),
                        escapeControl(imageWithTag(back.release)));
    }
    return failf("upgrade of stack '{}' to {} failed; {} did not come back either", name, version,
                 escapeControl(back.release));
  }
  ctx.console.line();
  ctx.console.print("  The upgrade was rolled back: stack '{}' runs OpenBao {} again{}.\n", name,
                    escapeControl(back.release), back.snapshotPath.empty() ? "" : ", on the data from before");
  return failf("upgrade of stack '{}' to {} failed; rolled back to {}", name, version, escapeControl(back.release));
}

// `upgrade --version <release>` where an earlier upgrade from release left
// its snapshot: the data never moved on for good, so this finishes that
// roll-back instead of refusing a downgrade.
Result<> finishRollBack(Context& ctx, RollBack& back, std::string_view named) {
  const std::string name = escapeControl(displayName(back.stack.name));
  ctx.console.print("── Finishing the roll-back of '{}' ──\n", name);
  ctx.console.print("  Folder: {}\n", escapeControl(back.stack.dir));
  ctx.console.print("  Image:  {} -> {}, on the data in {}\n", escapeControl(imageWithTag(named)),
                    escapeControl(imageWithTag(back.release)), escapeControl(back.snapshotPath));
  ctx.console.line();
  if (std::string failed = restoreOldRelease(ctx, back); !failed.empty()) {
    ctx.console.line();
    ctx.console.print("  OpenBao {} did not come back: {}.\n", escapeControl(back.release), failed);
    ctx.console.print("  Check the logs: keepctl logs --name {}\n", escapeControl(nameFlagValue(back.stack)));
    return failf("the roll-back of stack '{}' to {} failed; the data from before is still in {}", name,
                 escapeControl(back.release), escapeControl(back.snapshotPath));
  }
  ctx.console.line();
  ctx.console.print("Stack '{}' rolled back: OpenBao {} is running on the data from before the upgrade.\n", name,
                    escapeControl(back.release));
  return {};
}

// The snapshot of the running stack, written owner-only into its folder
// before anything changes. Fails with the token's error, "taking the
// snapshot: <cause>" or "writing <path>: <cause>".
Result<Secret> saveSnapshot(Context& ctx, const std::string& addr, const Secret& token, const std::string& dir,
                            const std::string& path) {
  Secret snapshot = TRY(takeRaftSnapshot(ctx, addr, token));
  auto folder = TRY_WRAP(fmt::format("writing {}", escapeControl(path)), openFolder(dir));
  // Under a name no roll-back looks for until it is whole: a run cut short
  // while writing must not leave a snapshot that seems to hold the data.
  const std::string file = path.substr(path.rfind('/') + 1);
  const std::string partial = "." + file + ".partial";
  ::unlinkat(folder.get(), partial.c_str(), 0);
  TRY_WRAP(fmt::format("writing {}", escapeControl(path)), createPrivateFileAt(folder.get(), partial, snapshot.view()));
  if (::renameat2(folder.get(), partial.c_str(), folder.get(), file.c_str(), RENAME_NOREPLACE) != 0) {
    const int code = errno;
    ::unlinkat(folder.get(), partial.c_str(), 0);
    return wrap(fmt::format("writing {}", escapeControl(path)), systemError(code));
  }
  return snapshot;
}

}  // namespace

Result<std::string> replaceImageTag(std::string_view compose, std::string_view version, std::string& old) {
  return setImageTag(compose, kOpenBaoRepository, version, old);
}

namespace {

// The upgrade to options.version, a release named.
Result<> upgradeStack(Context& ctx, const UpgradeOptions& options) {
  TRY(validateReleaseVersion(options.version));
  const auto target = TRY(resolveTarget(ctx, {.name = options.name, .stackFolder = true}));
  const StackInfo& stack = *target.stack;
  const std::string name = escapeControl(displayName(stack.name));
  if (stack.port <= 0) return failf("stack '{}' publishes no port, so the new version could not be checked", name);

  const std::string composePath = joinPath(stack.dir, kComposeFile);
  auto original =
      TRY_WRAP(fmt::format("reading {}", escapeControl(composePath)), readFileLimited(composePath, kMaxComposeBytes));
  std::string oldTag;
  auto changed = TRY_WRAP(escapeControl(composePath), replaceImageTag(original, options.version, oldTag));
  // The tag names the snapshot file below, so it must be a tag and no path.
  if (oldTag.size() > kMaxTagSize ||
      oldTag.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-") !=
          std::string::npos ||
      oldTag.front() == '.' || oldTag.front() == '-') {
    return failf("{}: the image tag {} is not a valid tag", escapeControl(composePath), quoteText(oldTag));
  }

  // An upgrade that stopped half-way left the data of its old release: going
  // back to that release finishes its roll-back, and nothing else may start.
  if (auto pending = pendingRollBack(stack.dir)) {
    RollBack back{.stack = stack,
                  .composePath = composePath,
                  .compose = changed,
                  .release = options.version,
                  .snapshotPath = joinPath(stack.dir, snapshotName(*pending)),
                  .snapshot = {},
                  .audit = {},
                  .token = nullptr,
                  .wait = options.wait};
    if (*pending == options.version) return finishRollBack(ctx, back, oldTag);
    return failf(
        "stack '{}' has an upgrade that was not rolled back ({} holds the data of {}): finish it first: "
        "keepctl upgrade --name {} --version {}",
        name, escapeControl(back.snapshotPath), escapeControl(*pending), escapeControl(nameFlagValue(stack)),
        escapeControl(*pending));
  }
  if (oldTag == options.version) {
    ctx.console.print("Stack '{}' already runs {}; nothing to do.\n", name, imageWithTag(options.version));
    return {};
  }
  // Raft data written by a newer release is not meant to be read by an older one.
  if (auto from = parseRelease(oldTag); from && *parseRelease(options.version) < *from) {
    return failf("{} is older than {}, the release stack '{}' runs: OpenBao does not support downgrades",
                 options.version, escapeControl(oldTag), name);
  }

  // Its data is saved before anything changes, so the server must answer.
  const std::string& addr = target.addr;
  auto before = readSealStatus({.http = ctx.http, .addr = addr, .timeout = options.wait.healthTimeout});
  if (!before) {
    return failf(
        "stack '{}' does not answer at {} ({}): start it first, so that its data can be saved before the "
        "upgrade",
        name, addr, before.error().message());
  }
  const bool hadData = before->seal.initialized;
  if (hadData && before->seal.sealed) {
    return failf("stack '{}' is sealed: its data can be saved before the upgrade only once it is unsealed", name);
  }

  // Said before anything changes, the backup included: which release goes,
  // and whether its line is still maintained.
  std::string oldLine;
  if (parseRelease(oldTag)) {
    auto end = releaseLineEnd(oldTag, ctx.today());
    const auto number = *parseRelease(oldTag);
    oldLine = end ? fmt::format(" ({})", lineEndedText(*end))
                  : fmt::format(" (the {}.{} line is maintained)", number.major, number.minor);
  }
  ctx.console.print("Upgrading stack '{}' from {} to {}{}.\n", name, escapeControl(oldTag), options.version, oldLine);

  // Stacks made before new ones had an audit log are offered one; it
  // starts with the new release.
  auto audit = TRY(offerAuditLog(ctx, stack, changed));
  if (audit) changed = audit->compose;

  if (options.backUp) {
    auto backUpFirst = TRY(ctx.prompter.confirm("Back up the stack first? [Y/n] ", Answer::Yes));
    if (backUpFirst == Answer::Yes) {
      TRY_WRAP("backup before upgrade (nothing was changed)", options.backUp(ctx, target));
    }
  }

  RollBack back{.stack = stack,
                .composePath = composePath,
                .compose = original,
                .release = oldTag,
                .snapshotPath = {},
                .snapshot = {},
                .audit = {},
                .token = nullptr,
                .wait = options.wait};
  std::optional<Secret> token;
  if (hadData) {
    token = TRY(acquireToken(ctx, addr));
    back.token = &*token;
  }

  ctx.console.line();
  ctx.console.print("── Upgrading '{}' ──\n", name);
  ctx.console.print("  Folder: {}\n", escapeControl(stack.dir));
  ctx.console.print("  Image:  {} -> {}\n", escapeControl(imageWithTag(oldTag)), imageWithTag(options.version));
  ctx.console.line();

  if (hadData) {
    back.snapshotPath = joinPath(stack.dir, snapshotName(oldTag));
    auto saved = TRY_WRAP("saving the data before the upgrade (nothing was changed)",
                          saveSnapshot(ctx, addr, *token, stack.dir, back.snapshotPath));
    ctx.console.print("  [1/4] Snapshot of the data taken ({}): {}\n", formatBytes(saved.size()),
                      escapeControl(back.snapshotPath));
    back.snapshot = std::move(saved);
  } else {
    ctx.console.line("  [1/4] No data to save: the server is not initialized");
  }
  // The steps below leave the stack between two releases; a signal there
  // ends the run with where it stands and how to finish.
  const auto interrupted = [&](bool started) {
    const std::string state =
        started ? fmt::format("stack '{}' may be running OpenBao {} or nothing", name, options.version)
                : fmt::format("stack '{}' still runs OpenBao {}, but its Compose file names {}", name,
                              escapeControl(oldTag), options.version);
    if (!hadData) {
      return fmt::format(
          "\n\n  Interrupted: {}.\n  To go back, set the image in {} to {} and run: docker compose "
          "up -d\n",
          state, escapeControl(composePath), escapeControl(imageWithTag(oldTag)));
    }
    return fmt::format(
        "\n\n  Interrupted: {}; its data from before the upgrade is in {}.\n  To roll back to {}: "
        "{}\n",
        state, escapeControl(back.snapshotPath), escapeControl(oldTag), finishCommand(back));
  };
  const int outFd = ctx.console.terminal().outputFd < 0 ? STDOUT_FILENO : ctx.console.terminal().outputFd;
  std::optional<SignalWarning> warning;
  warning.emplace(outFd, interrupted(false));

  if (audit) {
    // The folder first: a device the server cannot write keeps it from serving.
    ctx.console.flush();  // sudo may ask for a password
    auto added = provisionAuditFolder(ctx.host, stack.dir);
    if (added) {
      added = writeFileAtomic(audit->hclPath, audit->hcl, 0644);
      if (added) back.audit = audit;
    }
    if (!added) {
      if (hadData) ::unlink(back.snapshotPath.c_str());
      return wrap("adding the audit log (nothing else was changed)", added.error());
    }
  }
  if (auto written = writeFileAtomic(composePath, changed, 0644); !written) {
    if (back.audit) (void)writeFileAtomic(audit->hclPath, audit->originalHcl, 0644);
    if (hadData) ::unlink(back.snapshotPath.c_str());
    return wrap(fmt::format("writing {}", escapeControl(composePath)), written.error());
  }
  ctx.console.line("  [2/4] Compose file updated");
  if (audit) {
    ctx.console.print("        Audit log added: {} declares it, written into {}/\n", kServerConfigFile, kAuditFolder);
  }
  ctx.console.print("  [3/4] Pulling {}...\n", imageWithTag(options.version));
  ctx.console.flush();
  if (auto pulled = runCompose(ctx, stack.dir, {"pull"}); !pulled) {
    // Nothing was restarted: putting the files back is all it takes.
    if (back.audit) (void)writeFileAtomic(audit->hclPath, audit->originalHcl, 0644);
    if (auto restored = writeFileAtomic(composePath, original, 0644); !restored) {
      ctx.console.print("  The old Compose file could not be put back: set the image in {} to {} again.\n",
                        escapeControl(composePath), escapeControl(imageWithTag(oldTag)));
    } else {
      if (hadData) ::unlink(back.snapshotPath.c_str());
      ctx.console.line("  The Compose file is back as it was; the running server was not touched.");
    }
    return wrap(fmt::format("pulling {}", imageWithTag(options.version)), pulled.error());
  }
  ctx.console.line("  [4/4] Starting the new version...");
  warning.reset();
  warning.emplace(outFd, interrupted(true));
  if (std::string failed = startAndWait(ctx, stack, options.version, options.wait, hadData); !failed.empty()) {
    return rollBack(ctx, back, options.version, failed);
  }
  warning.reset();
  if (hadData) ::unlink(back.snapshotPath.c_str());
  ctx.console.line();
  ctx.console.print("Stack '{}' upgraded: OpenBao {} is running (was {}).\n", name, options.version,
                    escapeControl(oldTag));
  return {};
}

}  // namespace

Result<> runUpgrade(Context& ctx, const UpgradeOptions& options) {
  if (!options.version.empty() || options.versionGiven) return upgradeStack(ctx, options);
  // Without --version: the release keepctl deploys.
  UpgradeOptions toDefault = options;
  toDefault.version = std::string(kDefaultRelease);
  return upgradeStack(ctx, toDefault);
}

}  // namespace keepctl
