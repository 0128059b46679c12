#pragma once
// Which server a command talks to. Resolution never fails and prints nothing.

#include <string>
#include <vector>
#include <string_view>

#include "util/error.hpp"
#include "workspace/stacks.hpp"
#include "workspace/workspace.hpp"

namespace keepctl {

// The address used when no other source names one (a build setting).
std::string_view defaultServerAddr();

// The first of: --addr; the stack named by --name; the stack holding the working
// folder; $BAO_ADDR; the configured default_site_url; the built-in default.
// Any trailing '/' is removed, whichever source gave the address. Fails as
// resolveNameToAddr does for a --name that names no stack with an address:
// a mistyped name never falls through to another server.
Result<std::string> resolveAddr(Workspace& workspace, std::string_view addr, std::string_view name);

// resolveAddr's address once checkServerAddr accepts it, whichever source gave
// it. Fails with resolveAddr's error, or, before any request is made and
// without echoing the password, when the address carries "user:password@".
Result<std::string> resolveServerAddr(Workspace& workspace, std::string_view addr, std::string_view name);

// The flag that names the target again in a hint to run another command:
// "--name <name>" when the address came from --name, else "--addr <resolved>"
// (the address the run used). A value that is not plain is shown quoted.
std::string targetFlag(std::string_view addr, std::string_view name, std::string_view resolved);

// The address of the stack called name ("root" names the root instance).
// Fails with `no stack named "<name>" (stacks: <names>)` (or "no stacks found
// in the stacks folder") when none is called so, or `stack "<name>" has
// neither a port nor a site URL` when it gives no address.
Result<std::string> resolveNameToAddr(Workspace& workspace, std::string_view name);

// The error for a name no stack has: `no stack named "<name>" (stacks:
// <names>)`, or `no stack named "<name>": no stacks found in the stacks
// folder`. Never fails.
Error noStackNamed(const std::vector<StackInfo>& stacks, std::string_view name);

// The stacks' names as --name takes them ("root" for the root instance),
// comma-separated and escaped. Never fails.
std::string stackNameList(const std::vector<StackInfo>& stacks);

// True when path is dir or lies below it (whole path segments). Never fails.
bool isInside(std::string_view path, std::string_view dir);

// The stack called name ("root" names the root instance), or nullptr.
const StackInfo* findStackNamed(Workspace& workspace, std::string_view name);

// The address of the stack whose folder holds the working folder, or empty.
std::string detectStackFromPWD(Workspace& workspace);

}  // namespace keepctl
