#pragma once
// The planning rules of deploy, free of any side effect: default site URLs,
// port texts, and the checks that keep operator input from breaking the files
// a stack is made of.

#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "workspace/config.hpp"

namespace keepctl {

// The site URL offered for a new stack (name empty for the root instance).
// Never fails.
std::string buildDefaultSiteURL(const Config& config, std::string_view name);

// The ports in decimal joined with ", ". Never fails.
std::string formatPorts(const std::vector<int>& ports);

// The URL without one leading "https://", then without one leading "http://".
// Never fails.
std::string extractSubdomainPattern(std::string_view url);

// The first port offered; the search for free ports ends at kLastPort
// (workspace/ports.hpp).
inline constexpr int kFirstSuggestedPort = 8951;

// Success when the (already lower-cased, trimmed, non-empty) stack name is safe
// in a folder path, a Compose file, HCL and Docker object names; fails with
// `invalid stack name "...": use letters, digits, '-', '_' and '.'`.
Result<> validateStackName(std::string_view name);

// Success when the site URL can sit inside a double-quoted HCL string; fails
// naming the offending character.
Result<> validateSiteURL(std::string_view url);

// Success for a --port value of 0 (choose one) or 1..65535; fails with
// "invalid port: <port>", as a typed answer would.
Result<> validatePortFlag(int port);

// The port typed at "Port [<suggested>]: ": a decimal integer in 1..65535
// with an optional sign. Fails with "invalid port: <answer>", the answer as
// typed.
Result<int> parsePortAnswer(std::string_view answer);

}  // namespace keepctl
