// The Compose-port and HCL site-URL readers, through the stack scan and the
// redirect-URI lookup that use them. The input is the docker-compose.yml text,
// a NUL byte, then the bao.hcl text.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "oidc/provider.hpp"
#include "scratch_dir.hpp"
#include "session/host.hpp"
#include "util/server_addr.hpp"
#include "workspace/config.hpp"
#include "workspace/stacks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  const std::string_view compose = input.substr(0, split);
  const std::string_view hcl = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

  const auto& dir = keepctl::fuzz::scratch();
  const std::string composePath = dir.write("stacks/openbao-fuzz/docker-compose.yml", compose);
  const std::string hclPath = dir.write("stacks/openbao-fuzz/config/bao.hcl", hcl);

  const int port = keepctl::parsePortFromCompose(composePath);
  // The scan hands out the site URL without trailing slashes.
  const std::string siteURL = keepctl::normalizeServerAddr(keepctl::parseSiteURLFromHCL(hclPath));
  auto stacks = keepctl::scanStacks(dir.path() + "/stacks");
  if (!stacks || stacks->size() != 1 || (*stacks)[0].port != port || (*stacks)[0].siteURL != siteURL) {
    std::abort();
  }

  keepctl::Config config;
  config.stacksDir = dir.path() + "/stacks";
  (void)keepctl::findSiteURLByAddr(keepctl::SystemHost().localAddress(port), config, *stacks);
  (void)keepctl::findSiteURLByAddr("http://127.0.0.1:" + std::to_string(port), config, *stacks);
  return 0;
}
