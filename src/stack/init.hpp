#pragma once
// `keepctl init`: initializes a server and shows its credentials once.

#include <string>

#include "server/context.hpp"

namespace keepctl {

struct InitOptions {
  std::string addr;
  std::string name;
};

// The process-wide flag record of `init`; deploy sets addr before handing over.
InitOptions& initFlags();

// Runs the init workflow. Fails with "connecting to OpenBao: %w", "OpenBao is
// already initialized", "initializing: %w", "init failed (HTTP %d): %s",
// "parsing init response: %w", "enabling KV v2: %w", or OIDC setup's error.
Result<> runInit(Context& ctx, const InitOptions& options);

}  // namespace keepctl
