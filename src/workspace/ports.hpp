#pragma once
// Host ports for a new stack: which are taken, and which to offer.

#include <vector>

#include "workspace/stacks.hpp"

namespace keepctl {

// The highest TCP port number.
inline constexpr int kLastPort = 65535;

// True when something on this host already listens on port (opening a
// listener on every interface reports the address in use). A port this user
// may not bind, such as 80 without root, is not counted as in use. Never fails.
bool portInUse(int port);

// Up to count ports from start upward (never past kLastPort) that no stack uses
// and that can be bound now, ascending. May return fewer, even none. Never
// fails.
std::vector<int> suggestPorts(const std::vector<StackInfo>& stacks, int start, int count);

}  // namespace keepctl
