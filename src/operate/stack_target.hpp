#pragma once
// The stack a command that works on a stack's folder acts on (upgrade,
// remove, logs): chosen by --name, else by where the operator stands.

#include <string_view>

#include "util/error.hpp"
#include "workspace/stacks.hpp"
#include "workspace/workspace.hpp"

namespace keepctl {

// The stack called name ("root" names the root instance); without a name the
// stack holding the working folder, else the root instance, else the only
// stack. Fails with the configuration's error, `no stack named "<name>"
// (stacks: <names>)`, "no stacks found in the stacks folder: deploy one with
// 'keepctl deploy'", or "several stacks and none chosen: use --name (stacks:
// <names>)".
Result<StackInfo> chooseStack(Workspace& workspace, std::string_view name);

// The name as --name takes it back: "root" for the root instance. Never fails.
std::string nameFlagValue(const StackInfo& stack);

}  // namespace keepctl
