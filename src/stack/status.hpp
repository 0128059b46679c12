#pragma once
// `keepctl status`: health of all stacks, or the details of one server.

#include <string>
#include <string_view>

#include "server/context.hpp"

namespace keepctl {

struct StatusOptions {
  bool json = false;
  std::string addr;
  std::string name;
};

// The process-wide flag record of `status`.
StatusOptions& statusFlags();

// Prints the summary or the single-server view. Fails only when the single
// server cannot be reached ("connecting to %s: %w").
Result<> runStatus(Context& ctx, const StatusOptions& options);

// Prints the summary table; false when there is no stack to show.
bool showAllStacks(Context& ctx);

// Prints the single-server view of addr (the raw seal status with json).
// Fails with "connecting to %s: %w".
Result<> showSingleStatus(Context& ctx, std::string_view addr, bool json);

}  // namespace keepctl
