#pragma once
// Laying out a planned stack on disk and starting it under Docker Compose.

#include <sys/types.h>
#include <functional>
#include <string>
#include <string_view>

#include "session/context.hpp"
#include "stackdir/plan.hpp"
#include "util/error.hpp"
#include "util/unique_fd.hpp"

namespace keepctl {

// The server runs as this user and group inside the container.
inline constexpr uid_t kOpenBaoUser = 100;
inline constexpr gid_t kOpenBaoGroup = 1000;

// Success when the stack folder holds nothing the server's user could use to
// redirect deploy: data/, secrets/ and audit/ are real folders (or missing) and
// secrets/unseal.key a regular file with one link (or missing). Touches
// nothing. Fails with "unsafe stack folder: <path>: <what is there>", or
// "opening <path>: <cause>" when an entry cannot be looked at.
Result<> checkStackFolder(const std::string& dir);

// Gives the entry (opened with openEntryNoFollow) to user 100, group 1000,
// never following a link; when the direct change is refused it runs
// `sudo chown -h 100:1000 <path>` (no standard streams attached). Fails with
// sudo's start failure or exit status.
Result<> chownToOpenBao(Host& host, const UniqueFd& entry, const std::string& path);

// Makes config/ (0755) and config/bao.hcl (0644) of the stack folder dir
// readable by the server's user, whatever the umask; the owner stays as it
// is. Fails with "unsafe stack folder: ...", "opening <path>: <cause>" or
// "setting the mode of <path>: <cause>".
Result<> openConfigToServer(const std::string& dir);

// Makes the stack folder dir's audit folder (0700) unless it is there, gives
// it mode 0700 and hands it to the server's user (chownToOpenBao), never
// following a link. Fails with "creating <path>: <cause>", "unsafe stack
// folder: ...", "opening <path>: <cause>", "setting the mode of <path>:
// <cause>" or "chowning <path>: <cause>".
Result<> provisionAuditFolder(Host& host, const std::string& dir);

// What sets one laying-out of a stack folder apart (deploy's, restore's): where
// the unseal key and the files come from, the lines it prints, and what it
// says when it stops half-way.
struct ProvisionSteps {
  std::string_view foldersMade;  // printed once the folders exist; empty: nothing
  // The unseal key file, given the secrets folder (pinned) and the key's path:
  // an entry opened with openEntryNoFollow.
  std::function<Result<UniqueFd>(const UniqueFd& secrets, const std::string& keyPath)> unsealKey;
  // Writes the stack's files, given the configuration folder's path.
  std::function<Result<>(const std::string& configDir)> writeFiles;
  std::string_view settingOwners;       // printed before the owners are set
  std::string_view starting;            // printed before `docker compose up -d`
  std::function<void()> notHandedOver;  // after the owners or modes could not be set; may be empty
  std::function<void()> notStarted;     // after Compose could not start the stack; may be empty
};

// Lays out the stack folder plan.dir and starts it: checkStackFolder, the
// config/, data/ and secrets/ folders (0755) and audit/ (0700),
// steps.unsealKey, then steps.writeFiles, hands data/, secrets/, the key and
// audit/ (given 0700 first) to the server's user
// (chownToOpenBao), makes the configuration readable by it
// (openConfigToServer) and runs `docker compose up -d`. Fails with
// checkStackFolder's error, "creating <folder>: <cause>", "opening <dir>:
// <cause>", "unsafe stack folder: ...", the steps' errors, "setting the mode
// of <path>: <cause>", "chowning <path>: <cause>", openConfigToServer's or
// "starting stack: <cause>".
Result<> provisionFolder(Context& ctx, const StackPlan& plan, const ProvisionSteps& steps);

// Deploy's laying-out (provisionFolder): a new unseal key unless one is
// there, both files from the templates, the steps numbered [1/6] to [6/6].
// Stops before writing when checkStackFolder fails, with its error. Fails
// with "creating <folder>: <cause>", "generating unseal key: <cause>",
// "writing unseal key: <cause>", "writing bao.hcl: <cause>", "writing
// docker-compose.yml: <cause>", "chowning <path>: <cause>" or "starting
// stack: <cause>".
// After a "chowning" failure the Compose file is gone again, so that a plain
// re-run completes the stack.
Result<> provisionStack(Context& ctx, const StackPlan& plan);

}  // namespace keepctl
