/*
 * Sorts the key names of one path into four lists by comparing the imported variables with the
 * stored ones, first from the import's side and then from the stored side.
 */
#include "secrets/write_plan.hpp"

namespace keepctl {

PathPlan planPath(std::string path, const VariableSet& variables, StoredSecret stored) {
  PathPlan plan;
  plan.path = std::move(path);
  // Kept as a pointer, so the caller's set must outlive the plan.
  plan.variables = &variables;
  plan.stored = std::move(stored);
  // Both maps are sorted by name, so every list comes out sorted.
  for (const auto& [name, value] : variables) {
    auto found = plan.stored.values.find(name);
    if (found == plan.stored.values.end()) {
      plan.added.push_back(name);
    } else if (found->second.text && found->second.value == value) {
      plan.unchanged.push_back(name);
    } else {
      plan.changed.push_back(name);
    }
  }
  for (const auto& [name, value] : plan.stored.values) {
    if (!variables.contains(name)) plan.notImported.push_back(name);
  }
  return plan;
}

}  // namespace keepctl
