// The start-up wait: the container must keep running and the server must
// answer any HTTP response on its health endpoint.

#include <thread>

#include "server/openbao.hpp"
#include "stackdir/wait.hpp"
#include "util/control_chars.hpp"
#include "util/process.hpp"
#include "util/strings.hpp"
#include "workspace/stacks.hpp"

namespace keepctl {
namespace {

// False when the state query fails or reports a stopped container.
bool containerAlive(Host& host, const std::string& container, std::chrono::milliseconds timeout) {
  ProcessOptions inspect;
  // The doubled braces are Docker's own template syntax and reach it unchanged, since this text
  // does not pass through fmt.
  inspect.argv = {"docker", "inspect", "--format", "{{.State.Status}}", container};
  inspect.stdinMode = Stream::Discard;
  inspect.stdoutMode = Stream::Capture;
  inspect.stderrMode = Stream::Discard;
  inspect.timeout = timeout;
  auto ran = host.run(inspect);
  if (!ran || ran->exitCode != 0) return false;
  std::string_view state = trimSpace(ran->output);
  // Other states, such as "created" or "restarting", count as alive, so a container that Docker
  // keeps restarting can use up the attempts and end as a timeout instead of a failure.
  return state != "exited" && state != "dead";
}

bool serverAnswers(Context& ctx, const std::string& addr, std::chrono::milliseconds timeout) {
  // Only whether a reading came back matters; its content is ignored, as a new server is not yet
  // initialized.
  return readHealth({.http = ctx.http, .addr = addr, .timeout = timeout}).has_value();
}

void printFailed(Context& ctx, const StackPlan& plan, const std::string& container) {
  Console& out = ctx.console;
  out.line(" failed");
  out.line();
  out.print("  Container '{}' exited unexpectedly.\n", container);
  out.line();
  out.line("  Check logs:");
  out.print("    docker logs --tail 20 {}\n", container);
  out.line();
  out.line("  Common causes:");
  out.print("    - Port conflict (another service on port {})\n", plan.port);
  out.line("    - Permission issue on data/ or secrets/ directories");
  out.line("    - Invalid config in config/bao.hcl");
}

void printTimeout(Context& ctx, const StackPlan& plan, const std::string& container, const std::string& health) {
  Console& out = ctx.console;
  out.line(" timeout");
  out.line();
  out.line("  OpenBao is still starting (this is normal on first deploy with raft storage).");
  out.line();
  out.line("  Check manually:");
  out.print("    docker logs --tail 20 {}\n", container);
  out.print("    curl -s {} | python3 -m json.tool\n", health);
  // Escaping keeps control characters in the URL from acting on the terminal.
  if (!plan.siteURL.empty()) out.print("    Site URL: {}\n", escapeControl(plan.siteURL));
  out.line();
  out.line("  If the container is running, just wait a moment and then run:");
  out.print("    keepctl init --addr {}\n", ctx.host.localAddress(plan.port));
}

}  // namespace

WaitOutcome waitForServer(Context& ctx, const StackPlan& plan, const WaitSettings& settings) {
  const std::string container = containerName(plan.name);
  const std::string addr = ctx.host.localAddress(plan.port);

  ctx.console.print("\nWaiting for OpenBao to start");
  auto answers = [&] { return serverAnswers(ctx, addr, settings.healthTimeout); };
  // The console line is still open after the dots, so each outcome first completes it with its own
  // word. A timeout leaves the switch for the longer hint below.
  switch (WaitOutcome outcome = pollServer(ctx, container, settings, answers, true)) {
    case WaitOutcome::Ready: ctx.console.line(" ready!"); return outcome;
    case WaitOutcome::Failed: printFailed(ctx, plan, container); return outcome;
    case WaitOutcome::TimedOut: break;
  }
  printTimeout(ctx, plan, container, healthURL(addr));
  return WaitOutcome::TimedOut;
}

// Each attempt sleeps first, then looks at the container, then calls ready. Three attempts with a
// pause of 2 s therefore sleep up to 6 s, plus the time the checks take. With attempts at zero or
// less it returns TimedOut without checking anything.
WaitOutcome pollServer(Context& ctx, const std::string& container, const WaitSettings& settings,
                       const std::function<bool()>& ready, bool dots) {
  for (int attempt = 0; attempt < settings.attempts; ++attempt) {
    // Text printed without a line end may still be buffered; flushing shows it before the sleep.
    ctx.console.flush();
    std::this_thread::sleep_for(settings.pause);
    if (dots) {
      ctx.console.print(".");
      ctx.console.flush();
    }
    // The container comes before ready, so an answer from another service on the same port does
    // not pass for this server once the container has stopped. A single failed state query ends
    // the wait without a retry, so stateTimeout must leave a slow Docker enough time.
    if (!containerAlive(ctx.host, container, settings.stateTimeout)) return WaitOutcome::Failed;
    if (ready()) return WaitOutcome::Ready;
  }
  return WaitOutcome::TimedOut;
}

}  // namespace keepctl
