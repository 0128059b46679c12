#include "workspace/resolve.hpp"
// Placeholder until the workspace is implemented.
namespace keepctl {
std::string_view defaultServerAddr() { return KEEPCTL_DEFAULT_ADDR; }
std::string resolveAddr(std::string_view addr, std::string_view) { return addr.empty() ? std::string(defaultServerAddr()) : std::string(addr); }
std::string resolveNameToAddr(std::string_view) { return std::string(defaultServerAddr()); }
std::string detectStackFromPWD() { return {}; }
}  // namespace keepctl
