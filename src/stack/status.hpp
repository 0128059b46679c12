#pragma once
// `keepctl status`: health of all stacks, or the details of one server.

#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "server/openbao.hpp"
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

// Prints the summary table (a JSON array of the stacks with json), every
// stack probed at once within ctx.bounds.statusProbe; false when there is no
// stack to show (never with json: no stacks is "[]").
bool showAllStacks(Context& ctx, bool json = false);

// The seal status of every stack, probed at once within timeout at its local
// address (host's), else its site URL, in the order of stacks; a stack with
// neither port nor site URL is not probed and gets the error "no address
// configured".
std::vector<Result<SealStatusReply>> probeStacks(const Host& host, HttpClient& http, std::span<const StackInfo> stacks,
                                                 std::chrono::milliseconds timeout);

// The summary line of one stack from its probe. Never fails.
std::string summaryRow(const StackInfo& stack, const Result<SealStatusReply>& probe);

// The stacks as one JSON array for programs: name ("" for the root stack),
// folder, port, local_address (host's), site_url (null when unknown),
// reachable, then initialized, sealed and version, or the probe's error.
// Never fails.
std::string stacksJSON(const Host& host, std::span<const StackInfo> stacks,
                       std::span<const Result<SealStatusReply>> probes);

// Prints the single-server view of addr (the raw seal status with json).
// Fails with "connecting to <addr>: <cause>".
Result<> showSingleStatus(Context& ctx, std::string_view addr, bool json);

}  // namespace keepctl
