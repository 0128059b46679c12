#pragma once
// Fixtures for tests of server access and what is built on it: a private
// configuration folder, a scripted HTTP client and a Raft snapshot as a server
// streams it.

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/http.hpp"
#include "test_support.hpp"

namespace keepctl::testing {

// The address of the one scripted server most tests talk to.
inline constexpr const char* kServerAddr = "http://127.0.0.1:8200";

// A fresh folder used as $XDG_CONFIG_HOME (and $HOME), removed afterwards.
class ConfigHome {
 public:
  const std::string& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  EnvGuard xdg_{"XDG_CONFIG_HOME", dir_.path()};
  EnvGuard home_{"HOME", dir_.path()};
};

// An HttpClient that answers from a script and records every request.
// Replies queued with answer(status, body) / failNext(message) are used first,
// in order; after that a request gets the reply scripted for its route,
// "METHOD url". Anything else fails as unreachable.
class ScriptedHttp : public HttpClient {
 public:
  struct Sent : HttpRequest {
    // The value of the header with exactly this name, if sent.
    std::optional<std::string> header(std::string_view name) const {
      for (const auto& [key, value] : headers) {
        if (key == name) return std::string(value.view());
      }
      return std::nullopt;
    }
    std::optional<std::string> token() const { return header("X-Vault-Token"); }
  };

  // Queues a reply for the next request, whatever it is.
  void answer(long status, std::string body) { queue_.emplace_back(HttpResponse(status, std::move(body))); }
  // Queues a transport failure for the next request.
  void failNext(std::string message) { queue_.emplace_back(std::unexpected(Error(std::move(message)))); }

  // Answers every request to route ("METHOD url") this way.
  void answer(const std::string& route, long status, std::string body) {
    routes_.insert_or_assign(route, HttpResponse(status, std::move(body)));
  }
  // Makes route unreachable (also the default for an unscripted route).
  void refuse(const std::string& route) { routes_.insert_or_assign(route, std::nullopt); }

  Result<HttpResponse> send(const HttpRequest& request) override {
    sent.push_back(Sent{request});
    if (!queue_.empty()) {
      auto next = std::move(queue_.front());
      queue_.pop_front();
      return next;
    }
    auto it = routes_.find(request.method + " " + request.url);
    if (it == routes_.end() || !it->second) return fail(unreachable);
    return *it->second;
  }

  // A batch is answered request by request, as send answers; its size is
  // recorded, so a test can tell one batch from a request at a time.
  std::vector<Result<HttpResponse>> sendEach(std::span<const HttpRequest> requests) override {
    batches.push_back(requests.size());
    return HttpClient::sendEach(requests);
  }

  // The recorded requests to url.
  std::vector<Sent> to(const std::string& url) const {
    std::vector<Sent> found;
    for (const Sent& seen : sent) {
      if (seen.url == url) found.push_back(seen);
    }
    return found;
  }

  std::vector<Sent> sent;
  std::vector<std::size_t> batches;  // the size of each sendEach batch
  // The transport error for a refused or unscripted route.
  std::string unreachable = "Couldn't connect to server";

 private:
  std::deque<Result<HttpResponse>> queue_;
  std::map<std::string, std::optional<HttpResponse>> routes_;  // nullopt: refused
};

// One ustar entry: header (with its checksum) and data padded to 512 bytes.
inline std::string tarEntry(const std::string& name, const std::string& data) {
  std::string header(512, '\0');
  header.replace(0, name.size(), name);
  header.replace(100, 7, "0000600");
  header.replace(108, 7, "0000000");
  header.replace(116, 7, "0000000");
  char size[12];
  std::snprintf(size, sizeof size, "%011o", static_cast<unsigned>(data.size()));
  header.replace(124, 11, size);
  header.replace(136, 11, "00000000000");
  header[156] = '0';
  header.replace(257, 6, std::string("ustar\0", 6));
  header.replace(263, 2, "00");
  header.replace(148, 8, "        ");
  unsigned sum = 0;
  for (unsigned char c : header) sum += c;
  char check[8];
  std::snprintf(check, sizeof check, "%06o", sum);
  header.replace(148, 7, std::string(check, 6) + '\0');
  std::string padded = data;
  padded.resize((data.size() + 511) / 512 * 512, '\0');
  return header + padded;
}

// A whole tar archive of files, end marker included.
inline std::string tarOf(std::initializer_list<std::pair<std::string, std::string>> files) {
  std::string tar;
  for (const auto& [name, data] : files) tar += tarEntry(name, data);
  return tar + std::string(1024, '\0');
}

// data as one gzip stream.
inline std::string gzipOf(const std::string& data) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  std::string out(deflateBound(&z, data.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A Raft snapshot as OpenBao streams it: a gzip'd tar of its metadata and state.
inline std::string raftSnapshotOf(const std::string& state) {
  return gzipOf(tarOf({{"meta.json", "{}"}, {"state.bin", state}, {"SHA256SUMS", "x"}}));
}

}  // namespace keepctl::testing
