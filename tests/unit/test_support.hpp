#pragma once
// Fixtures shared by every unit-test binary: an environment variable set for a
// scope, a scratch folder, and a scripted HTTP client.

#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/http.hpp"

namespace keepctl {

// Test failures show a secret's text; the product never prints one this way.
inline void PrintTo(const Secret& secret, std::ostream* out) { *out << '"' << secret.view() << '"'; }

}  // namespace keepctl

namespace keepctl::testing {

// Sets (or, with nullopt, removes) an environment variable for the scope, then
// restores what was there. Changing TZ also reloads the C library's zone.
class EnvGuard {
 public:
  EnvGuard(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) saved_ = old;
    apply(value);
  }
  ~EnvGuard() { apply(saved_); }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  void apply(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
    if (name_ == "TZ") ::tzset();
  }
  std::string name_;
  std::optional<std::string> saved_;
};

// A fresh folder under the system temp folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "keepctl-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    // Give back permissions a test may have taken away, so removal works.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) ::chmod(it->path().c_str(), 0755);
    }
    ::chmod(path_.c_str(), 0755);
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view rel) const { return path_ + "/" + std::string(rel); }

 private:
  std::string path_;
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

  // The recorded requests to url.
  std::vector<Sent> to(const std::string& url) const {
    std::vector<Sent> found;
    for (const Sent& seen : sent) {
      if (seen.url == url) found.push_back(seen);
    }
    return found;
  }

  std::vector<Sent> sent;
  // The transport error for a refused or unscripted route.
  std::string unreachable = "Couldn't connect to server";

 private:
  std::deque<Result<HttpResponse>> queue_;
  std::map<std::string, std::optional<HttpResponse>> routes_;  // nullopt: refused
};

}  // namespace keepctl::testing
