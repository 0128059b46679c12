#pragma once
// Laying out a planned stack on disk and starting it under Docker Compose.

#include <string>

#include "session/context.hpp"
#include "stackdir/plan.hpp"
#include "util/error.hpp"
#include "util/unique_fd.hpp"

namespace keepctl {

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

// Makes config/ (0755) and config/bao.hcl (0644) of the stack folder dir
// readable by the server's user, whatever the umask; the owner stays as it
// is. Fails with "unsafe stack folder: ...", "opening <path>: <cause>" or
// "setting the mode of <path>: <cause>".
Result<> openConfigToServer(const std::string& dir);

// Writes the folders, the unseal key and both files, hands data and key to the
// server's user, makes the configuration readable by it and runs `docker compose up -d`. Stops before writing when
// checkStackFolder fails, with its error. Fails with "creating <folder>:
// <cause>", "generating unseal key: <cause>", "writing unseal key: <cause>",
// "writing bao.hcl: <cause>", "writing docker-compose.yml: <cause>",
// "chowning <path>: <cause>" or "starting stack: <cause>".
// After a "chowning" failure the Compose file is gone again, so that a plain
// re-run completes the stack.
Result<> provisionStack(Context& ctx, const StackPlan& plan);

}  // namespace keepctl
