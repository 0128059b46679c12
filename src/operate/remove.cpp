// The remove workflow: confirm by the typed name, stop the stack, move its
// folder into the stacks folder's .removed/ with a time stamp.

#include <fcntl.h>
#include <sys/stat.h>
#include <cerrno>
#include <cstdio>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "operate/remove.hpp"
#include "session/target.hpp"
#include "stackdir/compose.hpp"
#include "util/control_chars.hpp"
#include "util/file_io.hpp"
#include "util/paths.hpp"
#include "util/strings.hpp"
#include "workspace/resolve.hpp"
#include "workspace/stacks.hpp"

namespace keepctl {
namespace {

// Tries a few names should the same second already have one.
constexpr int kMoveAttempts = 10;

std::string parentOf(const std::string& dir) {
  const auto slash = dir.rfind('/');
  return slash == 0 ? "/" : dir.substr(0, slash);
}

std::string baseOf(const std::string& dir) { return dir.substr(dir.rfind('/') + 1); }

// Moves dir to target, or target-2, target-3, ... when taken; never over
// anything that is there. The path it went to.
Result<std::string> moveAside(const std::string& dir, const std::string& target) {
  for (int attempt = 1; attempt <= kMoveAttempts; ++attempt) {
    std::string to = attempt == 1 ? target : fmt::format("{}-{}", target, attempt);
    if (::renameat2(AT_FDCWD, dir.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return to;
    if (errno != EEXIST) return std::unexpected(systemError(errno));
  }
  return std::unexpected(systemError(EEXIST));
}

}  // namespace

std::string removedPath(std::string_view stacksDir, std::string_view folderName,
                        std::chrono::system_clock::time_point at) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(at);
  return joinPath(joinPath(stacksDir, kRemovedFolder), fmt::format("{}-{:%Y%m%dT%H%M%SZ}", folderName, seconds));
}

Result<> runRemove(Context& ctx, const RemoveOptions& options) {
  if (options.name.empty()) return fail("--name is required: the stack to remove (\"root\" for the root instance)");
  const auto target = TRY(resolveTarget(ctx, {.name = options.name, .stackFolder = true}));
  const StackInfo& stack = *target.stack;
  const std::string typed = nameFlagValue(stack);
  const std::string stacksDir = parentOf(stack.dir);
  const std::string folder = baseOf(stack.dir);

  ctx.console.print("── Removing '{}' ──\n", escapeControl(displayName(stack.name)));
  ctx.console.print("  Folder:    {}\n", escapeControl(stack.dir));
  ctx.console.print("  Container: {}\n", escapeControl(stack.containerName));
  ctx.console.line();
  ctx.console.line("  The container is stopped and removed. The folder, with its data and");
  ctx.console.print("  unseal key, is moved into {} - nothing is deleted.\n",
                    escapeControl(joinPath(stacksDir, kRemovedFolder)));
  ctx.console.line();
  auto answer = TRY(ctx.prompter.line(fmt::format("Type the stack's name to confirm ({}): ", escapeControl(typed))));
  if (answer != typed) return fail("removal not confirmed: nothing was changed");

  ctx.console.line("  [1/2] Stopping the stack...");
  TRY_WRAP("stopping stack", runCompose(ctx, stack.dir, {"down"}));

  const std::string removed = joinPath(stacksDir, kRemovedFolder);
  if (auto made = makeDirs(removed, 0700); !made) {
    return wrap(fmt::format("moving {} aside: creating {}", escapeControl(stack.dir), escapeControl(removed)),
                made.error());
  }
  auto moved = TRY_WRAP(fmt::format("moving {} aside", escapeControl(stack.dir)),
                        moveAside(stack.dir, removedPath(stacksDir, folder, std::chrono::system_clock::now())));
  ctx.workspace.rescanStacks();
  ctx.console.line("  [2/2] Folder moved aside");
  ctx.console.line();
  ctx.console.print("Stack '{}' removed. Its folder, data and unseal key included, is now at:\n",
                    escapeControl(displayName(stack.name)));
  ctx.console.print("  {}\n", escapeControl(moved));
  ctx.console.print("To bring it back, move it to {} and run 'docker compose up -d' there.\n",
                    escapeControl(stack.dir));
  return {};
}

}  // namespace keepctl
