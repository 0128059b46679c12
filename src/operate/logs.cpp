// The logs workflow: the container's own words reach a terminal only escaped.

#include <unistd.h>
#include <cerrno>

#include <ostream>

#include <fmt/format.h>

#include "operate/logs.hpp"
#include "session/target.hpp"
#include "stackdir/audit_log.hpp"
#include "util/control_chars.hpp"
#include "util/paths.hpp"
#include "util/strings.hpp"
#include "workspace/resolve.hpp"
#include "workspace/stack_layout.hpp"

namespace keepctl {
namespace {

constexpr std::size_t kMaxTailDigits = 9;

// The service name every stack's Compose file gives the server.
constexpr std::string_view kServerService = "openbao";

// Runs the program that prints the log. A program reading our output gets
// the log as it is; a terminal gets it escaped, streamed rather than
// captured, as a followed log never ends.
Result<> showOutput(Context& ctx, ProcessOptions& shown) {
  shown.stdinMode = Stream::Discard;
  shown.stderrMode = Stream::Inherit;
  const int fd = ctx.console.terminal().outputFd;
  const bool terminal = fd < 0 || ::isatty(fd) != 0;
  EscapedLines escaped(ctx.console.out());
  if (terminal) {
    shown.stdoutMode = Stream::Capture;
    shown.outputSink = [&escaped](std::string_view piece) { escaped.write(piece); };
  } else {
    shown.stdoutMode = Stream::Inherit;
  }
  ctx.console.flush();  // sudo may ask for a password
  auto ran = ctx.host.runChecked(shown);
  escaped.finish();
  if (!ran) return std::unexpected(ran.error());
  return {};
}

// The audit log: the server's own file (uid 100, owner-only in an
// owner-only folder), so an operator who is not root reads it through sudo.
Result<> showAuditLog(Context& ctx, const StackInfo& stack, const LogsOptions& options) {
  const AuditLogPlace log = TRY(findAuditLog(stack.dir));
  if (!log.declared) {
    return failf("stack '{}' writes no audit log: its {} declares no audit device",
                 escapeControl(displayName(stack.name)), kServerConfigFile);
  }
  ProcessOptions tail;
  if (::access(log.path.c_str(), R_OK) != 0) {
    const int code = errno;
    if (code == ENOENT && !options.follow) {
      return failf("no audit log yet: {} (the server writes it from init on)", escapeControl(log.path));
    }
    if (code != EACCES && code != ENOENT) {
      return wrap(fmt::format("reading {}", escapeControl(log.path)), systemError(code));
    }
    if (code == EACCES) tail.argv.emplace_back("sudo");
  }
  tail.argv.insert(tail.argv.end(), {"tail", "-n", options.tail == "all" ? std::string("+1") : options.tail});
  if (options.follow) tail.argv.emplace_back("-F");
  tail.argv.insert(tail.argv.end(), {"--", log.path});
  TRY_WRAP(fmt::format("reading {}", escapeControl(log.path)), showOutput(ctx, tail));
  return {};
}

}  // namespace

Result<> validateTail(std::string_view tail) {
  const bool number =
      !tail.empty() && tail.size() <= kMaxTailDigits && tail.find_first_not_of("0123456789") == std::string_view::npos;
  if (number || tail == "all") return {};
  return failf("invalid --tail {}: use a number of lines or \"all\"", quoteText(tail));
}

void EscapedLines::write(std::string_view piece) {
  pending_.append(piece);
  std::size_t start = 0;
  for (std::size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string_view line(pending_.data() + start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out_ << escapeControl(line) << '\n';
  }
  pending_.erase(0, start);
  if (pending_.size() > kMaxHeldLine) {
    out_ << escapeControl(pending_);
    pending_.clear();
  }
  out_.flush();
}

void EscapedLines::finish() {
  if (pending_.empty()) return;
  out_ << escapeControl(pending_);
  pending_.clear();
  out_.flush();
}

Result<> runLogs(Context& ctx, const LogsOptions& options) {
  TRY(validateTail(options.tail));
  const auto target = TRY(resolveTarget(ctx, {.name = options.name, .stackFolder = true}));
  if (options.audit) return showAuditLog(ctx, *target.stack, options);

  ProcessOptions logs;
  logs.argv = {"docker", "compose", "logs"};
  if (options.follow) logs.argv.emplace_back("--follow");
  logs.argv.insert(logs.argv.end(), {"--tail", options.tail, std::string(kServerService)});
  logs.workingDir = target.stack->dir;
  TRY_WRAP("docker compose logs", showOutput(ctx, logs));
  return {};
}

}  // namespace keepctl
