// The two generated stack files, byte for byte, and how they reach the disk.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <regex>

#include <cstdlib>

#include "test_support.hpp"
#include "util/file_io.hpp"
#include "util/paths.hpp"
#include "workspace/stack_templates.hpp"

namespace keepctl {
namespace {

// The image the expected files name; the real release is pinned elsewhere.
constexpr std::string_view kImage = "openbao/openbao:2.7.2";

constexpr std::string_view kRootHCL = R"(ui = true

listener "tcp" {
  address     = "0.0.0.0:8200"
  tls_disable = true
}

storage "raft" {
  path    = "/openbao/data"
  node_id = "quayside-1"
  # One node: the shortest Raft timings, so a restarted server leads again
  # within about a second instead of ten.
  performance_multiplier = 1
}

api_addr     = "https://secrets.example.com"
cluster_addr = "http://127.0.0.1:8201"

seal "static" {
  current_key_id = "2026-03-16-1"
  current_key    = "file:///openbao/secrets/unseal.key"
}

# Every request and response, secrets HMAC'd. The server reopens the file
# on SIGHUP, so it can be moved aside and rotated.
audit "file" "file" {
  options {
    file_path = "/openbao/audit/audit.log"
  }
}
)";

constexpr std::string_view kDevCompose = R"(services:
  openbao:
    image: openbao/openbao:2.7.2
    container_name: openbao-dev
    restart: unless-stopped
    cap_add:
      - IPC_LOCK
    ports:
      - 127.0.0.1:8952:8200
    volumes:
      - ./config:/openbao/config
      - ./data:/openbao/data
      - ./secrets:/openbao/secrets
      - ./audit:/openbao/audit
    environment:
      BAO_ADDR: "http://127.0.0.1:8200"
    command: server
    networks:
      - openbao-dev
      - docker-shared

networks:
  openbao-dev:
  docker-shared:
    external: true
)";

TEST(DeployConfig, DerivesDockerNamesFromTheStackName) {
  auto root = makeDeployConfig("", 8951, "https://s.example.com", "2026-03-16-1", kImage);
  EXPECT_EQ(root.containerName, "openbao");
  EXPECT_EQ(root.networkName, "openbao");
  EXPECT_EQ(root.nodeID, "quayside-1");
  auto dev = makeDeployConfig("dev", 8952, "https://dev.example.com", "2026-03-16-1", kImage);
  EXPECT_EQ(dev.containerName, "openbao-dev");
  EXPECT_EQ(dev.networkName, "openbao-dev");
  EXPECT_EQ(dev.nodeID, "quayside-dev-1");
  EXPECT_EQ(dev.port, 8952);
  EXPECT_EQ(dev.siteURL, "https://dev.example.com");
}

TEST(RenderTemplate, ServerConfigForRootInstance) {
  auto text = renderTemplate(kServerConfigTemplate,
                             makeDeployConfig("", 8951, "https://secrets.example.com", "2026-03-16-1", kImage));
  ASSERT_TRUE(text.has_value()) << text.error().message();
  EXPECT_EQ(*text, kRootHCL);
}

TEST(RenderTemplate, ComposeForNamedStack) {
  auto text = renderTemplate(kComposeTemplate, makeDeployConfig("dev", 8952, "https://x", "2026-03-16-1", kImage));
  ASSERT_TRUE(text.has_value()) << text.error().message();
  EXPECT_EQ(*text, kDevCompose);
}

TEST(RenderTemplate, ValuesGoInVerbatim) {
  // Braces in a value are data, not placeholders.
  auto text = renderTemplate(kServerConfigTemplate, makeDeployConfig("x", 1, "https://h/{Port}", "k", kImage));
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("api_addr     = \"https://h/{Port}\"\n"), std::string::npos);
}

TEST(RenderTemplate, BrokenTemplateFails) {
  for (const char* broken : {"{Unknown}", "{Port", "}", "{Port:%}"}) {
    EXPECT_FALSE(renderTemplate(broken, DeployConfig{}).has_value()) << broken;
  }
}

TEST(TodayKeyID, IsTheLocalDateWithSuffix) {
  EXPECT_TRUE(std::regex_match(todayKeyID(), std::regex(R"(\d{4}-\d{2}-\d{2}-1)"))) << todayKeyID();
}

class WriteTemplate : public ::testing::Test {
 protected:
  std::string path(const char* name) const { return dir_ / name; }
  testing::TempDir dir_;
};

TEST_F(WriteTemplate, CreatesWithUmaskedModeAndTruncates) {
  mode_t old = ::umask(022);
  const std::string file = path("docker-compose.yml");
  ASSERT_TRUE(writeFile(file, std::string(4096, 'x'), 0600).has_value());
  auto cfg = makeDeployConfig("dev", 8952, "https://x", "k", kImage);
  ASSERT_TRUE(writeTemplate(file, kComposeTemplate, cfg).has_value());
  EXPECT_EQ(readFile(file).value(), kDevCompose);

  const std::string fresh = path("bao.hcl");
  ASSERT_TRUE(writeTemplate(fresh, kServerConfigTemplate, cfg).has_value());
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ::umask(old);
}

TEST_F(WriteTemplate, ParseErrorLeavesFileAlone) {
  const std::string existing = path("keep.txt");
  ASSERT_TRUE(writeFile(existing, "old", 0644).has_value());
  EXPECT_FALSE(writeTemplate(existing, "{Nope}", DeployConfig{}).has_value());
  EXPECT_EQ(readFile(existing).value(), "old");

  const std::string missing = path("never.txt");
  EXPECT_FALSE(writeTemplate(missing, "{", DeployConfig{}).has_value());
  EXPECT_FALSE(pathExists(missing));
}

TEST_F(WriteTemplate, MissingFolderGivesTheSystemError) {
  auto result = writeTemplate(path("no/such/file"), kComposeTemplate, DeployConfig{});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "No such file or directory");
  EXPECT_TRUE(result.error().is(ErrorKind::NotFound));
}

}  // namespace
}  // namespace keepctl
