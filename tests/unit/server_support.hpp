#pragma once
// Fixtures for the server-access tests: a scripted HTTP client, a private
// configuration folder, and a pseudo-terminal for hidden prompts.

#include <fcntl.h>
#include <pty.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "server/http.hpp"
#include "terminal/console.hpp"

namespace keepctl::testing {

// Answers requests from a queue and records what was sent.
class FakeHttpClient : public HttpClient {
 public:
  struct Sent {
    std::string method, url, body;
    Headers headers;
    std::chrono::milliseconds timeout;
    // The value of the header with exactly this name, if sent.
    std::optional<std::string> header(std::string_view name) const {
      for (const auto& [key, value] : headers) {
        if (key == name) return value;
      }
      return std::nullopt;
    }
  };

  void answer(long status, std::string body) { replies_.emplace_back(HttpResponse(status, std::move(body))); }
  void failWith(std::string message) { replies_.emplace_back(std::unexpected(Error(std::move(message)))); }

  Result<HttpResponse> send(const HttpRequest& request) override {
    sent.push_back({request.method, request.url, request.body, request.headers, request.timeout});
    if (replies_.empty()) return fail("no scripted reply");
    auto reply = std::move(replies_.front());
    replies_.pop_front();
    return reply;
  }

  std::vector<Sent> sent;

 private:
  std::deque<Result<HttpResponse>> replies_;
};

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
    if (name_ == "TZ") ::tzset();
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
    if (name_ == "TZ") ::tzset();
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A fresh folder used as $XDG_CONFIG_HOME (and $HOME), removed afterwards.
class ConfigHome {
 public:
  ConfigHome() : path_(makeTemp()), xdg_("XDG_CONFIG_HOME", path_), home_("HOME", path_) {}
  ConfigHome(const ConfigHome&) = delete;
  ConfigHome& operator=(const ConfigHome&) = delete;
  ~ConfigHome() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  static std::string makeTemp() {
    std::string pattern = (std::filesystem::temp_directory_path() / "keepctl-server-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }
  std::string path_;
  ScopedEnv xdg_;
  ScopedEnv home_;
};

// A pseudo-terminal: the console reads the terminal side, the test types on
// the other. Output goes to a string.
class PtyConsole {
 public:
  PtyConsole() {
    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) std::abort();
    console_.emplace(slave_, out, out);
  }
  PtyConsole(const PtyConsole&) = delete;
  PtyConsole& operator=(const PtyConsole&) = delete;
  ~PtyConsole() {
    ::close(master_);
    ::close(slave_);
  }
  // Queues text as if typed; the terminal keeps it until it is read.
  void type(std::string_view text) {
    if (::write(master_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
  }
  Console& console() { return *console_; }

  std::ostringstream out;

 private:
  int master_ = -1;
  int slave_ = -1;
  std::optional<Console> console_;
};

// A console whose input is not a terminal and ends at once.
class PlainConsole {
 public:
  PlainConsole() : fd_(::open("/dev/null", O_RDONLY | O_CLOEXEC)), console_(fd_, out, out) {}
  PlainConsole(const PlainConsole&) = delete;
  PlainConsole& operator=(const PlainConsole&) = delete;
  ~PlainConsole() { ::close(fd_); }
  Console& console() { return console_; }

  std::ostringstream out;

 private:
  int fd_;
  Console console_;
};

}  // namespace keepctl::testing
