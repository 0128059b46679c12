// The upgrade workflow: check the release asked for, offer a backup, change
// the image tag, pull, restart and wait for the new release; on failure put
// the old Compose file back and start that again.

#include <unistd.h>

#include <array>
#include <optional>

#include <fmt/format.h>

#include "server/openbao.hpp"
#include "server/openbao_release.hpp"
#include "stack/compose.hpp"
#include "stack/stack_target.hpp"
#include "stack/upgrade.hpp"
#include "terminal/prompts.hpp"
#include "util/control_chars.hpp"
#include "util/files.hpp"
#include "util/strings.hpp"

namespace keepctl {
namespace {

// Moves one stack from its present image tag to the requested release, with runUpgrade as the
// driver. It reads the Compose text into memory, and replaceImageTag derives the changed text and
// the old tag from it; those two originals are what a failed pull or rollBack later works from.
// startAndWait serves both directions, with the new tag first and the old one during a rollback,
// and reports failure as a non-empty string. The Compose file is the shared state: docker compose
// reads the tag from it, so it has to be written before each pull or start.
constexpr std::size_t kMaxComposeBytes = 1 << 20;
// Keeps std::stol within range even where long has 32 bits: the largest part accepted is 999999.
constexpr std::size_t kMaxVersionPartDigits = 6;

// The repository of the image every new stack runs, without its tag.
std::string_view imageRepository() { return kOpenBaoImage.substr(0, kOpenBaoImage.rfind(':')); }

std::string imageWithTag(std::string_view tag) { return fmt::format("{}:{}", imageRepository(), tag); }

// The three numbers of an X.Y.Z version; nothing for any other text.
std::optional<std::array<long, 3>> releaseNumbers(std::string_view version) {
  std::array<long, 3> numbers{};
  std::vector<std::string> parts = split(version, '.');
  if (parts.size() != numbers.size()) return std::nullopt;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    if (part.empty() || part.size() > kMaxVersionPartDigits) return std::nullopt;
    // std::stol alone would accept a sign, leading blanks or trailing text, and read "1-rc1" as 1.
    // Checking for digits first refuses such a part and also means stol cannot throw.
    if (part.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    // A lone "0" is fine, but "05" is not. Each release thus has one spelling, which the plain
    // text comparisons of tags and reported versions rely on.
    if (part.size() > 1 && part.front() == '0') return std::nullopt;
    numbers[i] = std::stol(part);
  }
  return numbers;
}

// Progress (the dots of a wait) is for a person watching, not for a log.
bool showsProgress(const Console& console) {
  const int fd = console.terminal().outputFd;
  // A negative descriptor counts as a terminal without asking isatty.
  return fd < 0 || ::isatty(fd) != 0;
}

// Starts the stack from its Compose file as it is now and waits until the
// server reports the image's tag as its version (any version for a tag that
// is no release number, such as "latest"), unsealed or not yet initialized.
// Returns empty once it does, else why not.
std::string startAndWait(Context& ctx, const StackInfo& stack, std::string_view version,
                         const WaitSettings& settings) {
  // Can be true only during a rollback, because runUpgrade has already validated the new version,
  // while the old tag is whatever the Compose file held.
  const bool anyVersion = !releaseNumbers(version);
  if (auto started = runCompose(ctx, stack.Dir, {"up", "-d"}); !started) {
    return fmt::format("docker compose up -d: {}", started.error().message());
  }
  const std::string addr = ctx.host.localAddress(stack.Port);
  // Each failed check overwrites this through the lambda's reference capture, so the time-out
  // message gives the latest reason, not the first.
  std::string seen = "no answer yet";
  auto runsVersion = [&] {
    auto status = readSealStatus({.http = ctx.http, .addr = addr, .timeout = settings.healthTimeout});
    if (!status) {
      seen = "no answer: " + status.error().message();
      return false;
    }
    const SealStatus& seal = status->seal;
    // An answer alone is not enough: when moving from 2.4.0 to 2.5.1, a server still reporting
    // 2.4.0 leaves "it reports version 2.4.0" in seen and does not count as ready.
    if (!anyVersion && seal.version != version) {
      seen = fmt::format("it reports version {}", seal.version.empty() ? "(none)" : escapeControl(seal.version));
      return false;
    }
    // A server not yet initialized passes even if it reports itself sealed, since there is nothing
    // to unseal before initialization.
    if (seal.initialized && seal.sealed) {
      seen = "it is sealed";
      return false;
    }
    return true;
  };
  const bool dots = showsProgress(ctx.console);
  ctx.console.print("  Waiting for OpenBao {}", escapeControl(version));
  switch (pollServer(ctx, stack.ContainerName, settings, runsVersion, dots)) {
    case WaitOutcome::Ready: ctx.console.line(" ready!"); return {};
    case WaitOutcome::Failed: ctx.console.line(" failed"); return "the container stopped";
    // Leaves the switch for the shared time-out ending below, the one outcome that reports seen.
    case WaitOutcome::TimedOut: break;
  }
  ctx.console.line(" timed out");
  return fmt::format("no healthy answer in time ({})", seen);
}

// Puts the old Compose file back and starts it again, saying how that went.
Result<> rollBack(Context& ctx, const StackInfo& stack, const UpgradeOptions& options, const std::string& composePath,
                  const std::string& original, const std::string& oldTag, const std::string& why) {
  const std::string name = escapeControl(displayName(stack.Name));
  ctx.console.line();
  ctx.console.print("  OpenBao {} did not come up: {}.\n", options.version, why);
  // Must come before the restart, which would otherwise start the new image again. If the write
  // fails, nothing is started and the operator is told which tag to set by hand.
  if (auto restored = writeFileAtomic(composePath, original, 0644); !restored) {
    return failf("upgrade of stack '{}' to {} failed, and the old Compose file could not be put back ({}): "
                 "set the image in {} to {} again",
                 name, options.version, restored.error().message(), escapeControl(composePath),
                 escapeControl(imageWithTag(oldTag)));
  }
  ctx.console.print("  Rolling back: the previous Compose file ({}) is back in place.\n",
                    escapeControl(imageWithTag(oldTag)));
  // Uses the same wait settings as the upgrade did. An old tag such as "latest" accepts whatever
  // version answers.
  if (std::string failed = startAndWait(ctx, stack, oldTag, options.wait); !failed.empty()) {
    ctx.console.line();
    ctx.console.print("  OpenBao {} did not come back either: {}.\n", escapeControl(oldTag), failed);
    ctx.console.print("  Check the logs: keepctl logs --name {}\n", escapeControl(nameFlagValue(stack)));
    return failf("upgrade of stack '{}' to {} failed; {} did not come back either", name, options.version,
                 escapeControl(oldTag));
  }
  ctx.console.line();
  ctx.console.print("  The upgrade was rolled back: stack '{}' runs OpenBao {} again.\n", name, escapeControl(oldTag));
  // Still an error although the old release runs again: the upgrade asked for did not happen, so
  // no path through here returns success.
  return failf("upgrade of stack '{}' to {} failed; rolled back to {}", name, options.version, escapeControl(oldTag));
}

}  // namespace

Result<> validateReleaseVersion(std::string_view version) {
  if (releaseNumbers(version)) return {};
  // The example version is the tag of kOpenBaoImage, so the hint follows that constant.
  return failf("invalid version {}: use X.Y.Z, e.g. {}", quoteText(version),
               kOpenBaoImage.substr(kOpenBaoImage.rfind(':') + 1));
}

Result<std::string> replaceImageTag(std::string_view compose, std::string_view version, std::string& old) {
  const std::string prefix = std::string(imageRepository()) + ":";
  std::optional<std::size_t> tagAt;
  std::size_t tagSize = 0;
  // Scans line by line instead of parsing YAML, which leaves the layout and comments of the file
  // alone.
  for (std::size_t start = 0; start < compose.size();) {
    std::size_t end = compose.find('\n', start);
    if (end == std::string_view::npos) end = compose.size();
    std::string_view line = compose.substr(start, end - start);
    std::string_view body = trimSpace(line);
    // The line must begin with the key once trimmed, so a commented-out "# image:" line is passed
    // over.
    if (body.starts_with("image:")) {
      std::string_view value = trimSpace(body.substr(6));
      // The blank before # matters: a # inside the value does not start a comment. This is cut
      // before the quotes are looked at, because otherwise the closing quote would not be the last
      // character.
      if (auto comment = value.find(" #"); comment != std::string_view::npos) {
        value = trimSpace(value.substr(0, comment));
      }
      // The size check keeps a single quote character from being taken as both the opening and the
      // closing one.
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
      }
      // Other images are skipped, and so is this repository with nothing after the colon.
      if (value.starts_with(prefix) && value.size() > prefix.size()) {
        if (tagAt) return fail("more than one OpenBao image line");
        // value must still point into compose for this subtraction to give an offset. A value
        // starting at byte 40 with a 20-byte prefix puts the tag at byte 60.
        tagAt = static_cast<std::size_t>(value.data() - compose.data()) + prefix.size();
        tagSize = value.size() - prefix.size();
      }
    }
    // A last line without a line end has end equal to the size, so start passes it and the loop
    // stops.
    start = end + 1;
  }
  if (!tagAt) return failf("no OpenBao image line (image: {}:<tag>)", imageRepository());
  // Set only on success; both failures above leave old as the caller had it.
  old = std::string(compose.substr(*tagAt, tagSize));
  std::string changed(compose);
  changed.replace(*tagAt, tagSize, version);
  return changed;
}

