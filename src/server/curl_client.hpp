#pragma once
// The HTTP client on libcurl, which every request to a server goes through.

#include <chrono>
#include <memory>

#include "server/http.hpp"

namespace keepctl {

// The process-wide client on libcurl: one reused handle (connections are kept
// between calls), created on first use. Only http and https are fetched, also
// after a redirect, and the X-Vault-Token header never leaves its origin.
// Requests other than GET get a connection of their own, so libcurl never
// re-sends them, and a redirect answered to one fails the call, naming the
// method, the URL and the Location; a GET's 307/308 to another origin with a
// body or a token fails; a URL with "user:password@" fails before anything
// is sent. A batch (sendEach) runs its requests on threads of their own, each
// with a handle of its own, at most 64 at a time. Never fails: libcurl is
// loaded by the first request, whose send fails when it cannot be.
std::unique_ptr<HttpClient> makeCurlClient();
// The same with another bound for requests that name none (tests shorten it).
// Never fails.
std::unique_ptr<HttpClient> makeCurlClient(std::chrono::milliseconds defaultTimeout);

}  // namespace keepctl
