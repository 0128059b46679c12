// The recover-root workflow: switch the unauthenticated root generation on
// for the stack's listener, turn the recovery keys into a root token, put the
// original configuration back, then show the token once.
//
// Why the one listener and no second one: the stack's only tcp listener
// (0.0.0.0:8200 in the container) is the one Docker publishes on the host's
// loopback. A second listener on the container's own loopback could not be
// reached from the host at all (a published port forwards to the container's
// network address), and one on another container port would need a second
// published port, an edit to docker-compose.yml too, while still being open
// to the shared Docker network on that port. What the shared network (or a
// proxy in front of the site URL) gains for the few minutes the endpoints
// are on is the means to start or cancel an attempt: finishing one takes the
// recovery keys, and this run only uses the attempt it started itself, with
// its own one-time password and nonce, so a token can only come out encoded
// for this run.

#include "operate/recover_root.hpp"

#include <unistd.h>

#include <cerrno>
#include <optional>

#include <fmt/format.h>

#include "server/generate_root.hpp"
#include "server/openbao.hpp"
#include "session/target.hpp"
#include "stackdir/compose.hpp"
#include "stackdir/transfer_progress.hpp"
#include "terminal/one_time_display.hpp"
#include "terminal/prompts.hpp"
#include "terminal/signal_warning.hpp"
#include "util/control_chars.hpp"
#include "util/file_io.hpp"
#include "util/paths.hpp"
#include "workspace/listener_option.hpp"
#include "workspace/resolve.hpp"
#include "workspace/stack_layout.hpp"
#include "workspace/stacks.hpp"

namespace keepctl {
namespace {

constexpr std::size_t kMaxConfigBytes = 1 << 20;
constexpr std::string_view kUnsaved =
    "\n  The token is still in your terminal scrollback.\n"
    "  Save it before closing this terminal!\n";

// One stack as this run works on it.
struct Recovery {
  Context& ctx;
  const StackInfo& stack;
  std::string name;      // as shown
  std::string addr;      // its local address
  std::string config;    // config/bao.hcl
  std::string original;  // the original kept beside it while the change is under way
  WaitSettings wait;
  SignalCatch* signals = nullptr;  // while the change is under way

