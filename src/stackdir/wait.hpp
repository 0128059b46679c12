#pragma once
// The start-up wait of deploy: until the new stack's server answers, its
// container stops, or the attempts run out.

#include <chrono>
#include <functional>
#include <string>

#include "session/context.hpp"
#include "stackdir/plan.hpp"

namespace keepctl {

// How long the start-up wait tries, and how long each probe may take.
struct WaitSettings {
  int attempts = 60;
  std::chrono::milliseconds pause{1000};
  std::chrono::milliseconds stateTimeout{5000};   // docker inspect
  std::chrono::milliseconds healthTimeout{5000};  // GET /v1/sys/health
};

enum class WaitOutcome { Ready, Failed, TimedOut };

// Polls the container state and /v1/sys/health of the planned stack, printing
// the dots and, for Failed and TimedOut, the guidance block. Never fails.
WaitOutcome waitForServer(Context& ctx, const StackPlan& plan, const WaitSettings& settings);

// The polling under waitForServer, for every wait on a stack that was just
// (re)started: after each pause the container must still run, then ready()
// decides. Prints a dot per attempt when dots is true, else nothing.
// Never fails.
WaitOutcome pollServer(Context& ctx, const std::string& container, const WaitSettings& settings,
                       const std::function<bool()>& ready, bool dots);

}  // namespace keepctl
