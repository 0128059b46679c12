// Test driver: runs deploy's start-up wait with a short schedule, so the
// give-up path can be reached without waiting a minute.
//
//   deploy_wait_driver PORT STACK-NAME SITE-URL ATTEMPTS PAUSE-MS HEALTH-TIMEOUT-MS
//
// STACK-NAME "-" means the root instance. Prints the wait's own output, then
// "OUTCOME:ready", "OUTCOME:failed" or "OUTCOME:timeout".

#include <unistd.h>

#include <csignal>
#include <iostream>
#include <string>

#include "server/curl_client.hpp"
#include "session/context.hpp"
#include "stackdir/plan.hpp"
#include "stackdir/wait.hpp"
#include "util/strings.hpp"

int main(int argc, char** argv) {
  using namespace keepctl;
  if (argc != 7) {
    std::cerr << "usage: deploy_wait_driver PORT STACK-NAME SITE-URL ATTEMPTS PAUSE-MS HEALTH-TIMEOUT-MS\n";
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  auto number = [](const char* text) { return static_cast<int>(parseInteger(text).value_or(-1)); };

  StackPlan plan;
  plan.port = number(argv[1]);
  plan.name = std::string(argv[2]) == "-" ? "" : argv[2];
  plan.siteURL = argv[3];
  WaitSettings settings;
  settings.attempts = number(argv[4]);
  settings.pause = std::chrono::milliseconds(number(argv[5]));
  settings.healthTimeout = std::chrono::milliseconds(number(argv[6]));

  Console console(STDIN_FILENO, std::cout, std::cerr);
  auto http = makeCurlClient();
  Context ctx{console, *http};
  WaitOutcome outcome = waitForServer(ctx, plan, settings);
  const char* word = outcome == WaitOutcome::Ready ? "ready" : outcome == WaitOutcome::Failed ? "failed" : "timeout";
  std::cout << "OUTCOME:" << word << std::endl;
  return 0;
}
