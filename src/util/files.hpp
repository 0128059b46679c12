#pragma once
// Whole-file reads and writes, folder creation and path helpers.

#include <string>
#include <string_view>
#include <sys/types.h>

#include "util/error.hpp"
#include "util/secret.hpp"
#include "util/unique_fd.hpp"

namespace keepctl {

// The whole content of the file; fails with the system's message (ErrorKind::NotFound for a missing file).
Result<std::string> readFile(const std::string& path);

// The whole content of the regular file at path when it holds at most maxBytes.
// Never blocks on a pipe or device. Fails with the system's message (ENOENT for
// a missing file, EISDIR for a folder), "not a regular file", or EFBIG when the
// file is larger (ErrorKind::TooLarge).
Result<std::string> readFileLimited(const std::string& path, std::size_t maxBytes);

// The whole content of a file that holds secrets, read straight into wiping
// memory; FIFOs (e.g. process substitution) are fine. Fails with "open <path>: <cause>"
// or "read <path>: <cause>", the latter with EFBIG past maxBytes (ErrorKind::TooLarge).
Result<Secret> readSecretFile(const std::string& path, std::size_t maxBytes);

// The content of an owner-only file (a regular file, never reached through a
// final symbolic link), read into wiping memory. Fails with the system's
// message, "not a regular file", or EFBIG past maxBytes.
Result<Secret> readPrivateFile(const std::string& path, std::size_t maxBytes);

enum class IfExists { Replace, Fail };

// Writes content to an owner-only file (0600 even when it existed with wider
// permissions), never through a final symbolic link. With IfExists::Fail an
// existing file is an error (EEXIST), and a failed write removes the new file.
// Fails with the system's message or "not a regular file".
Result<> writePrivateFile(const std::string& path, std::string_view content, IfExists ifExists);

// Writes the file whole through a temporary file in the same folder and a
// rename, so a crash never leaves it half-written. A new file gets newFileMode
// (less the umask); an existing file keeps its mode (and its owner when we may
// set it). A symbolic link at path is followed: its target is replaced, the
// link stays. Fails with the system's message.
Result<> writeFileAtomic(const std::string& path, std::string_view content, mode_t newFileMode);

// Creates or truncates the file with mode (less the umask) and writes content; fails with the system's message.
Result<> writeFile(const std::string& path, std::string_view content, mode_t mode);

// Creates the folder and its missing parents with mode (less the umask); existing folders are fine.
Result<> makeDirs(const std::string& path, mode_t mode);

// True when a file system entry exists at path (following links).
bool pathExists(const std::string& path);

// True when path is a directory, not following a final symbolic link.
bool isRealDirectory(const std::string& path);

// ---- working inside a folder someone else may write to --------------------
// A folder handed to another user can hold links planted there. These helpers
// pin each entry by a descriptor opened without following a link, so a check
// and the change after it act on the same file.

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

// The two paths joined with one slash and cleaned (see cleanPath).
std::string joinPath(std::string_view a, std::string_view b);

// The path in lexical shortest form: repeated slashes folded, "." removed,
// ".." resolved against its parent, no trailing slash; "" becomes ".".
std::string cleanPath(std::string_view path);

// The user's home folder from $HOME; empty when it is not set.
std::string homeDir();

// The per-user configuration base: $XDG_CONFIG_HOME when set and not empty,
// else $HOME/.config (".config" when the home folder is unknown).
std::string configBaseDir();

// The current working folder: $PWD when it is absolute and names the same
// folder (so a path through a symbolic link stays as the shell shows it),
// otherwise the system's answer; fails with the system's message.
Result<std::string> currentDir();

// The path made absolute against the working folder and cleaned.
Result<std::string> absolutePath(std::string_view path);

}  // namespace keepctl
