#pragma once
// The example .env catalogue compiled into the program.

#include <span>
#include <string_view>

namespace keepctl {

struct ExampleEnvFile {
  std::string_view path;  // e.g. ".envs/examples/dev/go-api.env"
  std::string_view text;
};

// The catalogue the entry point handed over; empty when none was.
extern std::span<const ExampleEnvFile> ExampleEnvs;

// The catalogue embedded by the build (defined in the generated source).
std::span<const ExampleEnvFile> embeddedExampleEnvs();

}  // namespace keepctl
