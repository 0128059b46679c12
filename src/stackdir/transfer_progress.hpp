#pragma once
// How far a snapshot transfer has got, shown on a terminal only: one line
// rewritten in place, at most a few times a second.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "session/context.hpp"

namespace keepctl {

// True when the console's output is a terminal (an unknown descriptor counts
// as one, as the console's own rule says). Never fails.
bool showsProgress(Context& ctx);

// "1.4 MiB", "512 B": a byte count as people read it. Never fails.
std::string formatBytes(std::size_t bytes);

class TransferLine {
 public:
  // label starts the line ("  Snapshot").
  TransferLine(Context& ctx, std::string_view label);
  // The bytes so far and the announced total (0: none).
  void update(std::size_t received, std::size_t total);
  // Ends the line on a terminal; prints nothing elsewhere.
  void finish();

 private:
  Context& ctx_;
  std::string label_;
  bool shown_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace keepctl
