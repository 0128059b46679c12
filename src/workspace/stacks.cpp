#include "workspace/stacks.hpp"
// Placeholder until the workspace is implemented.
namespace keepctl {
std::string stackDirName(std::string_view name) { return name.empty() ? "openbao" : "openbao-" + std::string(name); }
std::string containerName(std::string_view name) { return stackDirName(name); }
std::string networkName(std::string_view name) { return stackDirName(name); }
std::string nodeID(std::string_view name) { return name.empty() ? "quayside-1" : "quayside-" + std::string(name) + "-1"; }
std::string displayName(std::string_view name) { return name.empty() ? "(root)" : std::string(name); }
Result<std::vector<StackInfo>> scanStacks(const std::string&) { return std::vector<StackInfo>{}; }
int parsePortFromCompose(const std::string&) { return 0; }
std::string parseSiteURLFromHCL(const std::string&) { return {}; }
std::string findStackDirByAddr(std::string_view) { return {}; }
Result<StackMeta> loadStackMeta(const std::string&) { return StackMeta{}; }
Result<> saveStackMeta(const std::string&, const StackMeta&) { return {}; }
std::vector<int> suggestPorts(const std::vector<StackInfo>&, int, int) { return {}; }
}  // namespace keepctl
