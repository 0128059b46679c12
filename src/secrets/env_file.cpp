/*
 * Turns .env text into a VariableSet whose values are held as Secret. parseEnvFile loads a file
 * through readSecretFile and hands a view of it to parseEnvLines, which also takes text that came
 * from elsewhere. Lines that hold no usable pair are skipped silently, so parsing fails only when
 * nothing at all was found.
 */
#include "secrets/env_file.hpp"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "util/strings.hpp"

namespace keepctl {
namespace {

// The whole file in a Secret: the shared readFile grows a plain string and
// would leave freed copies of the values behind.
Result<Secret> readSecretFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return wrap("open " + path, systemError(errno));
  Secret content;
  std::array<char, 4096> chunk{};
  Result<Secret> result;
  for (;;) {
    ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      result = wrap("read " + path, systemError(errno));
      break;
    }
    if (n == 0) {
      result = std::move(content);
      break;
    }
    // Tested before the append, so content never grows past the limit; a file of exactly
    // kMaxEnvFileBytes still passes.
    if (content.size() + static_cast<std::size_t>(n) > kMaxEnvFileBytes) {
      result = failf("read {}: file is larger than {} bytes", path, kMaxEnvFileBytes);
      break;
    }
    content.append(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
  }
  // Failures break out of the loop instead of returning, so the stack buffer is wiped and the
  // descriptor closed on those paths too.
  wipeMemory(chunk.data(), chunk.size());
  ::close(fd);
  return result;
}

}  // namespace

Result<VariableSet> parseEnvLines(std::string_view text) {
  VariableSet variables;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trimSpace(text.substr(start, end - start));
    start = end + 1;

    if (line.empty() || line.front() == '#') continue;
    // Only the first '=' splits, so A=b=c gives the name A and the value b=c.
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view name = trimSpace(line.substr(0, equals));
    // Quotes are stripped from each end independently, never matched in pairs.
    std::string_view value = trimChars(trimSpace(line.substr(equals + 1)), "\"'");
    if (name.empty()) continue;
    // A name that appears twice keeps its last value.
    variables.insert_or_assign(std::string(name), Secret(value));
  }
  if (variables.empty()) return fail("no valid KEY=VALUE pairs found");
  return variables;
}

Result<VariableSet> parseEnvFile(const std::string& path) {
  auto content = readSecretFile(path);
  if (!content) return std::unexpected(content.error());
  return parseEnvLines(content->view());
}

void wipeValues(VariableSet& variables) {
  for (auto& [name, value] : variables) value.wipe();
}

}  // namespace keepctl
