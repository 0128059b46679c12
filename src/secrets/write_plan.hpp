#pragma once
// What writing the import does to one secret path, decided from a read of the
// path before anything is written, so no stored key is lost unseen.

#include <string>
#include <vector>

#include "session/kv.hpp"
#include "util/env_file.hpp"

namespace keepctl {

// One environment's write: the path, what is imported for it, what the path
// holds now, and the key names by what the write does to them (each list
// sorted; values are never kept here).
struct PathPlan {
  std::string path;
  const VariableSet* variables = nullptr;
  StoredSecret stored;
  std::vector<std::string> added;        // imported, not stored
  std::vector<std::string> changed;      // imported with another value than stored
  std::vector<std::string> unchanged;    // imported with the stored value
  std::vector<std::string> notImported;  // stored, not imported: kept by a merge, deleted by a replace

  // True when the path holds no values yet (never written, or its current
  // version deleted): the write creates them rather than updating them.
  bool creates() const { return stored.values.empty(); }
  // The number of keys the path holds after the write.
  std::size_t keysAfter(bool merge) const { return variables->size() + (merge ? notImported.size() : 0); }
};

// Compares the imported variables with what the path holds. A stored value
// that is not text (a number, an object) counts as changed when a text value
// is imported for its name. Never fails.
PathPlan planPath(std::string path, const VariableSet& variables, StoredSecret stored);

}  // namespace keepctl
