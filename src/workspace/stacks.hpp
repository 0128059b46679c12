#pragma once
// Stack discovery: every command scans the stacks folder afresh. The
// metadata a stack keeps is in workspace/stack_meta.hpp, free ports are found
// by workspace/ports.hpp.

#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace keepctl {

// One stack found on disk.
struct StackInfo {
  std::string name;           // empty for the root instance ("openbao"); a folder
                              // named just "openbao-" keeps its whole name
  std::string dir;            // stacks folder + entry, cleaned
  int port = 0;               // host port published for 8200; 0 when unknown
  std::string containerName;  // "openbao" or the folder name
  std::string siteURL;        // api_addr of config/bao.hcl without a trailing '/'; empty when unknown

  friend bool operator==(const StackInfo&, const StackInfo&) = default;
};

// "openbao" for the root instance (empty name), else "openbao-" + name. Never
// fails.
std::string stackDirName(std::string_view name);
// The Docker container name: the same rule as stackDirName. Never fails.
std::string containerName(std::string_view name);
// The Docker network name: the same rule as stackDirName. Never fails.
std::string networkName(std::string_view name);
// The raft node id: "quayside-1" or "quayside-" + name + "-1". Never fails.
std::string nodeID(std::string_view name);
// The name as displays show it: "(root)" for the root instance. Never fails.
std::string displayName(std::string_view name);

// The stacks in stacksDir sorted by Dir; empty when the folder does not exist.
// Fails with the listing error.
Result<std::vector<StackInfo>> scanStacks(const std::string& stacksDir);

// The host port mapped to 8200 in a docker-compose.yml (readComposeFile,
// workspace/stack_files.hpp); 0 when none or unreadable. Never fails.
int parsePortFromCompose(const std::string& path);

// The api_addr value of a bao.hcl; empty when none or unreadable. Never fails.
std::string parseSiteURLFromHCL(const std::string& path);

// The first stack among stacks that serves addr, or nullptr: by its port
// when addr names exactly that port on a loopback host (localhost,
// 127.x.x.x, [::1]), or by its site URL when addr has the same scheme, host
// and port (a path aside; default ports count; case in scheme and host does
// not). Never fails.
const StackInfo* findStackByAddr(const std::vector<StackInfo>& stacks, std::string_view addr);

}  // namespace keepctl
