/*
 * Forwards the machine's operations to the process and port helpers, and adds the exit-status
 * check.
 */
#include "session/host.hpp"

#include <fmt/format.h>

#include "workspace/ports.hpp"

namespace keepctl {

// Calls the virtual run, so every Host gets the same exit-status rule.
Result<ProcessResult> Host::runChecked(const ProcessOptions& proc) {
  auto result = TRY(run(proc));
  if (result.exitCode != 0) return failf("exit status {}", result.exitCode);
  return result;
}

Result<ProcessResult> SystemHost::run(const ProcessOptions& proc) { return runProcess(proc); }

// Without the qualifier the name would find this member and recurse.
bool SystemHost::portInUse(int port) { return keepctl::portInUse(port); }

std::vector<int> SystemHost::freePorts(const std::vector<StackInfo>& stacks, int start, int count) {
  return suggestPorts(stacks, start, count);
}

std::string SystemHost::localAddress(int port) const { return fmt::format("http://localhost:{}", port); }

}  // namespace keepctl
