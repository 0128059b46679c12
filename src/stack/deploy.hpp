#pragma once
// `keepctl deploy`: plans, writes and starts a stack, then offers init.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "session/context.hpp"
#include "session/hand_off.hpp"
#include "util/unique_fd.hpp"
#include "workspace/config.hpp"
#include "workspace/stacks.hpp"

namespace keepctl {

struct DeployOptions {
  std::string name;
  bool nameGiven = false;  // --name given on the command line, even empty
  int port = 0;
  std::string siteURL;
  std::string dir;
  RootTokenStep configureOIDC;  // handed on to init
};

// Runs the deploy workflow; guidance ends (stack exists, container failed,
// time-out) succeed. Fails with the planning or provisioning error, or init's.
Result<> runDeploy(Context& ctx, const DeployOptions& options);

// The site URL offered for a new stack (name empty for the root instance).
std::string buildDefaultSiteURL(const Config& config, std::string_view name);

// The ports in decimal joined with ", ".
std::string formatPorts(const std::vector<int>& ports);

// The URL without one leading "https://", then without one leading "http://".
std::string extractSubdomainPattern(std::string_view url);

// ---- planning rules ------------------------------------------------------

// The first port offered; the search for free ports ends at kLastPort.
inline constexpr int kFirstSuggestedPort = 8951;

// Success when the (already lower-cased, trimmed, non-empty) stack name is safe
// in a folder path, a Compose file, HCL and Docker object names; fails with
// `invalid stack name "...": use letters, digits, '-', '_' and '.'`.
Result<> validateStackName(std::string_view name);

// Success when the site URL can sit inside a double-quoted HCL string; fails
// naming the offending character.
Result<> validateSiteURL(std::string_view url);

// Success for a --port value of 0 (choose one) or 1..65535; fails with
// "invalid port: <port>", as a typed answer would.
Result<> validatePortFlag(int port);

// The port typed at "Port [<suggested>]: ": a decimal integer in 1..65535
// with an optional sign. Fails with "invalid port: <answer>", the answer as
// typed.
Result<int> parsePortAnswer(std::string_view answer);

// ---- templates -----------------------------------------------------------

// The values filled into both stack templates.
struct deployConfig {
  int Port = 0;
  std::string SiteURL;
  std::string KeyID;
  std::string ContainerName;
  std::string NodeID;
  std::string NetworkName;
};

// The server configuration and Compose templates; placeholders are the
// deployConfig field names in braces, literal braces are doubled.
extern const std::string_view kServerConfigTemplate;
extern const std::string_view kComposeTemplate;

// The deployConfig of the stack called name (empty: root instance).
deployConfig makeDeployConfig(std::string_view name, int port, std::string_view siteURL, std::string_view keyID);

// The seal key id for today's local date: "YYYY-MM-DD-1".
std::string todayKeyID();

// The template filled in with cfg. Fails when the template does not parse.
Result<std::string> renderTemplate(std::string_view templateText, const deployConfig& cfg);

// Fills the template and creates or truncates path (0666 less the umask) with
// it. Fails with the parse error before the file is touched, else the write error.
Result<> writeTemplate(const std::string& path, std::string_view templateText, const deployConfig& cfg);

// ---- provisioning and start-up -------------------------------------------

// Where a planned stack goes.
struct StackPlan {
  std::string name;  // empty for the root instance
  std::string dir;   // absolute stack folder
  int port = 0;
  std::string siteURL;
};

// Success when the stack folder holds nothing the server's user could use to
// redirect deploy: data/ and secrets/ are real folders (or missing) and
// secrets/unseal.key a regular file with one link (or missing). Touches
// nothing. Fails with "unsafe stack folder: <path>: <what is there>", or
// "opening <path>: <cause>" when an entry cannot be looked at.
Result<> checkStackFolder(const std::string& dir);

// Gives the entry (opened with openEntryNoFollow) to user 100, group 1000,
// never following a link; when the direct change is refused it runs
// `sudo chown -h 100:1000 <path>` (no standard streams attached). Fails with
// sudo's start failure or exit status.
Result<> chownToOpenBao(Host& host, const UniqueFd& entry, const std::string& path);

// Writes the folders, the unseal key and both files, hands data and key to the
// server's user and runs `docker compose up -d`. Stops before writing when
// checkStackFolder fails, with its error. Fails with "creating <folder>:
// <cause>", "generating unseal key: <cause>", "writing unseal key: <cause>",
// "writing bao.hcl: <cause>", "writing docker-compose.yml: <cause>",
// "chowning <path>: <cause>" or "starting stack: <cause>".
// After a "chowning" failure the Compose file is gone again, so that a plain
// re-run completes the stack.
Result<> provisionStack(Context& ctx, const StackPlan& plan);

// How long each host check before provisioning may run.
inline constexpr std::chrono::milliseconds kHostCheckTimeout{15000};

// Success when the host can take the planned stack: `docker version` and
// `docker compose version` succeed, the network docker-shared exists, and
// plan.port is neither published by another of stacks nor listened on. Prints
// nothing. Fails with a message naming the failed check and the command or
// flag that fixes it; a failed command is quoted by the last line of its
// standard error (of its standard output when standard error is empty).
Result<> checkHost(Host& host, const StackPlan& plan, const std::vector<StackInfo>& stacks,
                   std::chrono::milliseconds timeout = kHostCheckTimeout);

// How long the start-up wait tries, and how long each probe may take.
struct WaitSettings {
  int attempts = 60;
  std::chrono::milliseconds pause{1000};
  std::chrono::milliseconds stateTimeout{5000};   // docker inspect
  std::chrono::milliseconds healthTimeout{5000};  // GET /v1/sys/health
};

enum class WaitOutcome { Ready, Failed, TimedOut };

// Polls the container state and /v1/sys/health of the planned stack, printing
// the dots and, for Failed and TimedOut, the guidance block. Never fails.
WaitOutcome waitForServer(Context& ctx, const StackPlan& plan, const WaitSettings& settings);

}  // namespace keepctl
