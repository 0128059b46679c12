// The transfer line: rewritten with a carriage return, so a log or pipe gets
// none of it.

#include "stackdir/transfer_progress.hpp"

#include <unistd.h>

#include <fmt/format.h>

namespace keepctl {

bool showsProgress(Context& ctx) {
  const int fd = ctx.console.terminal().outputFd;
  return fd < 0 || ::isatty(fd) != 0;
}

std::string formatBytes(std::size_t bytes) {
  constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB"};
  if (bytes < 1024) return fmt::format("{} B", bytes);
  double value = static_cast<double>(bytes);
  int unit = 0;
  // The bound on unit keeps the index inside kUnits, so larger counts stay in GiB: 1536 bytes give
  // "1.5 KiB", 5 TiB gives "5120.0 GiB".
  while (value >= 1024 && unit < 3) {
    value /= 1024;
    ++unit;
  }
  return fmt::format("{:.1f} {}", value, kUnits[unit]);
}

TransferLine::TransferLine(Context& ctx, std::string_view label)
    : ctx_(ctx), label_(label), shown_(showsProgress(ctx)) {}

void TransferLine::update(std::size_t received, std::size_t total) {
  if (!shown_) return;
  const auto now = std::chrono::steady_clock::now();
  // The first call draws at once; later ones within 200 ms are dropped, except the one that
  // reaches a known total, so 100% is still shown.
  if (drawn_ && now - last_ < std::chrono::milliseconds(200) && (total == 0 || received < total)) return;
  last_ = now;
  drawn_ = true;
  if (total > 0) {
    // Multiplying first keeps the integer percentage: 512 of 2048 gives 25, where dividing first
    // would give 0. The closing escape erases what a longer earlier text left behind.
    ctx_.console.print("\r{}: {} of {} ({}%)\x1b[K", label_, formatBytes(received), formatBytes(total),
                       received * 100 / total);
  } else {
    ctx_.console.print("\r{}: {}\x1b[K", label_, formatBytes(received));
  }
  ctx_.console.flush();
}

void TransferLine::finish() {
  if (!drawn_) return;
  ctx_.console.print("\r\x1b[K");
  ctx_.console.flush();
  // A second finish then does nothing, and a later update draws without waiting.
  drawn_ = false;
}

}  // namespace keepctl
