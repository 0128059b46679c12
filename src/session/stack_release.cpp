// A stack's release read from its server or its Compose file, and the texts
// that mark one on a line whose support has ended.

#include "session/stack_release.hpp"

#include <fmt/format.h>

#include "server/openbao.hpp"
#include "util/control_chars.hpp"
#include "util/file_io.hpp"
#include "util/paths.hpp"
#include "workspace/resolve.hpp"
#include "workspace/stack_files.hpp"
#include "workspace/stack_layout.hpp"

namespace keepctl {
namespace {

// Upper bound handed to readFileLimited for the Compose file: 1 << 20 is 1048576 bytes, 1 MiB.
constexpr std::size_t kMaxComposeBytes = 1 << 20;

}  // namespace

StackRelease stackRelease(std::optional<std::string_view> reported, const StackInfo* stack) {
  // An empty reported version counts as no answer, so the image tag still gets its turn.
  if (reported && !reported->empty()) return {.version = std::string(*reported), .source = ReleaseSource::Server};
  if (stack == nullptr) return {};
  auto compose = readFileLimited(joinPath(stack->dir, kComposeFile), kMaxComposeBytes);
  // A Compose file that cannot be read is not an error here: the caller gets the default value, an
  // empty version with ReleaseSource::None.
  if (!compose) return {};
  auto tag = imageTag(*compose, kOpenBaoRepository);
  if (!tag || tag->empty()) return {};
  return {.version = std::move(*tag), .source = ReleaseSource::ComposeFile};
}

std::string_view releaseSourceName(ReleaseSource source) {
  switch (source) {
    case ReleaseSource::Server: return "server";
    case ReleaseSource::ComposeFile: return "compose_file";
    case ReleaseSource::None: break;
  }
  return {};
}

std::string upgradeCommand(const StackInfo& stack) {
  return fmt::format("keepctl upgrade --name {}", escapeControl(nameFlagValue(stack)));
}

std::string lineEndedText(const LineEnd& end) {
  // since is either a bare date or a text that starts with "before "; only the bare date takes "on
  // ", so the second form does not turn into "on before <date>".
  const bool dated = !end.since.starts_with("before ");
  return fmt::format("the {} line reached its end of life {}{}", end.line, dated ? "on " : "", end.since);
}

std::string markedRelease(std::string_view version, const std::optional<LineEnd>& end, const StackInfo* stack) {
  std::string shown = escapeControl(version);
  if (!end) return shown;
  if (stack == nullptr) return fmt::format("{} (end of life since {})", shown, end->since);
  return fmt::format("{} (end of life since {}: {})", shown, end->since, upgradeCommand(*stack));
}

bool warnIfLineEnded(Context& ctx, const Target& target) {
  std::optional<std::string> reported;
  if (!target.addr.empty()) {
    // A failed probe leaves reported empty, which makes stackRelease turn to the Compose file.
    if (auto status = readSealStatus({.http = ctx.http, .addr = target.addr, .timeout = ctx.bounds.statusProbe})) {
      reported = std::move(status->seal.version);
    }
  }
  // Points into target, so the stack is not copied; null when only an address is known, which
  // rules out both the Compose file and a command that names the stack.
  const StackInfo* stack = target.stack ? &*target.stack : nullptr;
  const StackRelease release = stackRelease(reported, stack);
  const auto end = releaseLineEnd(release.version, ctx.today());
  if (!end) return false;
  // The upgrade command needs a stack to name; without one the sentence ends with the default
  // release instead.
  const std::string upgrade = stack != nullptr ? fmt::format(": {}", upgradeCommand(*stack))
                                               : fmt::format(" to a maintained release, such as {}.", kDefaultRelease);
  ctx.console.print("  Warning: this server runs OpenBao {}; {}. Upgrade it{}\n", escapeControl(release.version),
                    lineEndedText(*end), upgrade);
  return true;
}

}  // namespace keepctl
