#pragma once
// The two files every stack is made of, the server configuration and the
// Compose file, filled in from a DeployConfig.

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace keepctl {

// The values filled into both stack templates.
struct DeployConfig {
  int port = 0;
  std::string siteURL;
  std::string keyID;
  std::string containerName;
  std::string nodeID;
  std::string networkName;
  std::string image;  // "<repository>:<tag>" the Compose file runs
};

// The file audit device every new stack declares at the end of its server
// configuration (a blank line first), writing into the audit folder's mount;
// upgrade appends the same text to an older stack's configuration.
extern const std::string_view kAuditDeviceStanza;

// The server configuration and Compose templates; placeholders are the
// DeployConfig field names in braces, literal braces are doubled.
extern const std::string_view kServerConfigTemplate;
extern const std::string_view kComposeTemplate;

// The DeployConfig of the stack called name (empty: root instance), running
// image. Never fails.
DeployConfig makeDeployConfig(std::string_view name, int port, std::string_view siteURL, std::string_view keyID,
                              std::string_view image);

// The seal key id for today's local date: "YYYY-MM-DD-1". Never fails.
std::string todayKeyID();

// The template filled in with cfg. Fails when the template does not parse.
Result<std::string> renderTemplate(std::string_view templateText, const DeployConfig& cfg);

// Fills the template and creates or truncates path (0666 less the umask) with
// it. Fails with the parse error before the file is touched, else the write error.
Result<> writeTemplate(const std::string& path, std::string_view templateText, const DeployConfig& cfg);

}  // namespace keepctl
