#pragma once
// Small fixtures for tests that touch files, the environment or the working folder.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace keepctl::testing {

// Changes the working folder (and $PWD, as a shell would) for the scope.
class CwdGuard {
 public:
  explicit CwdGuard(const std::string& dir, std::optional<std::string> pwd = std::nullopt)
      : saved_(std::filesystem::current_path()), pwd_("PWD", pwd ? pwd : std::optional<std::string>(dir)) {
    std::filesystem::current_path(dir);
  }
  ~CwdGuard() {
    std::error_code ignored;
    std::filesystem::current_path(saved_, ignored);
  }
  CwdGuard(const CwdGuard&) = delete;
  CwdGuard& operator=(const CwdGuard&) = delete;

 private:
  std::filesystem::path saved_;
  EnvGuard pwd_;
};

// Sets the process umask for the scope.
class UmaskGuard {
 public:
  explicit UmaskGuard(mode_t mask) : saved_(::umask(mask)) {}
  ~UmaskGuard() { ::umask(saved_); }
  UmaskGuard(const UmaskGuard&) = delete;
  UmaskGuard& operator=(const UmaskGuard&) = delete;

 private:
  mode_t saved_;
};

inline void writeText(const std::string& path, std::string_view text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

inline mode_t modeOf(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Names in the folder, sorted (to spot left-over temporary files).
inline std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The number of descriptors this process has open, to spot leaks.
inline std::size_t openDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// True when permission bits are not enforced on us (root), so tests that rely
// on a folder being unwritable must be skipped.
inline bool permissionsIgnored() { return ::geteuid() == 0; }

}  // namespace keepctl::testing
