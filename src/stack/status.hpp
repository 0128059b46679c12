#pragma once
// `keepctl status`: health of all stacks, or the details of one server.

#include <chrono>
#include <string>
#include <string_view>

#include "session/context.hpp"
#include "workspace/stacks.hpp"

namespace keepctl {

struct StatusOptions {
  bool json = false;
  std::string addr;
  std::string name;
};

// Prints the summary or the single-server view. Fails only when the single
// server cannot be reached ("connecting to <addr>: <cause>").
Result<> runStatus(Context& ctx, const StatusOptions& options);

// Prints the summary table, each stack probed within ctx.bounds.statusProbe;
// false when there is no stack to show.
bool showAllStacks(Context& ctx);

// The summary line of one stack, after probing its seal status within
// timeout (no probe without an address). Never fails.
std::string summaryRow(HttpClient& http, const StackInfo& stack, std::chrono::milliseconds timeout);

// Prints the single-server view of addr (the raw seal status with json).
// Fails with "connecting to <addr>: <cause>".
Result<> showSingleStatus(Context& ctx, std::string_view addr, bool json);

}  // namespace keepctl
