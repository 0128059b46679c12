/*
 * Defines the shared catalogue view, which starts out empty.
 */
#include "secrets/example_envs.hpp"

namespace keepctl {

std::span<const ExampleEnvFile> ExampleEnvs;

}  // namespace keepctl
