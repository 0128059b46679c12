#include <string>

#include <gtest/gtest.h>

#include "workspace/stack_files.hpp"

namespace keepctl {
namespace {

constexpr std::string_view kRepository = "openbao/openbao";

// ---- the image tag, set in the parsed Compose file -----------------------------

TEST(SetImageTag, OnlyTheImageScalarChangesNeverABlockScalarLine) {
  // An operator's file: a block scalar holding a line that reads like the
  // image, a comment, another service, odd spacing kept as it is.
  const std::string compose =
      "services:\n"
      "  openbao:\n"
      "    # image: openbao/openbao:0.0.1\n"
      "    labels:\n"
      "      note: |\n"
      "        image: openbao/openbao:2.5.0\n"
      "    image:   'openbao/openbao:2.5.1'   # pinned\n"
      "    command: >\n"
      "      image: openbao/openbao:2.5.2\n"
      "  web:\n"
      "    image: nginx:1\n";
  std::string expected = compose;
  expected.replace(expected.find("2.5.1"), 5, "2.6.0");
  std::string old;
  auto changed = setImageTag(compose, kRepository, "2.6.0", old);
  ASSERT_TRUE(changed) << changed.error().message();
  EXPECT_EQ(*changed, expected);
  EXPECT_EQ(old, "2.5.1");
}

TEST(SetImageTag, FilesItCannotEditAreRefusedWithTheReason) {
  struct Case {
    std::string compose;
    std::string message;
  };
  const Case cases[] = {
      // The only such line is text inside a block scalar, not a key.
      {"services:\n  openbao:\n    command: |\n      image: openbao/openbao:2.5.1\n    image: busybox:1\n",
       "no OpenBao image line (image: openbao/openbao:<tag>)"},
      // An image as a list item or a key is no image key's value.
      {"services:\n  - openbao/openbao:2.5.1\n  - openbao/openbao:2.5.1: x\n",
       "no OpenBao image line (image: openbao/openbao:<tag>)"},
      {"services:\n  a:\n    image: openbao/openbao:1.0.0\n  b:\n    image: \"openbao/openbao:1.0.1\"\n",
       "more than one OpenBao image line"},
      // Written with an escape, the scalar's text is not its value.
      {"services:\n  openbao:\n    image: \"openbao/openbao:2.5.\\x31\"\n",
       "line 3: the OpenBao image is not written as one plain or quoted scalar"},
      {"services:\n  openbao:\n    image: openbao/openbao:2.5.1\n   ports: [\n", "yaml: line 4: "},
  };
  for (const Case& c : cases) {
    std::string old = "unchanged";
    auto changed = setImageTag(c.compose, kRepository, "2.6.0", old);
    ASSERT_FALSE(changed) << c.compose;
    EXPECT_TRUE(changed.error().message().starts_with(c.message)) << changed.error().message();
    EXPECT_EQ(old, "unchanged");
  }
}

// ---- the server configuration ----------------------------------------------------

// The tag is read where setImageTag would change it, and refused for the same reasons.
TEST(ImageTag, ReadsTheOneOpenBaoImagesTag) {
  const std::pair<std::string, std::string> found[] = {
      {"services:\n  openbao:\n    image: openbao/openbao:2.6.1\n", "2.6.1"},
      {"    # image: openbao/openbao:0.0.1\n    note: |\n      image: openbao/openbao:2.5.0\n"
       "    image: \"openbao/openbao:latest\"\n  web:\n    image: nginx:1\n",
       "latest"},
  };
  for (const auto& [compose, tag] : found) {
    auto read = imageTag(compose, kRepository);
    ASSERT_TRUE(read) << compose;
    EXPECT_EQ(*read, tag);
  }
  const std::pair<std::string, std::string> refused[] = {
      {"services:\n  web:\n    image: nginx:1\n", "no OpenBao image line (image: openbao/openbao:<tag>)"},
      {"a:\n  image: openbao/openbao:2.5.1\nb:\n  image: openbao/openbao:2.6.1\n", "more than one OpenBao image line"},
      {"services: [\n", "yaml: line 2: end of sequence flow not found"},
      // An anchor before a stray comma: the parser reports empty documents
      // without end, and the reading stops instead of hanging.
      {"&a,\n", "yaml: more than 64 documents"},
  };
  for (const auto& [compose, message] : refused) {
    auto read = imageTag(compose, kRepository);
    ASSERT_FALSE(read) << compose;
    EXPECT_EQ(read.error().message(), message);
  }
}

TEST(ReadServerConfig, TakesSiteURLAndKeyID) {
  struct Case {
    std::string hcl;
    std::string siteURL;
    std::optional<std::string> keyID;
  };
  const Case cases[] = {
      {"api_addr = \"https://s\"\nseal \"static\" {\n  current_key_id = \"2026-01-02-1\"\n}\n", "https://s",
       "2026-01-02-1"},
      {"seal \"static\" {\n  current_key_id=\"\"\n}\n", "", ""},
      {"api_addr = 'https://t'\n", "https://t", std::nullopt},
  };
  for (const Case& c : cases) {
    const ServerConfig read = readServerConfig(c.hcl);
    EXPECT_EQ(read.siteURL, c.siteURL) << c.hcl;
    EXPECT_EQ(read.keyID, c.keyID) << c.hcl;
  }
}

TEST(ReadServerConfig, FindsTheFileAuditDevice) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"audit \"file\" \"file\" {\n  options {\n    file_path = \"/openbao/audit/audit.log\"\n  }\n}\n",
       "/openbao/audit/audit.log"},
      {"ui = true\n  audit \"file\" \"to-disk\" {\n options { file_path=\"/x\" }\n}\n", "/x"},
      {"audit \"file\" \"file\" {\n}\n", ""},
      // A comment that names a device, and one label only, declare none.
      {"# audit \"file\" \"file\" {\n", std::nullopt},
      {"audit \"file\" {\n  file_path = \"/y\"\n}\n", std::nullopt},
      {"api_addr = \"https://s\"\n", std::nullopt},
  };
  for (const auto& [hcl, path] : cases) EXPECT_EQ(readServerConfig(hcl).auditLogPath, path) << hcl;
}

