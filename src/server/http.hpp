#pragma once
// HTTP transport. Buffers are wiped when released, since requests carry tokens
// and responses carry credentials.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.hpp"
#include "util/secret.hpp"

namespace keepctl {

// Header name and value; values are secrets, since one may be a token.
using Headers = std::vector<std::pair<std::string, Secret>>;

struct HttpRequest {
  std::string method;
  std::string url;
  Headers headers;
  Secret body;
  // The total time the request may take, redirects included. 0: the client's
  // default bound (30 s). Probes set a few seconds so a silent server cannot
  // hang them.
  std::chrono::milliseconds timeout{0};
};

struct HttpResponse {
  long status = 0;
  Secret body;

  HttpResponse() = default;
  HttpResponse(long code, std::string_view text) : status(code), body(text) {}
};

// Largest response body accepted; a larger one fails the call.
inline constexpr std::size_t kMaxResponseBytes = 16 * 1024 * 1024;

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // The response, whatever its status; fails only when no response arrives
  // (refused, unknown host, TLS failure, time-out, over-large body).
  virtual Result<HttpResponse> send(const HttpRequest& request) = 0;
};

// The process-wide client on libcurl: one reused handle (connections are kept
// between calls), created on first use. Only http and https are fetched, also
// after a redirect, and the X-Vault-Token header never leaves its origin.
// Requests other than GET get a connection of their own, so libcurl never
// re-sends them, and a redirect answered to one fails the call, naming the
// method, the URL and the Location; a GET's 307/308 to another origin with a
// body or a token fails; a URL with "user:password@" fails before anything
// is sent.
std::unique_ptr<HttpClient> makeCurlClient();
// The same with another bound for requests that name none (tests shorten it).
std::unique_ptr<HttpClient> makeCurlClient(std::chrono::milliseconds defaultTimeout);

}  // namespace keepctl
