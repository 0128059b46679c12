// Host checks run between planning and provisioning, so that a host that
// cannot run the stack is refused before any file exists; a half-written
// stack would otherwise block every later deploy of that name.

#include <fmt/format.h>

#include "stack/deploy_preflight.hpp"
#include "util/control_chars.hpp"
#include "util/process.hpp"
#include "util/strings.hpp"
#include "workspace/ports.hpp"
#include "workspace/stacks.hpp"

namespace keepctl {
namespace {

// Longest piece of a command's own output quoted in an error.
constexpr std::size_t kMaxDetail = 200;

// The last non-empty line of a command's output stream, safe for the terminal.
std::string lastLine(std::string_view output) {
  std::string_view last;
  for (std::string_view rest = output; !rest.empty();) {
    auto end = rest.find('\n');
    std::string_view line = trimSpace(rest.substr(0, end));
    if (!line.empty()) last = line;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  std::string text = escapeControl(last.substr(0, kMaxDetail));
  return text;
}

// Empty when the command ran and exited 0; else what went wrong, for an error.
std::string failedCheck(Host& host, std::vector<std::string> argv, std::chrono::milliseconds timeout) {
  ProcessOptions proc;
  proc.argv = std::move(argv);
  proc.stdinMode = Stream::Discard;
  proc.stdoutMode = Stream::Capture;
  proc.stderrMode = Stream::Capture;
  proc.timeout = timeout;
  // A check that hangs is given up whole, with whatever it started.
  proc.ownGroup = true;
  auto ran = host.run(proc);
  if (!ran) return ran.error().message();
  if (ran->exitCode == 0) return {};
  std::string detail = fmt::format("exit status {}", ran->exitCode);
  // The complaint is on standard error; standard output (a version banner,
  // an empty listing) stands in only when the program said nothing there.
  std::string said = lastLine(ran->errorOutput);
  if (said.empty()) said = lastLine(ran->output);
  if (!said.empty()) detail += ": " + said;
  return detail;
}

}  // namespace

Result<> checkHost(Host& host, const StackPlan& plan, const std::vector<StackInfo>& stacks,
                   std::chrono::milliseconds timeout) {
  if (findInPath("docker").empty()) {
    return failf(
        "docker not found on PATH: install Docker Engine with the Compose plugin "
        "(https://docs.docker.com/engine/install/)");
  }
  if (auto failed = failedCheck(host, {"docker", "version"}, timeout); !failed.empty()) {
    return failf(
        "Docker is not answering ('docker version': {}): start it with 'sudo systemctl start docker', "
        "or run keepctl with sudo if this user may not use Docker",
        failed);
  }
  if (auto failed = failedCheck(host, {"docker", "compose", "version"}, timeout); !failed.empty()) {
    return failf(
        "Docker Compose v2 is missing ('docker compose version': {}): install it with "
        "'sudo apt-get install docker-compose-plugin'",
        failed);
  }
  if (auto failed = failedCheck(host, {"docker", "network", "inspect", "docker-shared"}, timeout); !failed.empty()) {
    return failf(
        "Docker network 'docker-shared' not found ('docker network inspect docker-shared': {}): "
        "create it with 'docker network create docker-shared'",
        failed);
  }
  for (const StackInfo& stack : stacks) {
    if (stack.port == plan.port && stack.dir != plan.dir) {
      return failf("port {} is already published by stack '{}' ({}): choose another with --port", plan.port,
                   displayName(stack.name), stack.dir);
    }
  }
  if (host.portInUse(plan.port)) {
    return failf("port {} is already in use on this host: stop what listens there, or choose another with --port",
                 plan.port);
  }
  return {};
}

}  // namespace keepctl
