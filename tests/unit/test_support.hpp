#pragma once
// Fixtures shared by every unit-test binary: an environment variable set for a
// scope, a scratch folder, and names for the cases of parameterized suites.

#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/secret.hpp"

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

// Writes an executable shell script called name into dir, "#!/bin/sh" and
// then body; returns its path.
inline std::string writeScript(const TempDir& dir, std::string_view name, std::string_view body) {
  const std::string path = dir / name;
  std::ofstream(path) << "#!/bin/sh\n" << body;
  ::chmod(path.c_str(), 0755);
  return path;
}

// A valid GoogleTest name made of text: letters and digits stay, every run of
// other characters becomes one underscore. Text without letters or digits is
// spelled out ("dot_slash"), and empty text gives "empty".
inline std::string testName(std::string_view text) {
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  std::string name;
  if (std::any_of(text.begin(), text.end(), alnum)) {
    for (char c : text) {
      if (alnum(c)) {
        name += c;
      } else if (!name.empty() && name.back() != '_') {
        name += '_';
      }
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name;
  }
  constexpr std::pair<char, const char*> kWords[] = {{'.', "dot"},   {'/', "slash"},      {'-', "dash"},
                                                     {' ', "space"}, {'\t', "tab"},       {'\n', "lf"},
                                                     {'\r', "cr"},   {'_', "underscore"}, {'+', "plus"},
                                                     {'~', "tilde"}, {'[', "bracket"},    {',', "comma"}};
  for (unsigned char c : text) {
    if (!name.empty()) name += '_';
    auto word = std::find_if(std::begin(kWords), std::end(kWords), [c](const auto& w) { return w.first == c; });
    if (word != std::end(kWords)) {
      name += word->second;
    } else {
      constexpr char kHex[] = "0123456789abcdef";
      name += std::string("x") + kHex[c >> 4] + kHex[c & 15];
    }
  }
  return name.empty() ? "empty" : name;
}

// A name for a case of a table without a name column: its position, then a
// readable text (positions keep names unique where texts look alike).
inline std::string numberedName(std::size_t index, std::string_view text) {
  return std::to_string(index) + "_" + testName(text);
}

// The same for a case given as words, such as a command line.
inline std::string numberedName(std::size_t index, const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += word + " ";
  return numberedName(index, text);
}

}  // namespace keepctl::testing
