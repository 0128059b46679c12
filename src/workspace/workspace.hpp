#pragma once
// The operator's configuration and stacks as one run sees them: read from
// disk on first use and kept, so every step of a run agrees on them.

#include <optional>
#include <vector>

#include "workspace/config.hpp"
#include "workspace/stacks.hpp"

namespace keepctl {

class Workspace {
 public:
  // The configuration (loadConfig's rules), read once; a failure is kept and
  // returned each time as well.
  const Result<Config>& config();

  // The configuration, or an empty one when it could not be read. Never fails.
  Config configOrEmpty();

  // Writes the configuration and keeps it as this run's; the stacks are
  // scanned again on next use, since the folder may have changed. Fails with
  // saveConfig's error, and then keeps what it had.
  Result<> saveConfig(const Config& config);

  // The stacks of the configured stacks folder, scanned once; none when there
  // is no configuration, no folder set, or the folder cannot be listed.
  // Never fails.
  const std::vector<StackInfo>& stacks();

  // Forgets the scanned stacks, after a step that adds one. Never fails.
  void rescanStacks();

 private:
  std::optional<Result<Config>> config_;
  std::optional<std::vector<StackInfo>> stacks_;
};

}  // namespace keepctl
