/*
 * Turns errno numbers into Error values whose kind callers can test, with the system's text as the
 * message.
 */
#include "util/error.hpp"

#include <cerrno>
#include <cstring>

namespace keepctl {

ErrorKind kindOfErrno(int code) {
  switch (code) {
    case ENOENT: return ErrorKind::NotFound;
    case EFBIG: return ErrorKind::TooLarge;
    case EEXIST: return ErrorKind::AlreadyExists;
    case EISDIR: return ErrorKind::IsDirectory;
    case EACCES:
    case EPERM: return ErrorKind::PermissionDenied;
    // ELOOP, for one, becomes Other here; systemError still keeps its number for code().
    default: return ErrorKind::Other;
  }
}

Error systemError(int code) { return Error(std::strerror(code), kindOfErrno(code), code); }

}  // namespace keepctl
