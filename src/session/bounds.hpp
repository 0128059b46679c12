#pragma once
// How long a run waits on outside parties that may never answer. The defaults
// suit an operator; KEEPCTL_TIMEOUTS shortens them (the end-to-end tests do).

#include <chrono>
#include <string_view>

#include "util/error.hpp"

namespace keepctl {

struct Bounds {
  // The identity provider's discovery document: past it the fetch is a transport failure.
  std::chrono::milliseconds discovery{30'000};
  // One run of a clipboard program ("<program> timed out" past it).
  std::chrono::milliseconds clipboard{10'000};
  // One seal-status probe of the status summary (the stack shows as
  // unreachable), and the probe of a stack's site URL that --name gave.
  std::chrono::milliseconds statusProbe{3'000};
  // One health probe of the guided menu (the stack counts as not running).
  std::chrono::milliseconds menuProbe{2'000};
  // A signal kept back while a change to the server is made and its result
  // shown: past it keepctl says what may be lost and ends by the signal.
  std::chrono::milliseconds signalHold{10'000};
  // The whole listing of the group bindings, one request per group (the list is cut).
  std::chrono::milliseconds groupList{15'000};
  // After init and after enabling secret/: until the node is active and the
  // new engine takes requests (past it, enabling secret/ fails).
  std::chrono::milliseconds serverReady{30'000};

  friend bool operator==(const Bounds&, const Bounds&) = default;
};

// The environment variable the entry point reads the bounds from.
inline constexpr std::string_view kBoundsVariable = "KEEPCTL_TIMEOUTS";

// The bounds named in text, the rest at their defaults: comma-separated
// key=duration entries (blanks around them ignored), the keys discovery,
// clipboard, status-probe, menu-probe, signal-hold, group-list and
// server-ready, each at most once, a duration a whole number with the unit ms
// or s, from 1ms to 3600s ("discovery=300ms,clipboard=2s"). An empty text
// gives the defaults. Fails naming the entry, key or value at fault.
Result<Bounds> parseBounds(std::string_view text);

}  // namespace keepctl
