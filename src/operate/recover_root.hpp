#pragma once
// `keepctl recover-root`: a new root token from the recovery keys, for the
// operator whose root token was revoked or lost.

#include <string>

#include "session/context.hpp"
#include "stackdir/wait.hpp"
#include "util/error.hpp"

namespace keepctl {

struct RecoverRootOptions {
  std::string name;                  // --name; empty: resolveTarget's rules for a stack folder
  bool credentialsToStdout = false;  // --credentials-to-stdout
  WaitSettings wait = {};            // the waits after each restart
};

// Runs the recovery on the stack's own folder. Where the stack's listener
// keeps the unauthenticated root generation off (its attempt endpoint answers
// 405), the original config/bao.hcl is kept beside it (hard-linked as
// bao.hcl.before-recover-root), a copy with the endpoints on is put in its
// place and the stack restarted; then an attempt is started with a one-time
// password made here, the recovery keys are read at hidden prompts up to the
// threshold (a wrong key, which the server reports only at the threshold,
// asks whether to enter them all again), the token is decoded and checked
// with lookup-self for the root policy; the original file is put back byte
// for byte and the stack restarted whatever happened, and the endpoints must
// answer 405 again; only then is the token shown once and erased once saved.
// A signal or end of input while the keys are asked cancels the attempt on
// the server and puts the original back; a second signal ends the run with
// where the stack stands and the command that finishes (running this again
// puts a left-behind original back first). Fails before any change with
// resolveTarget's error, "stack '<name>' publishes no port ...", the one-time
// display's refusal, "reading the recovery keys needs a terminal ...",
// "stack '<name>' does not publish port <port> on 127.0.0.1 only ...",
// "stack '<name>' does not answer at <addr> ...", "... is not initialized",
// "... is sealed", "... has no recovery keys", "reading <file>: <cause>" or
// "<file>: <cause>" (the listener edit's error); after it with "no root
// token: <why>" (the original back in place), or "... the original
// configuration is back, but the stack did not come up: <why>".
Result<> runRecoverRoot(Context& ctx, const RecoverRootOptions& options);

}  // namespace keepctl
