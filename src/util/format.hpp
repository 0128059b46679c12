#pragma once
// How values read when they are shown to the operator.

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

namespace keepctl {

// A JSON value as plain text: ["a","b"] as [a b], {"b":1,"a":null} as map[a:<nil> b:1].
std::string formatJsonValue(const nlohmann::json& value);

// The remaining-time text: "expired", "<minutes>m" under an hour, else "<hours>h <minutes>m".
std::string formatDuration(std::chrono::nanoseconds duration);

// The local time now as YYYYmmdd-HHMMSS, for names of files made at that
// moment. Never fails.
std::string localTimestamp();

}  // namespace keepctl