// ---- a volume added to the OpenBao service ------------------------------------------

constexpr std::string_view kAudit = "./audit:/openbao/audit";

TEST(AddServiceVolume, AppendsToTheOpenBaoServicesListInItsOwnStyle) {
  const std::pair<std::string, std::string> cases[] = {
      {"services:\n  openbao:\n    image: openbao/openbao:2.6.1\n    volumes:\n      - ./config:/openbao/config\n"
       "      - ./data:/openbao/data\n    command: server\n",
       "services:\n  openbao:\n    image: openbao/openbao:2.6.1\n    volumes:\n      - ./config:/openbao/config\n"
       "      - ./data:/openbao/data\n      - ./audit:/openbao/audit\n    command: server\n"},
      // Another indentation, quotes and a comment; volumes before the image;
      // another service's list is left alone.
      {"services:\n proxy:\n  image: nginx:1\n  volumes:\n  - ./www:/www\n bao:\n  volumes:\n  -   \"./data:/d\" # "
       "raft\n"
       "  image: \"openbao/openbao:2.7.2\"\n",
       "services:\n proxy:\n  image: nginx:1\n  volumes:\n  - ./www:/www\n bao:\n  volumes:\n  -   \"./data:/d\" # "
       "raft\n"
       "  -   ./audit:/openbao/audit\n  image: \"openbao/openbao:2.7.2\"\n"},
  };
  for (const auto& [compose, expected] : cases) {
    auto changed = addServiceVolume(compose, kRepository, kAudit);
    ASSERT_TRUE(changed) << changed.error().message();
    EXPECT_EQ(*changed, expected);
    // Once there, it is not added again.
    auto again = addServiceVolume(*changed, kRepository, kAudit);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, expected);
  }
}

TEST(AddServiceVolume, FilesItCannotEditAreRefusedWithTheReason) {
  const std::pair<std::string, std::string> cases[] = {
      {"services: [", "yaml: line 1: "},
      {"services:\n  web:\n    image: nginx:1\n    volumes:\n      - ./a:/a\n", "no OpenBao service"},
      {"services:\n  a:\n    image: openbao/openbao:1.0.0\n  b:\n    image: openbao/openbao:2.0.0\n",
       "more than one OpenBao service"},
      {"services:\n  bao:\n    image: openbao/openbao:2.7.2\n", "the OpenBao service has no volumes list"},
      {"services:\n  bao:\n    image: openbao/openbao:2.7.2\n    volumes: [./a:/a]\n",
       "line 0: the OpenBao service's volumes are not a block list"},
      {"services:\n  bao:\n    image: openbao/openbao:2.7.2\n    volumes:\n      - type: bind\n        source: ./a\n",
       "line 0: the OpenBao service's volumes are not a block list"},
      {"services:\n  bao:\n    image: openbao/openbao:2.7.2\n    volumes:\n      - ./a:/a", "line 5: "},
  };
  for (const auto& [compose, message] : cases) {
    auto changed = addServiceVolume(compose, kRepository, kAudit);
    ASSERT_FALSE(changed) << compose;
    EXPECT_TRUE(changed.error().message().starts_with(message)) << changed.error().message();
  }
}

}  // namespace
}  // namespace keepctl
