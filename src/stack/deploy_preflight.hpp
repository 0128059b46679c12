#pragma once
// The host checks of deploy, run between planning and provisioning.

#include <chrono>
#include <vector>

#include "session/host.hpp"
#include "stackdir/plan.hpp"
#include "util/error.hpp"
#include "workspace/stacks.hpp"

namespace keepctl {

// How long each host check before provisioning may run.
inline constexpr std::chrono::milliseconds kHostCheckTimeout{15000};

// Success when the host can take the planned stack: `docker version` and
// `docker compose version` succeed, the network docker-shared exists, and
// plan.port is neither published by another of stacks nor listened on. Prints
// nothing. Fails with a message naming the failed check and the command or
// flag that fixes it; a failed command is quoted by the last line of its
// standard error (of its standard output when standard error is empty).
Result<> checkHost(Host& host, const StackPlan& plan, const std::vector<StackInfo>& stacks,
                   std::chrono::milliseconds timeout = kHostCheckTimeout);

}  // namespace keepctl
