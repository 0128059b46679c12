#include "server/curl_client.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <curl/curl.h>

#include "server/api.hpp"
#include "server/curl_library.hpp"
#include "server/url_origin.hpp"
#include "util/server_addr.hpp"
#include "util/strings.hpp"

namespace keepctl {
namespace {

using Clock = std::chrono::steady_clock;

// Enough for any real chain of moves; a redirect loop ends here with an error.
constexpr int kMaxRedirects = 10;

// Requests of one batch in flight at once: each holds a thread and a socket.
constexpr std::size_t kMaxParallelRequests = 64;

// Headers that carry credentials and so stay on the origin they were meant for.
bool isCredentialHeader(std::string_view name) {
  std::string lower = toLower(name);
  return lower == "x-vault-token" || lower == "authorization" || lower == "cookie";
}

bool hasCredentialHeader(const Headers& headers) {
  for (const auto& [key, value] : headers) {
    if (isCredentialHeader(key)) return true;
  }
  return false;
}

// "scheme://host:port", as errors name an origin.
std::string originText(const UrlOrigin& origin) { return origin.scheme + "://" + origin.host + ":" + origin.port; }

bool hasHeader(const Headers& headers, std::string_view name) {
  std::string wanted = toLower(name);
  for (const auto& [key, value] : headers) {
    if (toLower(key) == wanted) return true;
  }
  return false;
}

// Header names are HTTP tokens; values must not smuggle in extra lines.
bool isTokenChar(char c) {
  if (std::isalnum(static_cast<unsigned char>(c)) != 0) return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

bool isToken(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!isTokenChar(c)) return false;
  }
  return true;
}

Result<> checkHeaders(const Headers& headers) {
  for (const auto& [name, value] : headers) {
    if (!isToken(name)) return failf("invalid header field name {}", quoteText(name));
    // The value is not quoted back: it may be a token.
    if (value.view().find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
      return failf("invalid header field value for {}", quoteText(name));
    }
  }
  return {};
}

// A curl header list whose strings are zeroed before they are freed, since
// one of them may carry a token.
class HeaderList {
 public:
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() {
    for (curl_slist* item = list_; item != nullptr; item = item->next) {
      if (item->data != nullptr) wipeMemory(item->data, std::strlen(item->data));
    }
    curl_slist_free_all(list_);
  }
  // Adds the line name + separator + value; it is put together in wiping
  // memory, and curl keeps its own copy, wiped by the destructor above.
  bool add(std::string_view name, std::string_view separator, std::string_view value = {}) {
    Secret line;
    line.reserve(name.size() + separator.size() + value.size());
    line.append(name);
    line.append(separator);
    line.append(value);
    curl_slist* next = curl_slist_append(list_, line.c_str());
    if (next == nullptr) return false;
    list_ = next;
    return true;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

// One hop of a request chain: what is sent to one URL.
struct Hop {
  std::string method;
  std::string url;
  bool withBody = false;
  bool withCredentials = true;
};

// The response body as it arrives, in wiping memory and with an upper bound.
struct Sink {
  CURL* handle = nullptr;
  Secret data;
  std::size_t limit = kMaxResponseBytes;
  std::size_t announced = 0;
  const std::function<void(std::size_t, std::size_t)>* onProgress = nullptr;
  bool overflow = false;
  bool started = false;
};

size_t collect(char* chunk, size_t size, size_t count, void* target) {
  auto* sink = static_cast<Sink*>(target);
  size_t bytes = size * count;
  if (!sink->started) {
    // One allocation when the length is announced, instead of many regrowths.
    sink->started = true;
    curl_off_t length = -1;
    curl_easy_getinfo(sink->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length > 0 && static_cast<std::size_t>(length) <= sink->limit) {
      sink->announced = static_cast<std::size_t>(length);
      sink->data.reserve(sink->announced);
    }
  }
  if (sink->data.size() + bytes > sink->limit) {
    sink->overflow = true;
    return 0;  // makes curl stop with a write error
  }
  sink->data.append(chunk, bytes);
  if (sink->onProgress != nullptr && *sink->onProgress) (*sink->onProgress)(sink->data.size(), sink->announced);
  return bytes;
}

std::size_t limitOf(const HttpRequest& request) {
  return request.maxResponseBytes > 0 ? request.maxResponseBytes : kMaxResponseBytes;
}

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

class CurlClient final : public HttpClient {
 public:
  // Global: this client initializes libcurl itself. Worker: a client of one
  // thread of a batch, started after the batch's owner initialized libcurl
  // (global initialization must not run on two threads at once).
  enum class Role { Global, Worker };

  explicit CurlClient(std::chrono::milliseconds defaultTimeout, Role role = Role::Global)
      : defaultTimeout_(defaultTimeout), role_(role) {}
  CurlClient(const CurlClient&) = delete;
  CurlClient& operator=(const CurlClient&) = delete;
  ~CurlClient() override {
    if (handle_ != nullptr) {
      curl_easy_cleanup(handle_);
      if (role_ == Role::Global) curl_global_cleanup();
    }
  }

  std::vector<Result<HttpResponse>> sendEach(std::span<const HttpRequest> requests) override {
    if (requests.size() < 2) return HttpClient::sendEach(requests);
    std::vector<Result<HttpResponse>> responses(requests.size());
    if (auto ready = start(); !ready) {
      std::ranges::fill(responses, Result<HttpResponse>(std::unexpected(ready.error())));
      return responses;
    }
    // Each thread takes the next request not yet taken, with a handle of its
    // own (a handle serves one thread); this one takes part too, so the batch
    // completes even when no thread can be started.
    std::atomic<std::size_t> next{0};
    auto work = [&] {
      CurlClient worker(defaultTimeout_, Role::Worker);
      for (std::size_t i = next++; i < requests.size(); i = next++) responses[i] = worker.send(requests[i]);
    };
    {
      std::vector<std::jthread> helpers;
      const std::size_t count = std::min(requests.size(), kMaxParallelRequests) - 1;
      helpers.reserve(count);
      try {
        for (std::size_t i = 0; i < count; ++i) helpers.emplace_back(work);
      } catch (const std::system_error&) {
        // Fewer threads only make the batch slower.
      }
      work();
    }
    return responses;
  }

  Result<HttpResponse> send(const HttpRequest& request) override {
    if (!isToken(request.method)) return failf("invalid method {}", quoteText(request.method));
    TRY(checkHeaders(request.headers));
    // curl would send user information as a login; refused here, before the
    // URL can reach any message.
    TRY(checkServerAddr(request.url));
    auto origin = TRY(parseOrigin(request.url));
    TRY(start());

    // A request that names no bound still gets one: a server that trickles
    // its answer must not hold the command.
    const auto bound = request.timeout.count() > 0 ? request.timeout : defaultTimeout_;
    const bool bounded = bound.count() > 0;
    const auto deadline = Clock::now() + bound;
    const bool carriesCredentials = hasCredentialHeader(request.headers);
    Hop hop{request.method, request.url, !request.body.empty(), true};
    for (int redirects = 0;; ++redirects) {
      auto here = TRY(parseOrigin(hop.url));
      if (!isFetchableScheme(here.scheme)) {
        return failf("{} {}: unsupported protocol scheme {}", hop.method, hop.url, quoteText(here.scheme));
      }
      hop.withCredentials = here == origin;

      long timeoutMs = 0;
      if (bounded) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return failf("{} {}: {}", hop.method, hop.url, curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));
        timeoutMs = static_cast<long>(left);
      }

      Sink sink;
      sink.handle = handle_;
      sink.limit = limitOf(request);
      sink.onProgress = &request.onProgress;
      HeaderList headers;
      TRY(configure(request, hop, here, headers, sink, timeoutMs));
      CURLcode code = curl_easy_perform(handle_);
      if (sink.overflow || code == CURLE_FILESIZE_EXCEEDED) {
        return failf("{} {}: response body larger than {} bytes", hop.method, hop.url, limitOf(request));
      }
      if (code != CURLE_OK) return failf("{} {}: {}", hop.method, hop.url, curl_easy_strerror(code));

      long status = 0;
      curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
      char* location = nullptr;
      curl_easy_getinfo(handle_, CURLINFO_REDIRECT_URL, &location);
      if (!isRedirect(status) || location == nullptr) {
        HttpResponse response;
        response.status = status;
        response.body = std::move(sink.data);  // handed over, never copied
        return response;
      }
      if (redirects == kMaxRedirects)
        return failf("{} {}: stopped after {} redirects", hop.method, hop.url, kMaxRedirects);
      std::string target(location);
      if (auto checked = checkServerAddr(target); !checked) {
        return failf("{} {}: redirect refused: {}", hop.method, hop.url, checked.error().message());
      }
      // A write is never sent on to where a redirect points: repeated as a
      // GET (what 301/302/303 ask of other methods) the write would be
      // dropped and a read's answer taken for its own; repeated as it was
      // (307/308) it would land on a server nobody chose.
      if (hop.method != "GET") {
        return failf("{} {}: the server redirected to {}; not following a redirect for a request other than GET",
                     hop.method, hop.url, quoteText(target));
      }
      auto next = parseOrigin(target);
      if (!next) {
        return failf("{} {}: redirect to {}: {}", hop.method, hop.url, quoteText(target), next.error().message());
      }
      if (!isFetchableScheme(next->scheme)) {
        return failf("{} {}: redirect to {} refused: only http and https are followed", hop.method, hop.url,
                     quoteText(target));
      }
      // A 307/308 repeats the request as it was; to another origin that would
      // hand it the body (secret values in a KV write) or the request's token.
      const bool repeats = status == 307 || status == 308;
      if (repeats && *next != origin && (hop.withBody || carriesCredentials)) {
        return failf("{} {}: redirect from {} to another origin {} refused: the request carries a body or a token",
                     hop.method, hop.url, originText(here), originText(*next));
      }
      // 301/302/303 go on without a body; 307/308 repeat the GET as it was.
      if (status == 301 || status == 302 || status == 303) hop.withBody = false;
      hop.url = std::move(target);
    }
  }

