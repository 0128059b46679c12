#pragma once
// `keepctl logs`: the server container's log through `docker compose logs`.

#include <string>
#include <string_view>

#include "session/context.hpp"
#include "util/error.hpp"

namespace keepctl {

struct LogsOptions {
  std::string name;  // --name; empty: resolveTarget's rules for a stack folder
  bool follow = false;
  std::string tail = "all";  // --tail: a number of lines or "all"
  bool audit = false;        // --audit: the stack's audit log instead
};

// Success for "all" or a whole number of lines (at most 9 digits). Fails with
// `invalid --tail "<text>": use a number of lines or "all"`.
Result<> validateTail(std::string_view tail);

// Writes text that arrives in pieces to out a line at a time, each line with
// escapeControl (a CR before its line end dropped), so nothing from the
// container can steer the terminal. A line longer than kMaxHeldLine is written
// in pieces.
class EscapedLines {
 public:
  static constexpr std::size_t kMaxHeldLine = 64 * 1024;
  explicit EscapedLines(std::ostream& out) : out_(out) {}
  void write(std::string_view piece);
  // Writes what is left of a last line without its line end.
  void finish();

 private:
  std::ostream& out_;
  std::string pending_;
};

// Runs `docker compose logs [--follow] --tail <n> openbao` in the stack's
// folder, or with audit `tail -n <n|+1> [-F] -- <audit log>` (through sudo
// when the log is not ours to read; -F follows it across a rotation):
// escaped line by line when standard output is a terminal, passed on as it is
// otherwise; with follow until it is interrupted. Fails with validateTail's
// error, resolveTarget's, "docker compose logs: <cause>", findAuditLog's,
// "stack '<name>' writes no audit log: its config/bao.hcl declares no audit
// device", "no audit log yet: <path> (the server writes it from init on)" or
// "reading <path>: <cause>".
Result<> runLogs(Context& ctx, const LogsOptions& options);

}  // namespace keepctl
