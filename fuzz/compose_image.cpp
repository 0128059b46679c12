// The image-tag edit of an operator's Compose file. Whatever the text, an
// edit that succeeds changes only the tag: the rest of the file comes back
// byte for byte, and setting the old tag again gives the input back.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "workspace/stack_files.hpp"

namespace {
constexpr std::string_view kRepository = "openbao/openbao";
constexpr std::string_view kTag = "9.8.7";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string old;
  auto edited = keepctl::setImageTag(input, kRepository, kTag, old);
  if (!edited) return 0;
  // One span replaced: the longest common prefix and suffix leave room for
  // exactly the old tag in the input and the new one in the output.
  if (edited->size() + old.size() != input.size() + kTag.size()) std::abort();
  std::string back;
  auto restored = keepctl::setImageTag(*edited, kRepository, old, back);
  if (!restored || back != kTag || *restored != input) std::abort();
  return 0;
}
