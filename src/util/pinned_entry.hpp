#pragma once
// Working inside a folder someone else may write to. A folder handed to
// another user can hold links planted there. These helpers pin each entry by
// a descriptor opened without following a link, so a check and the change
// after it act on the same file.

#include <sys/types.h>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/unique_fd.hpp"

namespace keepctl {

// A descriptor of the folder at path (O_PATH, a final link followed), to look
// entries up in. Fails with the system's message (ErrorKind::NotFound when missing).
Result<UniqueFd> openFolder(const std::string& path);

enum class EntryKind { Folder, RegularFile };

// A descriptor (O_PATH) of the entry name in the folder dir, never reached
// through a link: a real folder, or a regular file with a single link (a hard
// link may be a file elsewhere). Fails with the system's message
// (ErrorKind::NotFound when missing), or "not a real folder: it is a symbolic
// link", "not a regular file: ...", "has N hard links, not one".
Result<UniqueFd> openEntryNoFollow(int dir, const std::string& name, EntryKind kind);

// Gives the entry held by entry (from openEntryNoFollow) to uid:gid without
// following anything. Fails with the system's message.
Result<> changeOwner(const UniqueFd& entry, uid_t uid, gid_t gid);

// Creates name in the folder dir exclusively, owner-only (0600), never through
// a link, and writes content; a failed write removes the new file. Fails with
// the system's message (EEXIST when the name is taken, by a link too).
Result<> createPrivateFileAt(int dir, const std::string& name, std::string_view content);

}  // namespace keepctl
