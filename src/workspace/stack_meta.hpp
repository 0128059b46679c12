#pragma once
// The per-stack metadata file, stack.yaml, in the stack's folder.

#include <string>

#include "util/error.hpp"

namespace keepctl {

// The per-stack metadata in stack.yaml.
struct StackMeta {
  bool hasRecoveryKeys = false;
};

// The metadata of the stack in dir; HasRecoveryKeys false when stack.yaml is
// missing or has no value for it. Fails with the read or parse error (also
// for a value that is not a YAML boolean).
Result<StackMeta> loadStackMeta(const std::string& dir);

// Writes dir/stack.yaml atomically ("has_recovery_keys: true|false"; new file
// 0644, an existing one keeps its mode). Fails with the write error.
Result<> saveStackMeta(const std::string& dir, const StackMeta& meta);

}  // namespace keepctl
