// The two files every stack is made of, filled in from a deployConfig.
// Stack discovery reads the "- 127.0.0.1:PORT:8200" line and the api_addr line back, so
// both keep exactly this form.

#include <ctime>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "server/openbao_release.hpp"
#include "stackdir/templates.hpp"
#include "util/file_io.hpp"
#include "workspace/stacks.hpp"

namespace keepctl {

// The text goes through fmt: a name in single braces is filled in by renderTemplate, and a doubled
// brace comes out as one literal brace, so each HCL block added here must double its own.
const std::string_view kServerConfigTemplate = R"(ui = true

listener "tcp" {{
  address     = "0.0.0.0:8200"
  tls_disable = true
}}

storage "raft" {{
  path    = "/openbao/data"
  node_id = "{NodeID}"
  # One node: the shortest Raft timings, so a restarted server leads again
  # within about a second instead of ten.
  performance_multiplier = 1
}}

api_addr     = "{SiteURL}"
cluster_addr = "http://127.0.0.1:8201"

seal "static" {{
  current_key_id = "{KeyID}"
  current_key    = "file:///openbao/secrets/unseal.key"
}}
)";

// The volume paths are relative to the folder of the Compose file. Compose does not create
// docker-shared, because it is marked external; the network has to exist before the stack is
// started.
const std::string_view kComposeTemplate = R"(services:
  openbao:
    image: {Image}
    container_name: {ContainerName}
    restart: unless-stopped
    cap_add:
      - IPC_LOCK
    ports:
      - 127.0.0.1:{Port}:8200
    volumes:
      - ./config:/openbao/config
      - ./data:/openbao/data
      - ./secrets:/openbao/secrets
    environment:
      BAO_ADDR: "http://127.0.0.1:8200"
    command: server
    networks:
      - {NetworkName}
      - docker-shared

networks:
  {NetworkName}:
  docker-shared:
    external: true
)";

deployConfig makeDeployConfig(std::string_view name, int port, std::string_view siteURL, std::string_view keyID) {
  return deployConfig{
      .Port = port,
      .SiteURL = std::string(siteURL),
      .KeyID = std::string(keyID),
      .ContainerName = containerName(name),
      .NodeID = nodeID(name),
      .NetworkName = networkName(name),
  };
}

// The day is the local one and the "-1" is fixed, so two calls on the same day give the same id.
std::string todayKeyID() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return fmt::format("{:%Y-%m-%d}-1", local);
}

// The template is a parameter, so fmt can check it only at run time; an unknown name or a stray
// brace throws and becomes the error below. Arguments a template does not use are ignored, which
// lets both templates share one list. Filled-in values are not scanned again, so braces inside
// them stay as they are.
Result<std::string> renderTemplate(std::string_view templateText, const deployConfig& cfg) {
  try {
    return fmt::format(fmt::runtime(templateText), fmt::arg("Port", cfg.Port), fmt::arg("SiteURL", cfg.SiteURL),
                       fmt::arg("KeyID", cfg.KeyID), fmt::arg("ContainerName", cfg.ContainerName),
                       fmt::arg("NodeID", cfg.NodeID), fmt::arg("NetworkName", cfg.NetworkName),
                       fmt::arg("Image", kOpenBaoImage));
  } catch (const fmt::format_error& e) {
    return failf("template: {}", e.what());
  }
}

// A rendering error returns before writeFile is reached, leaving the path untouched.
Result<> writeTemplate(const std::string& path, std::string_view templateText, const deployConfig& cfg) {
  auto text = TRY(renderTemplate(templateText, cfg));
  return writeFile(path, text, 0666);
}

}  // namespace keepctl
