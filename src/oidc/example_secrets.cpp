#include "oidc/example_secrets.hpp"

#include "server/openbao.hpp"
#include "util/path_segment.hpp"
#include "util/strings.hpp"

namespace keepctl {
namespace {

// Each part of the example name is encoded on its own, so the slashes stay
// path separators and nothing else in a name can change the path.
std::string examplePath(std::string_view name) {
  std::vector<std::string> parts;
  for (const std::string& part : split(name, '/')) parts.push_back(escapePathSegment(part));
  return join(parts, "/");
}

}  // namespace

ExampleSecretSet loadExampleSecrets(std::span<const ExampleEnvFile> catalogue) {
  ExampleSecretSet examples;
  for (const ExampleEnvFile& file : catalogue) {
    if (!file.path.ends_with(".env")) continue;
    auto variables = parseEnvLines(file.text);
    if (!variables) continue;
    std::string_view name = trimPrefix(file.path, ".envs/examples/");
    name.remove_suffix(std::string_view(".env").size());
    examples.insert_or_assign(std::string(name), std::move(*variables));
  }
  return examples;
}

bool writeExampleSecrets(Context& ctx, std::string_view addr, std::string_view token) {
  const OpenBao bao{.http = ctx.http, .addr = addr, .token = token, .timeout = kSetupRequestTimeout};
  bool written = false;
  for (const auto& [name, variables] : loadExampleSecrets(ctx.examples)) {
    // The catalogue is compiled into the program and public; its values are
    // examples, not secrets.
    nlohmann::json data = nlohmann::json::object();
    for (const auto& [key, value] : variables) data[key] = std::string(value.view());
    const nlohmann::json body = {{"data", std::move(data)}};
    auto response = writeKVData(bao, "examples/" + examplePath(name), compactJSON(body));
    if (response && (response->status == 200 || response->status == 204)) written = true;
  }
  return written;
}

std::size_t deleteExampleSecrets(Context& ctx, std::string_view addr, std::string_view token) {
  const OpenBao bao{.http = ctx.http, .addr = addr, .token = token, .timeout = kSetupRequestTimeout};
  std::size_t left = 0;
  for (const auto& entry : loadExampleSecrets(ctx.examples)) {
    auto response = deleteKVMetadata(bao, "examples/" + examplePath(entry.first));
    if (!response || (response->status != 200 && response->status != 204)) ++left;
  }
  return left;
}

}  // namespace keepctl
