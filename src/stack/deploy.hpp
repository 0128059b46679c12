#pragma once
// `keepctl deploy`: plans, writes and starts a stack, then offers init.

#include <string>
#include <vector>

#include "server/context.hpp"
#include "workspace/config.hpp"

namespace keepctl {

struct DeployOptions {
  std::string name;
  bool nameGiven = false;  // --name given on the command line, even empty
  int port = 0;
  std::string siteURL;
  std::string dir;
};

// The process-wide flag record of `deploy`.
DeployOptions& deployFlags();

// Runs the deploy workflow; guidance ends (stack exists, container failed,
// time-out) succeed. Fails with the planning or provisioning error, or init's.
Result<> runDeploy(Context& ctx, const DeployOptions& options);

// The site URL offered for a new stack (name empty for the root instance).
std::string buildDefaultSiteURL(const Config& config, std::string_view name);

// The ports in decimal joined with ", ".
std::string formatPorts(const std::vector<int>& ports);

// The URL without one leading "https://", then without one leading "http://".
std::string extractSubdomainPattern(std::string_view url);

}  // namespace keepctl
