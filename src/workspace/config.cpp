#include "workspace/config.hpp"
// Placeholder until the workspace is implemented.
namespace keepctl {
std::string configBaseDir() { return ".config"; }
std::string configPath() { return configBaseDir() + "/keepctl/config.yaml"; }
Result<Config> loadConfig() { return Config{}; }
Result<> saveConfig(const Config&) { return fail("not available yet"); }
}  // namespace keepctl
