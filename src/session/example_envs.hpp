#pragma once
// The example .env catalogue compiled into the program.

#include <span>
#include <string_view>

namespace keepctl {

struct ExampleEnvFile {
  std::string_view path;  // e.g. ".envs/examples/dev/go-api.env"
  std::string_view text;
};

// The catalogue embedded by the build (defined in the generated source, linked
// only into the program and the tests that need it).
std::span<const ExampleEnvFile> embeddedExampleEnvs();

}  // namespace keepctl
