#pragma once
// The OpenBao release a stack runs and whether its line is still maintained:
// what status, the menu, init and setup-oidc tell the operator about it.

#include <optional>
#include <string>
#include <string_view>

#include "server/openbao_release.hpp"
#include "session/context.hpp"
#include "session/target.hpp"
#include "workspace/stacks.hpp"

namespace keepctl {

// Where a stack's release was read.
enum class ReleaseSource {
  None,         // neither the server nor the Compose file named one
  Server,       // the `version` the running server reports
  ComposeFile,  // the tag of the OpenBao image in docker-compose.yml
};

struct StackRelease {
  std::string version;  // as read; empty with ReleaseSource::None
  ReleaseSource source = ReleaseSource::None;
};

// The release: reported, when the server answered and named one; else the
// image tag in the stack's Compose file (stack may be null: no folder to
// read). Never fails.
StackRelease stackRelease(std::optional<std::string_view> reported, const StackInfo* stack);

// "server", "compose_file", or empty for ReleaseSource::None. Never fails.
std::string_view releaseSourceName(ReleaseSource source);

// "keepctl upgrade --name <name>" ("root" for the root instance), escaped.
// Never fails.
std::string upgradeCommand(const StackInfo& stack);

// "the 2.6 line reached its end of life on 2026-09-23" (or "... before
// <date>" for a line older than every known one). Never fails.
std::string lineEndedText(const LineEnd& end);

// The release as status shows it: the version escaped, and on an ended line
// "<version> (end of life since <date>: keepctl upgrade --name <name>)",
// without the command when no stack is known. Never fails.
std::string markedRelease(std::string_view version, const std::optional<LineEnd>& end, const StackInfo* stack);

// Prints one warning line when the target's release is on an ended line,
// naming the upgrade command, and goes on: the release from the server's
// seal status (within ctx.bounds.statusProbe), else from the stack's Compose
// file; nothing when neither tells. True when it warned. Never fails.
bool warnIfLineEnded(Context& ctx, const Target& target);

}  // namespace keepctl
