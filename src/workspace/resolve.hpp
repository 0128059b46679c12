#pragma once
// The pieces of picking a stack that need no host: the built-in address,
// names as --name takes them, and the hint that names a target again. The
// resolver itself is session/target.hpp.

#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "workspace/stacks.hpp"
#include "workspace/workspace.hpp"

namespace keepctl {

// The address used when no other source names one (a build setting).
std::string_view defaultServerAddr();

// The flag that names the target again in a hint to run another command:
// "--name <name>" when the address came from --name, else "--addr <resolved>"
// (the address the run used). A value that is not plain is shown quoted.
std::string targetFlag(std::string_view addr, std::string_view name, std::string_view resolved);

// The error for a name no stack has: `no stack named "<name>" (stacks:
// <names>)`, or `no stack named "<name>": no stacks found in the stacks
// folder`. Never fails.
Error noStackNamed(const std::vector<StackInfo>& stacks, std::string_view name);

// The stacks' names as --name takes them ("root" for the root instance),
// comma-separated and escaped. Never fails.
std::string stackNameList(const std::vector<StackInfo>& stacks);

// The name as --name takes it back: "root" for the root instance. Never fails.
std::string nameFlagValue(const StackInfo& stack);

// True when path is dir or lies below it (whole path segments). Never fails.
bool isInside(std::string_view path, std::string_view dir);

}  // namespace keepctl
