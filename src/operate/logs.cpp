// The logs workflow: the container's own words reach a terminal only escaped.

#include <unistd.h>

#include <ostream>

#include <fmt/format.h>

#include "operate/logs.hpp"
#include "session/target.hpp"
#include "util/control_chars.hpp"
#include "util/strings.hpp"

namespace keepctl {
namespace {

constexpr std::size_t kMaxTailDigits = 9;

// The service name every stack's Compose file gives the server.
constexpr std::string_view kServerService = "openbao";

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

  ProcessOptions logs;
  logs.argv = {"docker", "compose", "logs"};
  if (options.follow) logs.argv.emplace_back("--follow");
  logs.argv.insert(logs.argv.end(), {"--tail", options.tail, std::string(kServerService)});
  logs.workingDir = target.stack->dir;
  logs.stdinMode = Stream::Discard;
  logs.stderrMode = Stream::Inherit;
  // A program reading our output gets the log as it is; a terminal gets it
  // escaped, streamed rather than captured, as a followed log never ends.
  const int fd = ctx.console.terminal().outputFd;
  const bool terminal = fd < 0 || ::isatty(fd) != 0;
  EscapedLines escaped(ctx.console.out());
  if (terminal) {
    logs.stdoutMode = Stream::Capture;
    logs.outputSink = [&escaped](std::string_view piece) { escaped.write(piece); };
  } else {
    logs.stdoutMode = Stream::Inherit;
  }
  ctx.console.flush();
  auto ran = ctx.host.runChecked(logs);
  escaped.finish();
  if (!ran) return wrap("docker compose logs", ran.error());
  return {};
}

}  // namespace keepctl
