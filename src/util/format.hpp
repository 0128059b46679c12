#pragma once
// How values read when they are shown to the operator.

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

namespace keepctl {

// A JSON value as Go's %v prints it: ["a","b"] as [a b], null as <nil>.
std::string formatGoValue(const nlohmann::json& value);

// The remaining-time text: "expired", "%dm" under an hour, else "%dh %dm".
std::string formatDuration(std::chrono::nanoseconds duration);

}  // namespace keepctl
