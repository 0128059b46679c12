// The stack.yaml loader, through the file it reads: any bytes load or fail
// cleanly, and what loads saves and loads back the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "scratch_dir.hpp"
#include "workspace/stack_meta.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& dir = keepctl::fuzz::scratch();
  dir.write("stack/stack.yaml", std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string stack = dir.path() + "/stack";
  auto meta = keepctl::loadStackMeta(stack);
  if (!meta) return 0;
  if (!keepctl::saveStackMeta(stack, *meta)) std::abort();
  auto again = keepctl::loadStackMeta(stack);
  if (!again || again->hasRecoveryKeys != meta->hasRecoveryKeys) std::abort();
  return 0;
}
