#pragma once
// HTTP transport. Buffers are wiped when released, since requests carry tokens
// and responses carry credentials.

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "util/error.hpp"
#include "util/secret.hpp"

namespace keepctl {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;
  std::string url;
  Headers headers;
  std::string body;
  // 0: no time-out. Probes set a few seconds so a silent server cannot hang them.
  std::chrono::milliseconds timeout{0};

  HttpRequest() = default;
  HttpRequest(const HttpRequest&) = default;
  HttpRequest(HttpRequest&&) = default;
  HttpRequest& operator=(const HttpRequest&) = default;
  HttpRequest& operator=(HttpRequest&&) = default;
  ~HttpRequest() {
    wipeString(body);
    for (auto& [name, value] : headers) wipeString(value);
  }
};

struct HttpResponse {
  long status = 0;
  std::string body;

  HttpResponse() = default;
  HttpResponse(long code, std::string text) : status(code), body(std::move(text)) {}
  HttpResponse(const HttpResponse&) = default;
  HttpResponse(HttpResponse&&) = default;
  HttpResponse& operator=(const HttpResponse&) = default;
  HttpResponse& operator=(HttpResponse&&) = default;
  ~HttpResponse() { wipeString(body); }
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
std::unique_ptr<HttpClient> makeCurlClient();

}  // namespace keepctl
