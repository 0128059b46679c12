#pragma once
// `keepctl deploy`: plans, writes and starts a stack, then offers init. Its
// steps, in order: stackdir/rules (planning), deploy_preflight (host
// checks), workspace/stack_templates and stackdir/provision (the files, then
// start-up) and stackdir/wait.

#include <string>

#include "session/context.hpp"
#include "session/hand_off.hpp"
#include "util/error.hpp"

namespace keepctl {

struct DeployOptions {
  std::string name;
  bool nameGiven = false;  // --name given on the command line, even empty
  int port = 0;
  std::string siteURL;
  std::string dir;
  std::string version;               // --version X.Y.Z; not given: the release keepctl deploys (kOpenBaoImage)
  bool versionGiven = false;         // --version given, even empty (then refused as no release)
  RootTokenStep configureOIDC;       // handed on to init
  bool credentialsToStdout = false;  // --credentials-to-stdout, handed on to init
};

// Runs the deploy workflow; guidance ends where the stack already exists
// succeed. Fails with checkSupportedRelease's error for --version (before
// anything is written), the planning or provisioning error, "container <name>
// stopped before OpenBao answered", "OpenBao did not answer in time; the stack
// may still be starting" (each after its guidance), or init's.
Result<> runDeploy(Context& ctx, const DeployOptions& options);

}  // namespace keepctl
