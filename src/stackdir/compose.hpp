#pragma once
// Docker Compose, run in a stack's folder for the operator to watch.

#include <string>
#include <vector>

#include "session/context.hpp"
#include "util/error.hpp"

namespace keepctl {

// Runs `docker compose <args>` in dir with no input, its output straight to
// the operator's terminal (the console is flushed first, so the lines keep
// their order). Fails with runChecked's start failure or exit status.
Result<> runCompose(Context& ctx, const std::string& dir, std::vector<std::string> args);

}  // namespace keepctl
