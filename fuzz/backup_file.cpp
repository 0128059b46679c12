// The backup file: any bytes open or fail cleanly (a header asking for a
// costly key derivation is skipped, since each would take seconds), and
// members made from the input come back unchanged from a sealed file.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "util/sealed_archive.hpp"

namespace {

std::uint64_t readLE(std::string_view in, std::size_t at) {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value |= std::uint64_t{static_cast<unsigned char>(in[at + i])} << (8 * i);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace keepctl;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const Secret passphrase("fuzz");
  // Limits at offset 9 (ops) and 17 (memory); only the cheapest are worth opening.
  const bool cheap = input.size() < 25 || (readLE(input, 9) <= 1 && readLE(input, 17) <= 64 * 1024);
  if (cheap) (void)openArchive(input, passphrase);

  std::vector<ArchiveMember> members;
  const std::size_t half = input.size() / 2;
  members.push_back({std::string(input.substr(0, half % 300)), Secret(input.substr(half))});
  members.push_back({"second", Secret(input.substr(0, half))});
  auto sealed = sealArchive(members, passphrase, kMinKdfLimits);
  if (!sealed) std::abort();
  auto opened = openArchive(*sealed, passphrase);
  if (!opened || opened->size() != 2) std::abort();
  for (std::size_t i = 0; i < 2; ++i) {
    if ((*opened)[i].name != members[i].name || (*opened)[i].content != members[i].content) std::abort();
  }
  return 0;
}
