// Lays out a planned stack on disk and starts it under Docker Compose.

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sodium.h>

#include "stack/deploy.hpp"
#include "util/control_chars.hpp"
#include "util/files.hpp"
#include "util/process.hpp"
#include "util/secret.hpp"

namespace keepctl {
namespace {

// The server runs as this user and group inside the container.
constexpr uid_t kOpenBaoUser = 100;
constexpr gid_t kOpenBaoGroup = 1000;

constexpr std::size_t kUnsealKeyBytes = 32;

// Step 2: a new key unless one is there; an existing key is never replaced.
Result<> ensureUnsealKey(Context& ctx, const std::string& keyPath) {
  if (pathExists(keyPath)) {
    ctx.console.line("  [2/6] Unseal key already exists, skipping");
    return {};
  }
  if (::sodium_init() < 0) return wrap("generating unseal key", Error("libsodium could not be initialized"));
  std::array<unsigned char, kUnsealKeyBytes> key{};
  ::randombytes_buf(key.data(), key.size());
  // Created exclusively and owner-only, never through a link left in its place.
  auto written = writePrivateFile(
      keyPath, std::string_view(reinterpret_cast<const char*>(key.data()), key.size()), IfExists::Fail);
  wipeMemory(key.data(), key.size());
  if (!written) return wrap("writing unseal key", written.error());
  ctx.console.line("  [2/6] Unseal key generated (never displayed)");
  return {};
}

}  // namespace

Result<> chownToOpenBao(const std::string& path) {
  int rc;
  do {
    rc = ::chown(path.c_str(), kOpenBaoUser, kOpenBaoGroup);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return {};

  ProcessOptions sudo;
  sudo.argv = {"sudo", "chown", "100:1000", path};
  sudo.stdinMode = Stream::Discard;
  sudo.stdoutMode = Stream::Discard;
  sudo.stderrMode = Stream::Discard;
  auto ran = runChecked(sudo);
  if (!ran) return std::unexpected(ran.error());
  return {};
}

Result<> provisionStack(Context& ctx, const StackPlan& plan) {
  const std::string configDir = joinPath(plan.dir, "config");
  const std::string dataDir = joinPath(plan.dir, "data");
  const std::string secretsDir = joinPath(plan.dir, "secrets");
  const std::string keyPath = joinPath(secretsDir, "unseal.key");

  for (const std::string& dir : {configDir, dataDir, secretsDir}) {
    if (auto made = makeDirs(dir, 0755); !made) return wrap(fmt::format("creating {}", dir), made.error());
  }
  ctx.console.line("  [1/6] Directory structure created");

  if (auto key = ensureUnsealKey(ctx, keyPath); !key) return key;

  // Today's date names the key even when an older key was kept.
  const deployConfig cfg = makeDeployConfig(plan.name, plan.port, plan.siteURL, todayKeyID());

  if (auto hcl = writeTemplate(joinPath(configDir, "bao.hcl"), kServerConfigTemplate, cfg); !hcl) {
    return wrap("writing bao.hcl", hcl.error());
  }
  ctx.console.line("  [3/6] Server config written");

  if (auto compose = writeTemplate(joinPath(plan.dir, "docker-compose.yml"), kComposeTemplate, cfg); !compose) {
    return wrap("writing docker-compose.yml", compose.error());
  }
  ctx.console.line("  [4/6] Docker Compose file written");

  ctx.console.line("  [5/6] Setting container permissions...");
  ctx.console.flush();  // sudo may ask for a password
  for (const std::string& path : {dataDir, secretsDir, keyPath}) {
    if (auto owned = chownToOpenBao(path); !owned) return wrap(fmt::format("chowning {}", path), owned.error());
  }

  ctx.console.line("  [6/6] Starting Docker Compose stack...");
  ctx.console.flush();  // Compose writes straight to the terminal
  ProcessOptions compose;
  compose.argv = {"docker", "compose", "up", "-d"};
  compose.workingDir = plan.dir;
  compose.stdinMode = Stream::Discard;
  compose.stdoutMode = Stream::Inherit;
  compose.stderrMode = Stream::Inherit;
  if (auto started = runChecked(compose); !started) {
    // The files are in place now, so a plain re-run would stop at "already
    // exists"; say how to get past that once the cause is fixed.
    ctx.console.line();
    ctx.console.line("  Docker Compose could not start the stack. Once the cause above is fixed, retry:");
    ctx.console.print("    rm {}\n", escapeControl(joinPath(plan.dir, "docker-compose.yml")));
    ctx.console.print("    (or remove the whole folder: sudo rm -r {})\n", escapeControl(plan.dir));
    ctx.console.print("    keepctl deploy{}\n", plan.name.empty() ? "" : " --name " + plan.name);
    ctx.console.flush();
    return wrap("starting stack", started.error());
  }
  return {};
}

}  // namespace keepctl