Result<> runUpgrade(Context& ctx, const UpgradeOptions& options) {
  if (options.version.empty()) return fail("--version is required: the OpenBao release to run, e.g. 2.5.1");
  // The downgrade check further down dereferences releaseNumbers for this version unconditionally,
  // which is valid only after this check.
  if (auto valid = validateReleaseVersion(options.version); !valid) return valid;
  auto chosen = chooseStack(ctx.workspace, options.name);
  if (!chosen) return std::unexpected(chosen.error());
  const StackInfo& stack = *chosen;
  const std::string name = escapeControl(displayName(stack.Name));
  // startAndWait reaches the server through this port.
  if (stack.Port <= 0) return failf("stack '{}' publishes no port, so the new version could not be checked", name);

  const std::string composePath = joinPath(stack.Dir, "docker-compose.yml");
  auto original = readFileLimited(composePath, kMaxComposeBytes);
  if (!original) return wrap(fmt::format("reading {}", escapeControl(composePath)), original.error());
  std::string oldTag;
  auto changed = replaceImageTag(*original, options.version, oldTag);
  if (!changed) return wrap(escapeControl(composePath), changed.error());
  if (oldTag == options.version) {
    ctx.console.print("Stack '{}' already runs {}; nothing to do.\n", name, imageWithTag(options.version));
    return {};
  }
  // Raft data written by a newer release is not meant to be read by an older one.
  if (auto from = releaseNumbers(oldTag); from && *releaseNumbers(options.version) < *from) {
    return failf("{} is older than {}, the release stack '{}' runs: OpenBao does not support downgrades",
                 options.version, escapeControl(oldTag), name);
  }

  if (options.backUp) {
    auto backUpFirst = ctx.prompter.confirm("Back up the stack first? [Y/n] ", Answer::Yes);
    if (!backUpFirst) return std::unexpected(backUpFirst.error());
    // Answering no goes on without a backup; an error from the question itself, handled above,
    // ends the upgrade.
    if (*backUpFirst == Answer::Yes) {
      if (auto saved = options.backUp(ctx, nameFlagValue(stack)); !saved) {
        return wrap("backup before upgrade (nothing was changed)", saved.error());
      }
    }
  }

  ctx.console.line();
  ctx.console.print("── Upgrading '{}' ──\n", name);
  ctx.console.print("  Folder: {}\n", escapeControl(stack.Dir));
  ctx.console.print("  Image:  {} -> {}\n", escapeControl(imageWithTag(oldTag)), imageWithTag(options.version));
  ctx.console.line();

  // The first change to the stack. All returns above leave the Compose file untouched.
  if (auto written = writeFileAtomic(composePath, *changed, 0644); !written) {
    return wrap(fmt::format("writing {}", escapeControl(composePath)), written.error());
  }
  ctx.console.line("  [1/3] Compose file updated");
  ctx.console.print("  [2/3] Pulling {}...\n", imageWithTag(options.version));
  // Pulling separately, before the restart, lets a failed download show up while the old container
  // is still running.
  if (auto pulled = runCompose(ctx, stack.Dir, {"pull"}); !pulled) {
    // Nothing was restarted: putting the file back is all it takes.
    if (auto restored = writeFileAtomic(composePath, *original, 0644); !restored) {
      ctx.console.print("  The old Compose file could not be put back: set the image in {} to {} again.\n",
                        escapeControl(composePath), escapeControl(imageWithTag(oldTag)));
    } else {
      ctx.console.line("  The Compose file is back as it was; the running server was not touched.");
    }
    // Reports the pull's error even when the file could not be restored; that second failure is
    // only printed.
    return wrap(fmt::format("pulling {}", imageWithTag(options.version)), pulled.error());
  }
  ctx.console.line("  [3/3] Starting the new version...");
  if (std::string failed = startAndWait(ctx, stack, options.version, options.wait); !failed.empty()) {
    return rollBack(ctx, stack, options, composePath, *original, oldTag, failed);
  }
  ctx.console.line();
  ctx.console.print("Stack '{}' upgraded: OpenBao {} is running (was {}).\n", name, options.version,
                    escapeControl(oldTag));
  return {};
}

}  // namespace keepctl
