// The restore workflow: open the backup, lay the stack out as deploy does,
// start it, initialize it for a moment and hand it the snapshot.

#include "stack/restore.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "server/init_response.hpp"
#include "server/openbao.hpp"
#include "stack/backup.hpp"
#include "stack/compose.hpp"
#include "stack/deploy_plan.hpp"
#include "stack/deploy_provision.hpp"
#include "stack/deploy_rules.hpp"
#include "stack/deploy_templates.hpp"
#include "stack/deploy_wait.hpp"
#include "stack/init.hpp"
#include "stack/transfer_progress.hpp"
#include "util/control_chars.hpp"
#include "util/files.hpp"
#include "util/process.hpp"
#include "util/sealed_archive.hpp"
#include "util/strings.hpp"
#include "workspace/config.hpp"
#include "workspace/stacks.hpp"

namespace keepctl {
namespace {

using std::chrono::steady_clock;

// A backup file is the snapshot plus a few small files and the format's framing.
constexpr std::size_t kMaxBackupFileBytes = kMaxSnapshotBytes + 64 * 1024 * 1024;
// waitUntil sleeps this long between two checks, so a bound of 10 s allows about 20 rounds when
// the check itself is quick.
constexpr std::chrono::milliseconds kRestorePoll{500};

// Exact match, first hit wins, nullptr when absent. The pointer reaches into the vector, so it is
// good only until members is changed or cleared.
const ArchiveMember* member(const std::vector<ArchiveMember>& members, std::string_view name) {
  for (const auto& m : members) {
    if (m.name == name) return &m;
  }
  return nullptr;
}

// This is what lets the later code dereference member() without a null check for these five names.
// kMemberStackMeta is not among them, so writeStack tests for it. A new unconditional use of
// another member needs its name added here.
Result<> requireMembers(const std::vector<ArchiveMember>& members) {
  for (std::string_view name : {kMemberStackName, kMemberCompose, kMemberServerConfig, kMemberUnsealKey,
                                kMemberSnapshot}) {
    if (member(members, name) == nullptr) return failf("the backup lacks {}", name);
  }
  return {};
}

// --dir wins over the configured folder. A configuration that did not load counts like one without
// a folder, so both end in the hint to use --dir. The result is absolute because it goes into
// plan.dir and may be saved in the configuration, where a relative path would depend on the
// working folder.
Result<std::string> stacksFolder(Context& ctx, const RestoreOptions& options) {
  std::string dir = options.dir;
  if (dir.empty()) {
    if (const auto& config = ctx.workspace.config(); config) dir = config->StacksDir;
  }
  if (dir.empty()) return fail("no stacks folder configured; give one with --dir");
  auto absolute = absolutePath(dir);
  if (!absolute) return wrap("resolving stacks directory", absolute.error());
  return *absolute;
}

// The key id the server configuration names, for a stack written anew under
// another name: the seal must keep reading the snapshot's keyring.
std::string keyIDOf(std::string_view hcl) {
  static const std::regex kKeyID(R"re(current_key_id\s*=\s*"([^"]*)")re");
  std::match_results<std::string_view::const_iterator> found;
  // Group 1 is the text between the quotes: current_key_id = "k-7" gives k-7. An empty pair of
  // quotes still matches and gives an empty id; only a file without the setting falls through to
  // todayKeyID().
  if (std::regex_search(hcl.begin(), hcl.end(), found, kKeyID)) return found[1].str();
  return todayKeyID();
}

// The folder, files and owners as deploy makes them; the Compose file and
// server configuration written anew for another name.
Result<> writeStack(Context& ctx, const StackPlan& plan, const std::vector<ArchiveMember>& members, bool renamed) {
  const std::string composePath = joinPath(plan.dir, kMemberCompose);
  const std::string hclPath = joinPath(plan.dir, kMemberServerConfig);
  for (std::string_view sub : {"config", "data", "secrets"}) {
    const std::string path = joinPath(plan.dir, sub);
    if (auto made = makeDirs(path, 0755); !made) return wrap(fmt::format("creating {}", escapeControl(path)), made.error());
  }
  // A renamed stack gets both files from the templates, filled with the backup's port, site URL
  // and key id, so other edits made to the backed-up files are not carried over. Under the same
  // name both files are written back byte for byte.
  if (renamed) {
    const deployConfig cfg =
        makeDeployConfig(plan.name, plan.port, plan.siteURL, keyIDOf(member(members, kMemberServerConfig)->content.view()));
    if (auto hcl = writeTemplate(hclPath, kServerConfigTemplate, cfg); !hcl) return wrap("writing bao.hcl", hcl.error());
    if (auto compose = writeTemplate(composePath, kComposeTemplate, cfg); !compose) {
      return wrap("writing docker-compose.yml", compose.error());
    }
  } else {
    for (std::string_view name : {kMemberServerConfig, kMemberCompose}) {
      const std::string path = joinPath(plan.dir, name);
      if (auto written = writeFile(path, member(members, name)->content.view(), 0644); !written) {
        return wrap(fmt::format("writing {}", escapeControl(path)), written.error());
      }
    }
  }
  // Optional in a backup: without it the stack is restored and this file is simply not written.
  if (const ArchiveMember* meta = member(members, kMemberStackMeta)) {
    const std::string path = joinPath(plan.dir, kMemberStackMeta);
    if (auto written = writeFile(path, meta->content.view(), 0644); !written) {
      return wrap(fmt::format("writing {}", escapeControl(path)), written.error());
    }
  }

  // From here the work goes through open descriptors. The key is created relative to the secrets
  // descriptor, and chownToOpenBao gets the descriptor of each entry besides its path, so the
  // entry opened here is the one handed on.
  auto stack = openFolder(plan.dir);
  if (!stack) return wrap(fmt::format("opening {}", escapeControl(plan.dir)), stack.error());
  auto data = openEntryNoFollow(stack->get(), "data", EntryKind::Folder);
  auto secrets = openEntryNoFollow(stack->get(), "secrets", EntryKind::Folder);
  if (!data || !secrets) return failf("opening {}: not a folder", escapeControl(plan.dir));
  const std::string keyPath = joinPath(plan.dir, kMemberUnsealKey);
  // The key has to be in place before the ownership changes below: once secrets belongs to the
  // container's user, this process may no longer be able to create files in it.
  if (auto written = createPrivateFileAt(secrets->get(), "unseal.key", member(members, kMemberUnsealKey)->content.view());
      !written) {
    return wrap("writing unseal key", written.error());
  }
  auto key = openEntryNoFollow(secrets->get(), "unseal.key", EntryKind::RegularFile);
  if (!key) return wrap("writing unseal key", key.error());
  ctx.console.line("  [1/5] Stack folder, files and unseal key restored");

  ctx.console.line("  [2/5] Setting container permissions...");
  ctx.console.flush();  // sudo may ask for a password
  const std::string dataDir = joinPath(plan.dir, "data");
  const std::string secretsDir = joinPath(plan.dir, "secrets");
  // Pointers, because data, secrets and key keep owning their descriptors until the function
  // returns.
  const std::pair<const UniqueFd*, const std::string*> owned[] = {
      {&*data, &dataDir}, {&*secrets, &secretsDir}, {&*key, &keyPath}};
  for (const auto& [entry, path] : owned) {
    if (auto done = chownToOpenBao(ctx.host, *entry, *path); !done) {
      return wrap(fmt::format("chowning {}", escapeControl(*path)), done.error());
    }
  }

  ctx.console.line("  [3/5] Starting Docker Compose stack...");
  // Last on purpose: the container needs its configuration, its key and the new owners at the
  // moment it starts.
  if (auto started = runCompose(ctx, plan.dir, {"up", "-d"}); !started) return wrap("starting stack", started.error());
  return {};
}

// Polls until ready() says yes or the bound passes, a dot a round on a terminal.
bool waitUntil(Context& ctx, std::chrono::milliseconds bound, const std::function<bool()>& ready) {
  const bool dots = showsProgress(ctx);
  // A steady clock, so that setting the system time during the wait neither shortens nor stretches
  // it.
  const auto deadline = steady_clock::now() + bound;
  for (;;) {
    // Checked before the deadline, so ready() runs at least once even with a bound of zero. With a
    // bound of 1200 ms and instant checks it runs at 0, 500, 1000 and 1500 ms, and only then gives
    // up. A slow ready() can overrun the bound by its own duration.
    if (ready()) return true;
    if (steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kRestorePoll);
    if (dots) {
      ctx.console.print(".");
      ctx.console.flush();
    }
  }
}

// The new server initialized for a moment, the snapshot handed over, and the
// wait until it serves the restored data: the temporary token is gone with the
// data it belonged to, and the node is initialized and unsealed.
Result<> restoreSnapshot(Context& ctx, const std::string& addr, const std::string& container,
                         std::string_view snapshot) {
  const OpenBao open{.http = ctx.http, .addr = addr, .timeout = kSetupRequestTimeout};
  auto status = readInitStatus(open);
  if (!status) return wrap("connecting to OpenBao", status.error());
  // Must come before anything that changes the server: the forced restore below replaces whatever
  // data it holds.
  if (status->initialized) return fail("the new server is already initialized; its data folder was not empty");
  ctx.console.line("  [4/5] Initializing the new server for the restore (its credentials are never shown)");
  auto token = temporaryInit(open);
  if (!token) return std::unexpected(token.error());
  const auto probe = ctx.bounds.statusProbe;
  // Carries a view into token, as sending does below, so token has to stay alive and unwiped while
  // either is used. The short timeout keeps one hanging request from eating the whole bound of a
  // wait.
  const OpenBao quick{.http = ctx.http, .addr = addr, .token = token->view(), .timeout = probe};
  if (!waitUntil(ctx, ctx.bounds.serverReady, [&] {
        auto health = readHealth(quick);
        // 200 is the health answer of an initialized, unsealed and active node. A failed request
        // only counts as not yet.
        return health && health->status == 200;
      })) {
    return fail("the new server did not become active in time");
  }

  ctx.console.print("  [5/5] Restoring the snapshot ({})...", formatBytes(snapshot.size()));
  ctx.console.flush();
  const OpenBao sending{.http = ctx.http, .addr = addr, .token = token->view(), .timeout = kSnapshotTimeout};
  auto sent = forceRaftRestore(sending, snapshot);
  if (!sent) {
    // Ends the progress line, which was printed without a newline, before the error appears.
    ctx.console.line();
    return wrap("restoring the snapshot", sent.error());
  }
  if (sent->status != 204 && sent->status != 200) {
    ctx.console.line();
    return failf("restoring the snapshot: {}", serverError(*sent));
  }
  // The answer comes at once; the node swaps its data in the background. The
  // temporary token goes with the data it belonged to; a node that reloads
  // its keys (or cannot) answers as sealed meanwhile.
  const auto tokenRefused = [&] {
    auto self = lookupSelf(quick);
    return self && self->status == 403;
  };
  // The first wait looks only for a sign that the swap has begun, so 503 from a sealed node counts
  // as well as 403. A run may answer 200, 200, 503 and later 403: this wait ends at the 503, the
  // next one when the node is unsealed, the last one at the 403.
  const bool switched = waitUntil(ctx, ctx.bounds.serverReady, [&] {
    auto self = lookupSelf(quick);
    return self && (self->status == 403 || self->status == 503);
  });
  ctx.console.line(switched ? " done" : " timeout");
  const auto notTakenUp = [&] {
    return failf("the server did not take up the restored data in time; check its logs: docker logs --tail 20 {}",
                 container);
  };
  if (!switched) return notTakenUp();
  // Sent without a token, because the temporary one may already be refused and the seal status
  // needs none.
  const OpenBao probeOpen{.http = ctx.http, .addr = addr, .timeout = probe};
  const bool unsealed = waitUntil(ctx, ctx.bounds.serverReady, [&] {
    auto seal = readSealStatus(probeOpen);
    return seal && seal->seal.initialized && !seal->seal.sealed;
  });
  if (!unsealed) return fail("the restored server is sealed: the unseal key does not open the snapshot's data");
  // Needed because the first wait may have ended on a 503, which shows a sealed node but not yet
  // the restored data. Each of the waits has the full serverReady bound to itself, so together
  // they can take several times that long.
  if (!waitUntil(ctx, ctx.bounds.serverReady, tokenRefused)) return notTakenUp();
  token->wipe();
  return {};
}

}  // namespace

// Runs in stages: checks that need no passphrase, decryption, the plan with its folder and port
// checks, and only then the first write. Failures up to that point return directly; later ones go
// through leftAsIs, because a folder may exist by then.
Result<> runRestore(Context& ctx, const RestoreOptions& options) {
  auto file = readFileLimited(options.file, kMaxBackupFileBytes);
  if (!file) return wrap(fmt::format("reading {}", escapeControl(options.file)), file.error());
  // Before the prompt, so a file that is no backup is refused without asking for a passphrase.
  if (auto checked = checkArchiveHeader(*file); !checked) {
    return wrap(escapeControl(options.file), checked.error());
  }
  auto stacksDir = stacksFolder(ctx, options);
  if (!stacksDir) return std::unexpected(stacksDir.error());
  // Only a name from --name can be checked this early; the recorded one is inside the encrypted
  // archive and is checked after opening. An empty name means the root instance and skips
  // validation.
  if (options.nameGiven) {
    const std::string name = toLower(trimSpace(options.name));
    if (!name.empty()) {
      if (auto valid = validateStackName(name); !valid) return std::unexpected(valid.error());
    }
  }

  auto passphrase = ctx.prompter.hidden("Backup passphrase: ");
  if (!passphrase) return wrap("reading passphrase", passphrase.error());
  ctx.console.line("  Decrypting...");
  ctx.console.flush();
  auto members = openArchive(*file, *passphrase);
  // Wiped before the result is looked at, so it happens whether or not the archive opened.
  passphrase->wipe();
  if (!members) return wrap(fmt::format("opening {}", escapeControl(options.file)), members.error());
  if (auto complete = requireMembers(*members); !complete) return complete;

  const std::string recorded(member(*members, kMemberStackName)->content.view());
  StackPlan plan;
  // With "team" recorded, no --name gives "team", --name " Prod " gives "prod", and an empty
  // --name gives the root instance.
  plan.name = options.nameGiven ? toLower(trimSpace(options.name)) : recorded;
  if (!plan.name.empty()) {
    if (auto valid = validateStackName(plan.name); !valid) return std::unexpected(valid.error());
  }
  plan.dir = joinPath(*stacksDir, stackDirName(plan.name));
  if (pathExists(plan.dir)) {
    return failf("stack folder {} already exists; restore never writes over a stack (move it aside, or restore "
                 "with another --name)",
                 escapeControl(plan.dir));
  }

  // The port and site URL are the backed-up stack's, read from its files once written.
  auto scratch = [&](std::string_view name) { return std::string(member(*members, name)->content.view()); };
  {
    static const std::regex kPort(R"re(\n\s*- (?:127\.0\.0\.1:)?(\d+):8200)re");
    static const std::regex kSite(R"re(api_addr\s*=\s*"([^"]*)")re");
    std::smatch found;
    // A named copy, because found keeps iterators into the searched string.
    const std::string compose = scratch(kMemberCompose);
    if (std::regex_search(compose, found, kPort)) plan.port = std::stoi(found[1].str());
    const std::string hcl = scratch(kMemberServerConfig);
    if (std::regex_search(hcl, found, kSite)) plan.siteURL = found[1].str();
  }
  if (plan.port == 0) return fail("the backup's docker-compose.yml publishes no port");
  // The port comes from the backup even under a new name, so restoring a copy beside its original,
  // both on 8201 for instance, stops here before anything is written.
  for (const StackInfo& other : ctx.workspace.stacks()) {
    if (other.Port == plan.port) {
      return failf("port {} is taken by stack {}", plan.port, escapeControl(displayName(other.Name)));
    }
  }

  ctx.console.line();
  ctx.console.print("── Restoring '{}' ──\n", stackDirName(plan.name));
  ctx.console.print("  From:      {}\n", escapeControl(options.file));
  ctx.console.print("  Directory: {}\n", escapeControl(plan.dir));
  ctx.console.print("  Port:      {}\n", plan.port);
  ctx.console.line();

  // Prints the way back and passes the error on unchanged. Moving the folder aside matters because
  // a second run refuses an existing one.
  const auto leftAsIs = [&](Error error) -> Result<> {
    ctx.console.line();
    ctx.console.print("  The stack folder {} is left as it is. To try again, stop it and move it aside:\n",
                      escapeControl(plan.dir));
    ctx.console.print("    (cd {} && docker compose down)\n", escapeControl(plan.dir));
    ctx.console.print("    mv {} {}.failed\n", escapeControl(plan.dir), escapeControl(plan.dir));
    ctx.console.flush();
    return std::unexpected(std::move(error));
  };
  // Compares the normalized name, so --name Team for a recorded "team" is no renaming and keeps
  // the original files.
  const bool renamed = plan.name != recorded;
  auto written = writeStack(ctx, plan, *members, renamed);
  // Before the error check, so that the workspace's list is refreshed after a partial write too.
  ctx.workspace.rescanStacks();
  if (!written) return leftAsIs(written.error());
  // Remembers the folder only when the configuration loaded and names none; an existing choice is
  // kept even if --dir differed. A failed save does not fail the restore.
  if (const auto& config = ctx.workspace.config(); config && config->StacksDir.empty()) {
    Config updated = *config;
    updated.StacksDir = *stacksDir;
    (void)ctx.workspace.saveConfig(updated);
  }

  switch (waitForServer(ctx, plan, WaitSettings{})) {
    case WaitOutcome::Ready: break;
    case WaitOutcome::Failed:
      return leftAsIs(failf("container {} stopped before OpenBao answered", containerName(plan.name)).error());
    case WaitOutcome::TimedOut: return leftAsIs(fail("OpenBao did not answer in time").error());
  }
  const std::string addr = ctx.host.localAddress(plan.port);
  if (auto restored =
          restoreSnapshot(ctx, addr, containerName(plan.name), member(*members, kMemberSnapshot)->content.view());
      !restored) {
    return leftAsIs(restored.error());
  }
  // Drops the decrypted members, the unseal key and snapshot among them, once the last view into
  // them is no longer needed.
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
