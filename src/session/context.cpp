#include "session/context.hpp"

namespace keepctl {
namespace {

// The part handed in, else a new real one kept in owned.
template <class Part, class Real, class... Args>
Part& partOr(Part* given, std::unique_ptr<Part>& owned, Args&... args) {
  if (given != nullptr) return *given;
  owned = std::make_unique<Real>(args...);
  return *owned;
}

}  // namespace

std::chrono::sys_days systemToday() { return std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()); }

Context::Context(Console& io, HttpClient& client, std::span<const ExampleEnvFile> catalogue, ContextParts parts)
    : console(io),
      http(client),
      workspace(partOr<Workspace, Workspace>(parts.workspace, ownWorkspace_)),
      host(partOr<Host, SystemHost>(parts.host, ownHost_)),
      // Interactive or scripted, by what standard input is.
      prompter(parts.prompter != nullptr ? *parts.prompter : *(ownPrompter_ = makePrompter(io))),
      examples(catalogue) {}

}  // namespace keepctl
