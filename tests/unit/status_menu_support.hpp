#pragma once
// Fixtures for the status and menu tests: a scripted HTTP client and
// environment variables set for one test.

#include <stdlib.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "server/http.hpp"

namespace keepctl::testing {

// Answers each URL as scripted; an unscripted URL is refused. Every request is
// recorded with its token header and time-out.
class ScriptedHttp : public HttpClient {
 public:
  struct Seen {
    std::string method;
    std::string url;
    std::optional<std::string> token;  // X-Vault-Token, when sent
    std::chrono::milliseconds timeout;
  };

  void answer(const std::string& url, long status, std::string body) {
    replies_[url] = HttpResponse(status, std::move(body));
  }
  void refuse(const std::string& url) { replies_.erase(url); }

  Result<HttpResponse> send(const HttpRequest& request) override {
    Seen seen{request.method, request.url, std::nullopt, request.timeout};
    for (const auto& [name, value] : request.headers) {
      if (name == "X-Vault-Token") seen.token = value;
    }
    requests.push_back(seen);
    auto it = replies_.find(request.url);
    if (it == replies_.end()) return fail("Couldn't connect to server");
    return it->second;
  }

  // The recorded requests to url.
  std::vector<Seen> to(const std::string& url) const {
    std::vector<Seen> found;
    for (const Seen& seen : requests) {
      if (seen.url == url) found.push_back(seen);
    }
    return found;
  }

  std::vector<Seen> requests;

 private:
  std::map<std::string, HttpResponse> replies_;
};

// Sets (or, with nullopt, removes) an environment variable until the end of
// the scope, then restores what was there.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = ::getenv(name_.c_str())) old_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace keepctl::testing
