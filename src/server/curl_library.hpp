#pragma once
// libcurl is opened on the first request, not at start-up: it drags in a tree
// of some thirty shared libraries (TLS, Kerberos, LDAP, SSH, ...) that commands
// which never talk to a server should not pay for. The binary does not link
// libcurl; the curl_* functions the client calls are small forwarders that
// resolve their target in the library opened here.

#include "util/error.hpp"

namespace keepctl {

// The soname opened on first use (Debian's runtime package libcurl4).
inline constexpr const char* kCurlLibrary = "libcurl.so.4";

// Nothing once libcurl is open (the first call opens it, later calls reuse
// it); fails with "cannot load libcurl: <reason>" when the library or one of
// its functions cannot be found, then and on every later call.
Result<> loadCurl();

// Nothing when the library `soname` opens and has every function the client
// uses; fails with "cannot load libcurl: <reason>" otherwise. A probe: the
// library is closed again and the process-wide one is left alone.
Result<> probeCurlLibrary(const char* soname);

}  // namespace keepctl
