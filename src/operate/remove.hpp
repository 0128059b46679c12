#pragma once
// `keepctl remove`: stops a stack and moves its folder aside, never deleting
// it: the data and the unseal key stay on disk until the operator deletes
// them.

#include <chrono>
#include <string>
#include <string_view>

#include "session/context.hpp"
#include "util/error.hpp"
#include "workspace/stack_layout.hpp"

namespace keepctl {

struct RemoveOptions {
  std::string name;  // --name, required ("root" for the root instance)
};

// Removed stacks go into kRemovedFolder (workspace/stack_layout.hpp): its
// name does not start with "openbao", so the stack scan passes it over.

// Where the stack folder named folderName goes when removed at `at`:
// "<stacksDir>/.removed/<folderName>-<UTC YYYYMMDDTHHMMSSZ>". Never fails.
std::string removedPath(std::string_view stacksDir, std::string_view folderName,
                        std::chrono::system_clock::time_point at);

// Asks for the stack's name, runs `docker compose down` and moves the folder
// aside. Fails with "--name is required: ...", resolveTarget's error,
// the question's error (end of input) or "removal not confirmed: nothing was
// changed", "stopping stack: <cause>"
// (nothing moved), or "moving <folder> aside: <cause>" (the stack is stopped).
Result<> runRemove(Context& ctx, const RemoveOptions& options);

}  // namespace keepctl
