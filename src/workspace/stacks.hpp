#pragma once
// Stack discovery: every command scans the stacks folder afresh.

#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace keepctl {

// One stack found on disk.
struct StackInfo {
  std::string Name;           // empty for the root instance ("openbao"); a folder
                              // named just "openbao-" keeps its whole name
  std::string Dir;            // stacks folder + entry, cleaned
  int Port = 0;               // host port published for 8200; 0 when unknown
  std::string ContainerName;  // "openbao" or the folder name
  std::string SiteURL;        // api_addr of config/bao.hcl without a trailing '/'; empty when unknown

  friend bool operator==(const StackInfo&, const StackInfo&) = default;
};

// The per-stack metadata in stack.yaml.
struct StackMeta {
  bool HasRecoveryKeys = false;
};

// "openbao" for the root instance (empty name), else "openbao-" + name.
std::string stackDirName(std::string_view name);
// The Docker container name: the same rule as stackDirName.
std::string containerName(std::string_view name);
// The Docker network name: the same rule as stackDirName.
std::string networkName(std::string_view name);
// The raft node id: "quayside-1" or "quayside-" + name + "-1".
std::string nodeID(std::string_view name);
// The name as displays show it: "(root)" for the root instance.
std::string displayName(std::string_view name);

// The stacks in stacksDir sorted by Dir; empty when the folder does not exist.
// Fails with the listing error.
Result<std::vector<StackInfo>> scanStacks(const std::string& stacksDir);

// The address a stack on this host is reached at locally: "http://localhost:PORT".
std::string localAddress(int port);

// The host port mapped to 8200 in a docker-compose.yml; 0 when none or unreadable.
int parsePortFromCompose(const std::string& path);

// The api_addr value of a bao.hcl; empty when none or unreadable.
std::string parseSiteURLFromHCL(const std::string& path);

// The Dir of the stack among stacks that serves addr (by port or site URL),
// or empty. Never fails.
std::string findStackDirByAddr(const std::vector<StackInfo>& stacks, std::string_view addr);

// The metadata of the stack in dir; HasRecoveryKeys false when stack.yaml is
// missing or has no value for it. Fails with the read or parse error (also
// for a value that is not a YAML boolean).
Result<StackMeta> loadStackMeta(const std::string& dir);

// Writes dir/stack.yaml atomically ("has_recovery_keys: true|false"; new file
// 0644, an existing one keeps its mode). Fails with the write error.
Result<> saveStackMeta(const std::string& dir, const StackMeta& meta);

// The highest TCP port number.
inline constexpr int kLastPort = 65535;

// True when something on this host already listens on port (opening a
// listener on every interface reports the address in use). A port this user
// may not bind, such as 80 without root, is not counted as in use. Never fails.
bool portInUse(int port);

// Up to count ports from start upward (never past kLastPort) that no stack uses
// and that can be bound now, ascending. May return fewer, even none.
std::vector<int> suggestPorts(const std::vector<StackInfo>& stacks, int start, int count);

}  // namespace keepctl
