#pragma once
// HTTP transport: requests, responses and the client interface (the client on
// libcurl is made in server/curl_client.hpp). Buffers are wiped when released,
// since requests carry tokens and responses carry credentials.

#include <chrono>
#include <cstddef>
#include <functional>
#include <span>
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
  // The largest response body taken; 0: kMaxResponseBytes. Only a download
  // (a Raft snapshot) sets more.
  std::size_t maxResponseBytes = 0;
  // Called as the body arrives with the bytes so far and the announced total
  // (0 when none was announced); may be empty.
  std::function<void(std::size_t received, std::size_t total)> onProgress;
};

struct HttpResponse {
  long status = 0;
  Secret body;

  HttpResponse() = default;
  HttpResponse(long code, std::string_view text) : status(code), body(text) {}
};

// Largest response body accepted unless the request says otherwise; a larger
// one fails the call.
inline constexpr std::size_t kMaxResponseBytes = 16 * 1024 * 1024;

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // The response, whatever its status; fails only when no response arrives
  // (refused, unknown host, TLS failure, time-out, over-large body).
  virtual Result<HttpResponse> send(const HttpRequest& request) = 0;

  // The answers to requests sent at once, in their order, each as send would
  // give it: a batch takes about as long as its slowest request. This
  // default sends them one after another.
  virtual std::vector<Result<HttpResponse>> sendEach(std::span<const HttpRequest> requests) {
    std::vector<Result<HttpResponse>> responses;
    responses.reserve(requests.size());
    for (const HttpRequest& request : requests) responses.push_back(send(request));
    return responses;
  }
};

}  // namespace keepctl
