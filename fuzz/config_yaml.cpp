// The config.yaml loader, through the file it reads: any bytes load or fail
// cleanly, and a loaded configuration saved again loads back the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "scratch_dir.hpp"
#include "workspace/config.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("XDG_CONFIG_HOME", keepctl::fuzz::scratch().path().c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  keepctl::fuzz::scratch().write("keepctl/config.yaml", std::string_view(reinterpret_cast<const char*>(data), size));
  auto config = keepctl::loadConfig();
  if (!config) return 0;
  if (!keepctl::saveConfig(*config)) return 0;
  auto again = keepctl::loadConfig();
  if (!again || *again != *config) std::abort();
  return 0;
}
