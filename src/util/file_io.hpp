#pragma once
// Whole-file reads and writes, and folder creation.

#include <sys/types.h>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/secret.hpp"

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

}  // namespace keepctl
