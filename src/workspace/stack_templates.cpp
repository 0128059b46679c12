// The two files every stack is made of, filled in from a DeployConfig.
// Stack discovery reads the "- 127.0.0.1:PORT:8200" line and the api_addr line back, so
// both keep exactly this form.

#include <ctime>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "util/file_io.hpp"
#include "workspace/stack_templates.hpp"
#include "workspace/stacks.hpp"

namespace keepctl {

// This text reaches the template as the value of {auditDevice}, and fmt does not parse argument
// values, so its braces stay single where the templates double theirs.
const std::string_view kAuditDeviceStanza = R"(
# Every request and response, secrets HMAC'd. The server reopens the file
# on SIGHUP, so it can be moved aside and rotated.
audit "file" "file" {
  options {
    file_path = "/openbao/audit/audit.log"
  }
}
)";

// The /openbao paths are the container's side of the mounts in kComposeTemplate, and 8200 is the
// container port published there, so a change to either must be made in both templates.
const std::string_view kServerConfigTemplate = R"(ui = true

listener "tcp" {{
  address     = "0.0.0.0:8200"
  tls_disable = true
}}

storage "raft" {{
  path    = "/openbao/data"
  node_id = "{nodeID}"
  # One node: the shortest Raft timings, so a restarted server leads again
  # within about a second instead of ten.
  performance_multiplier = 1
}}

api_addr     = "{siteURL}"
cluster_addr = "http://127.0.0.1:8201"

seal "static" {{
  current_key_id = "{keyID}"
  current_key    = "file:///openbao/secrets/unseal.key"
}}
{auditDevice})";

const std::string_view kComposeTemplate = R"(services:
  openbao:
    image: {image}
    container_name: {containerName}
    restart: unless-stopped
    cap_add:
      - IPC_LOCK
    ports:
      - 127.0.0.1:{port}:8200
    volumes:
      - ./config:/openbao/config
      - ./data:/openbao/data
      - ./secrets:/openbao/secrets
      - ./audit:/openbao/audit
    environment:
      BAO_ADDR: "http://127.0.0.1:8200"
    command: server
    networks:
      - {networkName}
      - docker-shared

networks:
  {networkName}:
  docker-shared:
    external: true
)";

DeployConfig makeDeployConfig(std::string_view name, int port, std::string_view siteURL, std::string_view keyID,
                              std::string_view image) {
  // With the name "dev", the container and network are both "openbao-dev" and the node is
  // "quayside-dev-1"; an empty name gives "openbao" and "quayside-1".
  return DeployConfig{
      .port = port,
      .siteURL = std::string(siteURL),
      .keyID = std::string(keyID),
      .containerName = containerName(name),
      .nodeID = nodeID(name),
      .networkName = networkName(name),
      .image = std::string(image),
  };
}

std::string todayKeyID() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  // The "-1" is fixed, not a counter: two calls on the same local day return the same id.
  return fmt::format("{:%Y-%m-%d}-1", local);
}

Result<std::string> renderTemplate(std::string_view templateText, const DeployConfig& cfg) {
  try {
    // fmt::runtime moves the check of the template from compile time to this call, so a stray
    // brace or an unknown placeholder throws format_error, turned into a Result below. Arguments a
    // template does not use are ignored, which lets one list serve both templates.
    return fmt::format(fmt::runtime(templateText), fmt::arg("port", cfg.port), fmt::arg("siteURL", cfg.siteURL),
                       fmt::arg("keyID", cfg.keyID), fmt::arg("containerName", cfg.containerName),
                       fmt::arg("nodeID", cfg.nodeID), fmt::arg("networkName", cfg.networkName),
                       fmt::arg("image", cfg.image), fmt::arg("auditDevice", kAuditDeviceStanza));
  } catch (const fmt::format_error& e) {
    return failf("template: {}", e.what());
  }
}

Result<> writeTemplate(const std::string& path, std::string_view templateText, const DeployConfig& cfg) {
  auto text = TRY(renderTemplate(templateText, cfg));
  return writeFile(path, text, 0666);
}

}  // namespace keepctl
