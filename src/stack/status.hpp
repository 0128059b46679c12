#pragma once
// `keepctl status`: health of all stacks, or the details of one server.

#include <chrono>
#include <optional>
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

// The line under a stack's summary row when its release is on a line that
// had ended by today: "<release> (end of life since <date>: keepctl upgrade
// --name <name>)" under the state column. The release is the server's
// version, else the Compose file's image tag (an unreachable stack).
// Nothing while the line is maintained or the release is unknown.
std::optional<std::string> endOfLifeRow(const StackInfo& stack, const Result<SealStatusReply>& probe,
                                        std::chrono::sys_days today);

// The stacks as one JSON array for programs: name ("" for the root stack),
// folder, port, local_address (host's), site_url (null when unknown),
// reachable, then initialized, sealed and version, or the probe's error;
// then release (the server's version, else the Compose file's image tag;
// null when neither), release_source ("server", "compose_file" or null) and
// release_line_end (the day its line ended as of today, "YYYY-MM-DD" or
// "before YYYY-MM-DD"; null while maintained or unknown). Never fails.
std::string stacksJSON(const Host& host, std::span<const StackInfo> stacks,
                       std::span<const Result<SealStatusReply>> probes, std::chrono::sys_days today);

// Prints the single-server view of addr (the raw seal status with json,
// the server's own member names, commit_date among them). The version line
// marks a release on an ended line (markedRelease, with stack's upgrade
// command when stack is the stack behind addr).
// Fails with "connecting to <addr>: <cause>".
Result<> showSingleStatus(Context& ctx, std::string_view addr, bool json, const StackInfo* stack = nullptr);

}  // namespace keepctl
