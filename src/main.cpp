// keepctl: deploys, initializes and manages self-hosted OpenBao stacks.

#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include "server/curl_client.hpp"
#include "session/bounds.hpp"
#include "session/context.hpp"
#include "session/example_envs.hpp"
#include "shell/cli.hpp"
#include "shell/errors.hpp"
#include "terminal/hardening.hpp"

// KEEPCTL_VERSION comes from the build: the CMake project version.

int main(int argc, char** argv) {
  keepctl::hardenProcess();
  // A peer that goes away (a clipboard helper, a closed pipe) must not kill us.
  std::signal(SIGPIPE, SIG_IGN);

  std::string_view version = KEEPCTL_VERSION;
  // One-time secrets go to a terminal only: standard output when it is one,
  // else the controlling terminal. One that cannot move its cursor (TERM=dumb)
  // cannot have them erased.
  const char* term = std::getenv("TERM");
  const bool cursorMoves = term == nullptr || std::string_view(term) != "dumb";
  keepctl::Console console(STDIN_FILENO, std::cout, std::cerr,
                           {.outputFd = STDOUT_FILENO, .controllingTerminal = "/dev/tty", .cursorMoves = cursorMoves});
  auto http = keepctl::makeCurlClient();
  keepctl::Context ctx{console, *http, keepctl::embeddedExampleEnvs()};
  // The time bounds: their defaults, unless the environment shortens them.
  const char* timeouts = std::getenv(std::string(keepctl::kBoundsVariable).c_str());
  auto bounds = keepctl::parseBounds(timeouts != nullptr ? timeouts : "");
  if (!bounds) return keepctl::reportFailure(ctx, bounds.error());
  ctx.bounds = *bounds;
  std::vector<std::string> args(argv + 1, argv + argc);
  int status = keepctl::execute(ctx, args, version);
  std::cout.flush();
  return status;
}
