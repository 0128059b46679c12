// Placeholder until the stack workflows are implemented.
#include "stack/deploy.hpp"
#include "stack/init.hpp"
#include "stack/status.hpp"
namespace keepctl {
// These three accessors each return one function-local object, created on first call, so values
// set through the reference are seen by later callers.
DeployOptions& deployFlags() { static DeployOptions f; return f; }
InitOptions& initFlags() { static InitOptions f; return f; }
StatusOptions& statusFlags() { static StatusOptions f; return f; }
// Fails at once without touching its arguments, as runInit, runStatus and showSingleStatus do
// here.
Result<> runDeploy(Context&, const DeployOptions&) { return fail("not available yet"); }
std::string buildDefaultSiteURL(const Config&, std::string_view) { return {}; }
std::string formatPorts(const std::vector<int>&) { return {}; }
// Returns its input unchanged, as an owned copy.
std::string extractSubdomainPattern(std::string_view u) { return std::string(u); }
Result<> runInit(Context&, const InitOptions&) { return fail("not available yet"); }
Result<> runStatus(Context&, const StatusOptions&) { return fail("not available yet"); }
bool showAllStacks(Context&) { return false; }
Result<> showSingleStatus(Context&, std::string_view, bool) { return fail("not available yet"); }
}  // namespace keepctl
