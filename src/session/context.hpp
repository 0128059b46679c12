#pragma once
// What a workflow needs from the outside world, passed in so tests can drive it.

#include <span>

#include "server/http.hpp"
#include "session/bounds.hpp"
#include "session/example_envs.hpp"
#include "terminal/console.hpp"

namespace keepctl {

struct Context {
  Console& console;
  HttpClient& http;  // the process-wide client; requests carry their own time-outs
  // The example .env catalogue the entry point handed over; empty in tests that need none.
  std::span<const ExampleEnvFile> examples = {};
  // How long the run waits on a provider, a clipboard program or a probe.
  Bounds bounds = {};
};

}  // namespace keepctl
