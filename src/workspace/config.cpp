#include "workspace/config.hpp"

#include <array>
#include <cstdlib>

#include <yaml-cpp/emitter.h>
#include <yaml-cpp/emittermanip.h>

#include "util/file_io.hpp"
#include "util/paths.hpp"
#include "util/strings.hpp"
#include "workspace/path_error.hpp"
#include "workspace/yaml_fields.hpp"

namespace keepctl {
namespace {

// The tool writes a few hundred bytes; anything far larger is not its file,
// and reading it whole would only cost time and memory.
constexpr std::size_t kMaxConfigBytes = 1 << 20;

struct Field {
  std::string_view key;
  std::string Config::*member;
};

// File keys in the order they are written.
constexpr std::array<Field, 6> kFields = {{
    {"stacks_dir", &Config::stacksDir},
    {"subdomain_pattern", &Config::subdomainPattern},
    {"default_site_url", &Config::defaultSiteURL},
    {"secret_organization", &Config::secretOrganization},
    {"oidc_discovery_url", &Config::oidcDiscoveryURL},
    {"oidc_client_id", &Config::oidcClientID},
}};

Result<Config> parseConfig(std::string_view content) {
  std::array<std::string_view, kFields.size()> keys;
  for (std::size_t i = 0; i < kFields.size(); ++i) keys[i] = kFields[i].key;
  auto fields = TRY(yamlfields::read(content, keys));
  Config config;
  for (const Field& field : kFields) {
    auto found = fields.find(field.key);
    // A value of another YAML type (a number, say) is kept as written; null is empty.
    if (found != fields.end()) config.*field.member = found->second.value_or("");
  }
  return config;
}

Result<std::string> marshalConfig(const Config& config) {
  YAML::Emitter out;
  out << YAML::BeginMap;
  for (const Field& field : kFields) {
    const std::string& value = config.*field.member;
    if (value.empty()) continue;
    out << YAML::Key << std::string(field.key) << YAML::Value;
    if (yamlfields::needsQuotes(value)) out << YAML::DoubleQuoted;
    out << value;
  }
  out << YAML::EndMap;
  if (!out.good()) return fail(out.GetLastError());
  std::string text = std::string(out.c_str()) + "\n";
  // The emitter writes bytes that are not UTF-8 as U+FFFD inside quotes (a
  // path with a Latin-1 name and a trailing space, say); such a value would
  // silently read back as another one, so it is refused instead.
  auto readBack = parseConfig(text);
  for (const Field& field : kFields) {
    if (!readBack || (*readBack).*field.member != config.*field.member) {
      return failf("{} cannot be written so that it reads back unchanged", field.key);
    }
  }
  return text;
}

// A stacks_dir written by hand may be relative: it means a folder next to the
// configuration file, never one under wherever keepctl happens to run. A
// leading "~" is refused rather than taken as a folder of that name.
Result<std::string> resolveStacksDir(const std::string& stored, const std::string& configFile) {
  if (stored.empty() || stored.front() == '/') return stored;
  if (stored.front() == '~') {
    return failf("stacks_dir {}: \"~\" is not expanded; write the full path", quoteText(stored));
  }
  std::string_view file = configFile;
  std::string_view folder = file.substr(0, file.rfind('/') == std::string_view::npos ? 0 : file.rfind('/'));
  auto base = TRY_WRAP("resolving stacks_dir", absolutePath(folder.empty() ? "." : folder));
  return joinPath(base, stored);
}

}  // namespace

std::string_view organizationName(Organization organization) {
  return organization == Organization::ProjectFirst ? "project-first" : "env-first";
}

Organization parseOrganization(std::string_view value) {
  return value == organizationName(Organization::ProjectFirst) ? Organization::ProjectFirst : Organization::EnvFirst;
}

std::string configPath() { return joinPath(configBaseDir(), "keepctl/config.yaml"); }

Result<Config> loadConfig() {
  const std::string path = configPath();
  auto content = readFileLimited(path, kMaxConfigBytes);
  if (!content) {
    if (content.error().is(ErrorKind::NotFound)) return Config{};
    if (content.error().is(ErrorKind::TooLarge)) {
      return wrap("parsing config", Error(fmt::format("{} is larger than {} bytes", path, kMaxConfigBytes)));
    }
    return wrap("reading config", pathError("open", path, content.error()));
  }
  auto config = TRY_WRAP("parsing config", parseConfig(*content));
  config.stacksDir = TRY_WRAP("parsing config", resolveStacksDir(config.stacksDir, path));
  return config;
}

Result<> saveConfig(const Config& config) {
  const std::string dir = joinPath(configBaseDir(), "keepctl");
  if (auto made = makeDirs(dir, 0755); !made) return wrap("creating config dir", pathError("mkdir", dir, made.error()));
  auto text = TRY_WRAP("marshaling config", marshalConfig(config));
  const std::string path = configPath();
  if (auto written = writeFileAtomic(path, text, 0644); !written) {
    return std::unexpected(pathError("open", path, written.error()));
  }
  return {};
}

}  // namespace keepctl