  OpenBao bao() const { return {.http = ctx.http, .addr = addr, .timeout = kDefaultRequestTimeout}; }
  std::string command() const {
    return fmt::format("keepctl recover-root --name {}", escapeControl(nameFlagValue(stack)));
  }
};

// Restarts the stack and waits until it answers healthy (initialized,
// unsealed, active). Empty once it does, else why not.
std::string restartAndWait(Recovery& r) {
  if (auto restarted = runCompose(r.ctx, r.stack.dir, {"restart"}); !restarted) {
    return fmt::format("docker compose restart: {}", restarted.error().message());
  }
  std::string seen = "no answer yet";
  auto healthy = [&] {
    auto health = readHealth({.http = r.ctx.http, .addr = r.addr, .timeout = r.wait.healthTimeout});
    if (!health) {
      seen = "no answer: " + health.error().message();
      return false;
    }
    seen = fmt::format("HTTP {}", health->status);
    if (health->status != 200) return false;
    // A node that has just become active may still hand a request on for a
    // moment; ready is when root generation answers for itself.
    auto attempt = readGenerateRootStatus({.http = r.ctx.http, .addr = r.addr, .timeout = r.wait.healthTimeout});
    if (!attempt) return false;
    seen = fmt::format("root generation answers HTTP {}", attempt->status);
    return attempt->status == 200 || attempt->status == 405;
  };
  r.ctx.console.print("  Waiting for the stack to answer unsealed");
  switch (pollServer(r.ctx, r.stack.containerName, r.wait, healthy, showsProgress(r.ctx))) {
    case WaitOutcome::Ready: r.ctx.console.line(" ready!"); return {};
    case WaitOutcome::Failed: r.ctx.console.line(" failed"); return "the container stopped";
    case WaitOutcome::TimedOut: break;
  }
  r.ctx.console.line(" timed out");
  return fmt::format("no healthy answer in time ({})", seen);
}

// The status of the attempt endpoint: 200 where root generation is on, 405
// where the listener keeps it off.
Result<long> generateRootAnswer(const Recovery& r) {
  auto status = TRY(readGenerateRootStatus(r.bao()));
  return status.status;
}

std::string closeAgain(Recovery& r);

// Puts the original bao.hcl back (a rename: the very file, byte for byte),
// restarts the stack and checks the endpoints are off again. Empty when all
// of that is done, else what is left, said as the state the stack is in.
std::string putBack(Recovery& r) {
  if (::rename(r.original.c_str(), r.config.c_str()) != 0) {
    return fmt::format("the original configuration could not be put back ({}); it is still in {}",
                       systemError(errno).message(), escapeControl(r.original));
  }
  return closeAgain(r);
}

// Restarts the stack on the configuration file as it is, and checks the
// endpoints answer 405 again. Empty when done, else the state left.
std::string closeAgain(Recovery& r) {
  if (r.signals != nullptr) {
    r.signals->setCut(fmt::format(
        "\n\n  Stopped: the original configuration is in {}, but stack '{}' may still run with root generation "
        "on.\n  To finish: cd {} && docker compose restart\n",
        escapeControl(r.config), r.name, escapeControl(r.stack.dir)));
  }
  if (std::string failed = restartAndWait(r); !failed.empty()) {
    return fmt::format("the original configuration is back, but the stack did not come up: {}", failed);
  }
  auto answer = generateRootAnswer(r);
  if (!answer)
    return fmt::format("the original configuration is back, but the check failed: {}", answer.error().message());
  if (*answer != 405) {
    return fmt::format("the original configuration is back, but root generation still answers HTTP {}", *answer);
  }
  r.ctx.console.print("  The original {} is back and root generation is off again (HTTP 405).\n", kServerConfigFile);
  return {};
}

// Says how a put-back that did not finish leaves the stack, and how to finish.
void reportPutBack(const Recovery& r, const std::string& left) {
  std::string line = left;
  if (!line.empty() && line.front() >= 'a' && line.front() <= 'z')
    line.front() = static_cast<char>(line.front() - 'a' + 'A');
  r.ctx.console.print("  {}.\n", line);
  if (::access(r.original.c_str(), F_OK) == 0) {
    r.ctx.console.print("  To put it back: {}\n", r.command());
  } else {
    r.ctx.console.print("  Check the logs: keepctl logs --name {}\n", escapeControl(nameFlagValue(r.stack)));
    r.ctx.console.print("  Once the cause is fixed, start it: cd {} && docker compose up -d\n",
                        escapeControl(r.stack.dir));
  }
}

// The recovery key typed, without the white space a paste may bring.
Secret trimmedKey(const Secret& typed) {
  std::string_view view = typed.view();
  while (!view.empty() && (view.front() == ' ' || view.front() == '\t')) view.remove_prefix(1);
  while (!view.empty() && (view.back() == ' ' || view.back() == '\t' || view.back() == '\r')) view.remove_suffix(1);
  return Secret(view);
}

// Why the attempt gave no token; the caller cancels it and puts the original back.
struct Stop {
  Error error;
};

Stop stopWrap(std::string_view context, Error cause) { return Stop{wrap(context, std::move(cause)).error()}; }

// The attempt: started with a one-time password made here, fed recovery keys
// until the threshold, decoded and checked. The token, or why there is none.
std::expected<Secret, Stop> runAttempt(Recovery& r, const SignalCatch& signals) {
  Console& out = r.ctx.console;
  const OpenBao bao = r.bao();
  auto interrupted = [&] { return Stop{Error("interrupted")}; };
  auto before = readGenerateRootStatus(bao);
  if (!before) return std::unexpected(stopWrap("reading the root generation status", before.error()));
  if (before->status != 200 || !before->attempt || !*before->attempt) {
    return std::unexpected(Stop{Error(fmt::format("reading the root generation status: HTTP {}", before->status))});
  }
  if ((*before->attempt)->started) {
    // Its one-time password is known to whoever started it, never to this run.
    out.line("  An attempt that was already running is cancelled first.");
    auto cancelled = cancelGenerateRoot(bao);
    if (!cancelled || (cancelled->status != 204 && cancelled->status != 200)) {
      return std::unexpected(Stop{Error("cancelling the attempt already running failed")});
    }
  }
  const long long asked = (*before->attempt)->otpLength;
  const std::size_t length = asked > 0 && static_cast<std::size_t>(asked) <= kMaxRootOTPLength
                                 ? static_cast<std::size_t>(asked)
                                 : kRootOTPLength;
  const Secret otp = makeRootOTP(length);
  auto started = startGenerateRoot(bao, otp);
  if (!started) return std::unexpected(stopWrap("starting root generation", started.error()));
  if (started->status != 200 || !started->attempt || !*started->attempt || (*started->attempt)->nonce.empty()) {
    return std::unexpected(Stop{Error(fmt::format("starting root generation: {}", serverError(*started)))});
  }
  const std::string nonce = (*started->attempt)->nonce;
  const long long required = (*started->attempt)->required;
  if (required <= 0) return std::unexpected(Stop{Error("starting root generation: the server names no threshold")});
  out.print("  Enter {} of the recovery keys (what you type is not shown).\n", required);

  Secret encoded;
  long long progress = 0;
  while (encoded.empty()) {
    if (signals.caught() != 0) return std::unexpected(interrupted());
    auto typed = r.ctx.prompter.hidden(fmt::format("Recovery key {} of {}: ", progress + 1, required));
    if (signals.caught() != 0) return std::unexpected(interrupted());
    if (!typed) return std::unexpected(Stop{typed.error()});
    const Secret key = trimmedKey(*typed);
    if (key.empty()) {
      out.line("  No key entered; enter it again.");
      continue;
    }
    auto update = updateGenerateRoot(bao, key, nonce);
    if (!update) return std::unexpected(stopWrap("sending the recovery key", update.error()));
    if (update->status == 200 && update->attempt && *update->attempt) {
      GenerateRootStatus& now = **update->attempt;
      if (now.complete) {
        encoded = std::move(now.encodedToken);
        if (encoded.empty()) return std::unexpected(Stop{Error("the server finished without an encoded token")});
      } else {
        progress = now.progress;
      }
      continue;
    }
    if (update->status != 400) {
      return std::unexpected(Stop{Error(fmt::format("sending the recovery key: {}", serverError(*update)))});
    }
    switch (classifyUpdateRefusal(update->error)) {
      case UpdateRefusal::NotAKey: out.line("  That is not a recovery key (base64 or hex); enter it again."); break;
      case UpdateRefusal::RepeatedKey: out.line("  That key was already entered; enter another one."); break;
      case UpdateRefusal::WrongKey: {
        // The server checks the keys only at the threshold, and keeps the
        // attempt with none of them.
        out.line("  A recovery key was wrong. The server does not say which; all of them must be entered again.");
        auto again = r.ctx.prompter.confirm("Enter the recovery keys again? [Y/n] ", Answer::Yes);
        if (signals.caught() != 0) return std::unexpected(interrupted());
        if (!again) return std::unexpected(Stop{again.error()});
        if (*again == Answer::No) return std::unexpected(Stop{Error("a recovery key was wrong")});
        progress = 0;
        break;
      }
      case UpdateRefusal::OtherAttempt:
      case UpdateRefusal::NoAttempt:
        return std::unexpected(Stop{Error("the attempt was cancelled or replaced on the server")});
      case UpdateRefusal::Other:
        return std::unexpected(Stop{Error(fmt::format("sending the recovery key: {}", serverError(*update)))});
    }
  }
  auto token = decodeRootToken(encoded.view(), otp);
  if (!token) return std::unexpected(stopWrap("decoding the new root token", token.error()));
  auto self =
      lookupSelf({.http = r.ctx.http, .addr = r.addr, .token = token->view(), .timeout = kDefaultRequestTimeout});
  if (!self) return std::unexpected(stopWrap("checking the new root token", self.error()));
  if (self->status != 200) {
    return std::unexpected(Stop{Error(fmt::format("checking the new root token: {}", serverError(*self)))});
  }
  const auto& policies = self->lookup.policies;
  if (std::find(policies.begin(), policies.end(), "root") == policies.end()) {
    return std::unexpected(Stop{Error("checking the new root token: the server does not give it the root policy")});
  }
  return std::move(*token);
}

// Shows the token once, erased when the operator says it is saved.
Result<> showToken(Context& ctx, const Secret& token) {
  OneTimeDisplay display(ctx.console, "root token");
  display.holdSignals(kUnsaved, ctx.bounds.signalHold);
  display.announce();
  showTokenFrame(display, "  Root Token: ", token, "Copy it to your password manager NOW.");
  auto saved = display.ask("Have you saved the root token? [y/N] ", kUnsaved);
  if (!saved || decideAnswer(*saved, Answer::No) == Answer::No) {
    display.out() << kUnsaved;
    if (!saved) return std::unexpected(saved.error());
    return {};
  }
  if (display.target() != DisplayTarget::Unerasable) {
    display.eraseAndSay("  [root token cleared from terminal]");
    display.line();
  }
  return {};
}

}  // namespace

Result<> runRecoverRoot(Context& ctx, const RecoverRootOptions& options) {
  const auto target = TRY(resolveTarget(ctx, {.name = options.name, .stackFolder = true}));
  const StackInfo& stack = *target.stack;
  Recovery r{.ctx = ctx,
             .stack = stack,
             .name = escapeControl(displayName(stack.name)),
             .addr = {},
             .config = joinPath(stack.dir, kServerConfigFile),
             .original = joinPath(stack.dir, kServerConfigOriginalFile),
             .wait = options.wait};
  if (stack.port <= 0) return failf("stack '{}' publishes no port, so its server cannot be reached here", r.name);
  r.addr = ctx.host.localAddress(stack.port);
  if (options.credentialsToStdout) ctx.console.sendOneTimeToStandardOutput();
  // A token nobody can see would be lost: refuse before anything changes.
  TRY(checkOneTimeDisplay(ctx.console, "root token"));
  if (!ctx.prompter.interactive()) {
    return fail("reading the recovery keys needs a terminal: run keepctl recover-root in one");
  }

  ctx.console.print("── Recovering a root token for '{}' ──\n", r.name);
  ctx.console.print("  Folder: {}\n", escapeControl(stack.dir));
  ctx.console.line();

  // A run cut short left its change in place: undo it first.
  if (::access(r.original.c_str(), F_OK) == 0) {
    ctx.console.print("  {} is left from an interrupted recover-root: putting it back first.\n",
                      kServerConfigOriginalFile);
    if (std::string left = putBack(r); !left.empty()) {
      reportPutBack(r, left);
      return failf("stack '{}': {}", r.name, left);
    }
    ctx.console.line();
  }

  auto seal = readSealStatus({.http = ctx.http, .addr = r.addr, .timeout = options.wait.healthTimeout});
  if (!seal)
    return failf("stack '{}' does not answer at {} ({}): start it first", r.name, r.addr, seal.error().message());
  if (!seal->seal.initialized) return failf("stack '{}' is not initialized: run keepctl init", r.name);
  if (seal->seal.sealed) return failf("stack '{}' is sealed: it must be unsealed to make a root token", r.name);
  if (!seal->seal.recoverySeal || !seal->seal.shares || *seal->seal.shares <= 0) {
    return failf("stack '{}' has no recovery keys, so no root token can be made from them", r.name);
  }
  // The endpoints go on for whatever reaches the published port: that must
  // be the host's loopback only.
  {
    const std::string composePath = joinPath(stack.dir, kComposeFile);
    auto compose =
        TRY_WRAP(fmt::format("reading {}", escapeControl(composePath)), readFileLimited(composePath, kMaxConfigBytes));
    if (compose.find(fmt::format("127.0.0.1:{}:{}", stack.port, kPublishedListenerPort)) == std::string::npos) {
      return failf(
          "stack '{}' does not publish port {} on 127.0.0.1 only ({}): root generation would be open to the "
          "network",
          r.name, stack.port, escapeControl(composePath));
    }
  }
  const long before = TRY_WRAP(fmt::format("stack '{}' does not answer at {}", r.name, r.addr), generateRootAnswer(r));
  if (before != 405 && before != 200) {
    return failf("stack '{}': root generation answers HTTP {}", r.name, before);
  }
  const bool switchOn = before == 405;
  auto text = TRY_WRAP(fmt::format("reading {}", escapeControl(r.config)), readFileLimited(r.config, kMaxConfigBytes));
  auto edited = enableUnauthedGenerateRoot(text);
  if (switchOn && !edited) return wrap(escapeControl(r.config), edited.error());
  // On, though the file has it off: the server still runs a configuration a
  // run cut short had put in place. It is restarted on the file afterwards.
  const bool stale = !switchOn && edited && *edited != text;

  const int outFd = ctx.console.terminal().outputFd < 0 ? STDOUT_FILENO : ctx.console.terminal().outputFd;
  // A second signal ends the run at once; a first one is caught, and the run
  // cancels the attempt and puts the original back before it ends.
  const std::string cut = fmt::format(
      "\n\n  Stopped: stack '{}' may still run with root generation switched on; the original configuration is in "
      "{}.\n  To put it back: {}\n",
      r.name, escapeControl(r.original), r.command());
  std::optional<SignalCatch> signals;
  if (switchOn) {
    ctx.console.line("  [1/3] Switching root generation on for the stack's listener and restarting...");
    signals.emplace(outFd,
                    "\n  Interrupted: the attempt is cancelled and the original configuration put back (press again to "
                    "stop at once).\n",
                    cut);
    r.signals = &*signals;
    // The original stays the very same file, under a name of its own.
    if (::link(r.config.c_str(), r.original.c_str()) != 0) {
      return wrap(fmt::format("keeping the original {}", escapeControl(r.config)), systemError(errno));
    }
    if (auto written = writeFileAtomic(r.config, *edited, 0644); !written) {
      ::unlink(r.original.c_str());
      return wrap(fmt::format("writing {}", escapeControl(r.config)), written.error());
    }
    std::string failed = restartAndWait(r);
    if (failed.empty()) {
      auto answer = generateRootAnswer(r);
      if (!answer)
        failed = answer.error().message();
      else if (*answer != 200)
        failed = fmt::format("root generation still answers HTTP {}", *answer);
    }
    if (!failed.empty()) {
      ctx.console.print("  The stack did not come up with root generation on: {}.\n", failed);
      ctx.console.line("  [3/3] Putting the original configuration back and restarting...");
      if (std::string left = putBack(r); !left.empty()) {
        reportPutBack(r, left);
        return failf("no root token: {}; {}", failed, left);
      }
      return failf("no root token: {}", failed);
    }
  } else if (stale) {
    ctx.console.print("  [1/3] The server serves root generation though {} has it off: it is restarted afterwards.\n",
                      kServerConfigFile);
    signals.emplace(outFd, "\n  Interrupted: the attempt is cancelled (press again to stop at once).\n",
                    fmt::format("\n\n  Stopped: stack '{}' still runs with root generation on.\n  To finish: cd {} "
                                "&& docker compose restart\n",
                                r.name, escapeControl(stack.dir)));
    r.signals = &*signals;
  } else {
    ctx.console.line("  [1/3] The stack's listener serves root generation already; its configuration stays.");
    signals.emplace(outFd, "\n  Interrupted: the attempt is cancelled (press again to stop at once).\n",
                    "\n\n  Stopped: a root generation attempt may still run; the next recover-root cancels it.\n");
  }

  ctx.console.line("  [2/3] Root generation");
  auto token = runAttempt(r, *signals);
  if (!token) {
    if (auto cancelled = cancelGenerateRoot(r.bao());
        cancelled && (cancelled->status == 204 || cancelled->status == 200)) {
      ctx.console.line("  The attempt was cancelled on the server.");
    } else {
      ctx.console.line("  The attempt could not be cancelled on the server; the next recover-root cancels it.");
    }
  }
  std::string left;
  if (switchOn) {
    ctx.console.line("  [3/3] Putting the original configuration back and restarting...");
    left = putBack(r);
    if (!left.empty()) reportPutBack(r, left);
  } else if (stale) {
    ctx.console.line("  [3/3] Restarting the stack on its configuration file...");
    left = closeAgain(r);
    if (!left.empty()) reportPutBack(r, left);
  } else {
    ctx.console.line("  [3/3] Nothing to put back.");
  }
  r.signals = nullptr;
  signals.reset();
  if (!token) {
    if (!left.empty()) return failf("no root token: {}; {}", token.error().error.message(), left);
    return failf("no root token: {}", token.error().error.message());
  }

  TRY(showToken(ctx, *token));
  if (!left.empty()) {
    return failf("stack '{}': a root token was made, but {}", r.name, left);
  }
  ctx.console.print("Root token recovered for stack '{}': the server gives it the root policy.\n", r.name);
  ctx.console.line("Revoke it once OIDC sign-in works again (keepctl setup-oidc offers to).");
  return {};
}

}  // namespace keepctl
