#include "workspace/workspace.hpp"

namespace keepctl {

const Result<Config>& Workspace::config() {
  if (!config_) config_ = loadConfig();
  return *config_;
}

Config Workspace::configOrEmpty() {
  const Result<Config>& loaded = config();
  return loaded ? *loaded : Config{};
}

Result<> Workspace::saveConfig(const Config& config) {
  TRY(keepctl::saveConfig(config));
  // saveConfig writes the record as given; reading it back applies the rules
  // a fresh run would (a relative stacks folder made absolute, say).
  config_ = loadConfig();
  stacks_.reset();
  return {};
}

const std::vector<StackInfo>& Workspace::stacks() {
  if (!stacks_) {
    stacks_.emplace();
    const Result<Config>& loaded = config();
    if (loaded && !loaded->stacksDir.empty()) {
      if (auto scanned = scanStacks(loaded->stacksDir)) *stacks_ = std::move(*scanned);
    }
  }
  return *stacks_;
}

void Workspace::rescanStacks() { stacks_.reset(); }

}  // namespace keepctl
