/*
 * Opens folders and their entries as descriptors and does checks and changes through them.
 * openFolder gives the folder descriptor, openEntryNoFollow looks a name up in it and checks what
 * it finds, and changeOwner acts on the resulting descriptor, so a rename in between does not
 * redirect it. createPrivateFileAt also works relative to a folder descriptor.
 */
#include "util/pinned_entry.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace keepctl {

namespace {

// What kind of file a mode names, for messages.
std::string_view describeMode(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  return "a device";
}

}  // namespace

Result<UniqueFd> openFolder(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(systemError(errno));
  return fd;
}

Result<UniqueFd> openEntryNoFollow(int dir, const std::string& name, EntryKind kind) {
  // O_PATH with O_NOFOLLOW opens a link itself instead of failing, so what is
  // there is named below; it also needs no read permission on the entry.
  UniqueFd fd(::openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::unexpected(systemError(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(systemError(errno));
  if (kind == EntryKind::Folder) {
    if (!S_ISDIR(st.st_mode)) return failf("not a real folder: it is {}", describeMode(st.st_mode));
    return fd;
  }
  if (!S_ISREG(st.st_mode)) return failf("not a regular file: it is {}", describeMode(st.st_mode));
  if (st.st_nlink != 1) return failf("has {} hard links, not one", st.st_nlink);
  return fd;
}

Result<> changeOwner(const UniqueFd& entry, uid_t uid, gid_t gid) {
  int rc;
  do {
    // The empty name with AT_EMPTY_PATH aims the call at the descriptor itself; plain fchown
    // refuses an O_PATH descriptor.
    rc = ::fchownat(entry.get(), "", uid, gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::unexpected(systemError(errno));
  return {};
}

Result<> createPrivateFileAt(int dir, const std::string& name, std::string_view content) {
  UniqueFd fd(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected(systemError(errno));
  Result<> result;
  // The umask can take bits off the mode given to openat (0277 would leave 0400); fchmod sets 0600
  // exactly.
  if (::fchmod(fd.get(), 0600) != 0) result = std::unexpected(systemError(errno));
  if (result) result = writeAllChecked(fd.get(), content);
  // Closing can report a late write error, which is kept only when nothing failed before it.
  if (auto closed = fd.close(); !closed && result) result = closed;
  // A failed open has returned earlier, so a name that was already taken is not unlinked here.
  if (!result) ::unlinkat(dir, name.c_str(), 0);
  return result;
}

}  // namespace keepctl
