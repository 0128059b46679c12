#pragma once
// What a workflow needs from the outside world, passed in so tests can drive
// it: the console, the HTTP client, the workspace, the host and the prompter.

#include <chrono>
#include <functional>
#include <memory>
#include <span>

#include "server/http.hpp"
#include "session/bounds.hpp"
#include "session/example_envs.hpp"
#include "session/host.hpp"
#include "terminal/console.hpp"
#include "terminal/prompter.hpp"
#include "workspace/workspace.hpp"

namespace keepctl {

// The parts a caller may hand in; any left out is the real one.
// Today's date by the system clock (UTC). Never fails.
std::chrono::sys_days systemToday();

struct ContextParts {
  Workspace* workspace = nullptr;
  Host* host = nullptr;
  Prompter* prompter = nullptr;
};

class Context {
 public:
  Context(Console& io, HttpClient& client, std::span<const ExampleEnvFile> catalogue = {}, ContextParts parts = {});
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

 private:
  // Declared first: the references below may point into them.
  std::unique_ptr<Workspace> ownWorkspace_;
  std::unique_ptr<Host> ownHost_;
  std::unique_ptr<Prompter> ownPrompter_;

 public:
  Console& console;
  HttpClient& http;      // the process-wide client; requests carry their own time-outs
  Workspace& workspace;  // the configuration and stacks, read once per run
  Host& host;
  Prompter& prompter;  // every question a workflow asks goes through it
  // The example .env catalogue the entry point handed over; empty in tests that need none.
  std::span<const ExampleEnvFile> examples;
  // How long the run waits on a provider, a clipboard program or a probe.
  Bounds bounds = {};
  // Today, as the end of a release line's support is judged; tests set a day of their own.
  std::function<std::chrono::sys_days()> today = systemToday;
};

}  // namespace keepctl