 private:
  Result<> start() {
    if (handle_ != nullptr) return {};
    TRY(loadCurl());
    const bool global = role_ == Role::Global;
    if (global && curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return fail("initializing libcurl failed");
    handle_ = curl_easy_init();
    if (handle_ == nullptr) {
      if (global) curl_global_cleanup();
      return fail("initializing libcurl failed");
    }
    return {};
  }

  // Sets every option of one hop. The handle is reset first, which keeps its
  // open connections for reuse.
  Result<> configure(const HttpRequest& request, const Hop& hop, const UrlOrigin& where, HeaderList& headers,
                     Sink& sink, long timeoutMs) {
    CURL* h = handle_;
    curl_easy_reset(h);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_URL, hop.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);  // followed by hand, see send()
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeoutMs);
    // libcurl silently sends a request again when a reused connection turns out
    // to be dropped; a request that changes the server must not go twice, so
    // it gets a connection of its own, closed afterwards.
    if (hop.method != "GET") {
      curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
      curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    // An announced length over the limit fails before the body is read.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limitOf(request)));
    // Proxies from the environment apply as libcurl reads them, except to the
    // local host: a stack on localhost must not be sent through a proxy.
    if (isLoopbackHost(where.host)) curl_easy_setopt(h, CURLOPT_NOPROXY, "*");

    const bool upload = hop.withBody || hop.method == "POST" || hop.method == "PUT" || hop.method == "PATCH";
    if (hop.method == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (upload) {
      std::string_view body = hop.withBody ? request.body.view() : std::string_view();
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data() != nullptr ? body.data() : "");
      if (hop.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    } else {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
      if (hop.method != "GET") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    }

    // The caller's headers as given; curl's own additions (Expect, Accept and
    // the form content type of a POST) are switched off.
    for (const auto& [name, value] : request.headers) {
      if (!hop.withCredentials && isCredentialHeader(name)) continue;
      // "Name;" is curl's way of sending a header with an empty value.
      const bool added = value.empty() ? headers.add(name, ";") : headers.add(name, ": ", value.view());
      if (!added) return fail("out of memory");
    }
    for (std::string_view name : {"Expect", "Accept", "Content-Type"}) {
      if (hasHeader(request.headers, name)) continue;
      if (!headers.add(name, ":")) return fail("out of memory");
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    return {};
  }

  CURL* handle_ = nullptr;
  std::chrono::milliseconds defaultTimeout_;
  Role role_;
};

}  // namespace

std::unique_ptr<HttpClient> makeCurlClient() { return makeCurlClient(kDefaultRequestTimeout); }

std::unique_ptr<HttpClient> makeCurlClient(std::chrono::milliseconds defaultTimeout) {
  return std::make_unique<CurlClient>(defaultTimeout);
}

}  // namespace keepctl
