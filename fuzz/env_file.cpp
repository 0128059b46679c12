// The .env parser: any bytes give variables or an error, never a crash, and
// every variable has a name with no surrounding space and no '='.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "util/env_file.hpp"
#include "util/strings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto variables = keepctl::parseEnvLines(text);
  if (!variables) return 0;
  if (variables->empty()) std::abort();
  for (const auto& [name, value] : *variables) {
    if (name.empty() || name.find('=') != std::string::npos || name.find('\n') != std::string::npos ||
        keepctl::trimSpace(name) != name) {
      std::abort();
    }
    if (value.view().find('\n') != std::string_view::npos) std::abort();
  }
  keepctl::wipeValues(*variables);
  return 0;
}
