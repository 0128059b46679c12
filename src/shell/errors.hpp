#pragma once
// The error report that ends a failed run.

#include "shell/command.hpp"

namespace keepctl {

// What follows "Error: <message>": the failing command's usage, or for an
// unknown command the hint "Run '<path> --help' for usage.".
enum class ErrorFollowUp { Usage, HelpHint };

// Writes "Error: " and the message, the follow-up, then the message alone,
// all to stderr, the message with its control characters shown escaped.
// Returns the exit status 1.
int reportFailure(Context& ctx, const Command& cmd, const Error& error, ErrorFollowUp followUp);

// The same for a failure before any command is chosen (a bad setting in the
// environment): "Error: " and the message, then the message alone.
int reportFailure(Context& ctx, const Error& error);

}  // namespace keepctl
