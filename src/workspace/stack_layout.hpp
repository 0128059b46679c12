#pragma once
// The names inside a stack folder, and the one name the stacks folder keeps
// beside its stacks, written here once: stack discovery, deploy, backup,
// restore, upgrade and remove all reach a folder's entries through these.
// A folder holds one server today; names of a server's own files stay
// relative to the folder so that a folder of several servers can give each
// its own place later.

#include <string_view>

namespace keepctl {

// The Compose file; its presence is what makes a folder a stack.
inline constexpr std::string_view kComposeFile = "docker-compose.yml";

// The server configuration folder and file, mounted into the container.
inline constexpr std::string_view kConfigFolder = "config";
inline constexpr std::string_view kServerConfigName = "bao.hcl";         // inside kConfigFolder
inline constexpr std::string_view kServerConfigFile = "config/bao.hcl";  // from the stack folder

// The stack's bao.hcl as it was before recover-root switched the
// unauthenticated root generation on; there only while that change is under
// way. Its name must not end in .hcl or .json: the server loads every such
// file in the configuration folder.
inline constexpr std::string_view kServerConfigOriginalName = "bao.hcl.before-recover-root";  // inside kConfigFolder
inline constexpr std::string_view kServerConfigOriginalFile = "config/bao.hcl.before-recover-root";

// The server's Raft data, owned by the server's user.
inline constexpr std::string_view kDataFolder = "data";

// The unseal key, owned by the server's user.
inline constexpr std::string_view kSecretsFolder = "secrets";
inline constexpr std::string_view kUnsealKeyName = "unseal.key";          // inside kSecretsFolder
inline constexpr std::string_view kUnsealKeyFile = "secrets/unseal.key";  // from the stack folder

// The audit log, owned by the server's user and owner-only: the server
// writes kAuditLogName into kAuditFolder.
inline constexpr std::string_view kAuditFolder = "audit";
inline constexpr std::string_view kAuditLogName = "audit.log";        // inside kAuditFolder
inline constexpr std::string_view kAuditLogFile = "audit/audit.log";  // from the stack folder

// The stack's own record (workspace/stack_meta.hpp).
inline constexpr std::string_view kStackMetaFile = "stack.yaml";

// The Raft snapshot an upgrade takes before it changes the image:
// before-upgrade-<old release>.snap.
inline constexpr std::string_view kUpgradeSnapshotPrefix = "before-upgrade-";
inline constexpr std::string_view kUpgradeSnapshotSuffix = ".snap";

// In the stacks folder: where remove moves a stack, out of discovery's way.
inline constexpr std::string_view kRemovedFolder = ".removed";

}  // namespace keepctl
