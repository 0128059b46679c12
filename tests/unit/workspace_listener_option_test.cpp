// The listener edit recover-root makes: the option set in the published
// listener, every other byte kept.

#include <string>

#include <gtest/gtest.h>

#include "workspace/listener_option.hpp"

namespace keepctl {
namespace {

// The opening R"( is followed directly by text, so there is no blank first line. The storage block
// has braces of its own and must come through the edit untouched.
constexpr std::string_view kDeployed = R"(ui = true

listener "tcp" {
  address     = "0.0.0.0:8200"
  tls_disable = true
}

storage "raft" {
  path    = "/openbao/data"
  node_id = "dev-1"
}
)";

struct EditCase {
  const char* name;
  std::string before;
  std::string after;
};

// The plain TEST at the end reuses this suite name without a clash, because the parameterized
// tests are registered as Configs/ListenerEdit.
class ListenerEdit : public ::testing::TestWithParam<EditCase> {};

TEST_P(ListenerEdit, SetsTheOptionOnThePublishedListenerOnly) {
  const EditCase& c = GetParam();
  auto edited = enableUnauthedGenerateRoot(c.before);
  ASSERT_TRUE(edited) << edited.error().message();
  // Compares the whole text, so a byte changed outside the option fails as well.
  EXPECT_EQ(*edited, c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Configs, ListenerEdit,
    ::testing::Values(
        EditCase{"AsDeployed", std::string(kDeployed), R"(ui = true

listener "tcp" {
  address     = "0.0.0.0:8200"
  tls_disable = true
  disable_unauthed_generate_root_endpoints = false
}

storage "raft" {
  path    = "/openbao/data"
  node_id = "dev-1"
}
)"},
        // Set already (to true, the default): only the value changes.
        EditCase{"SetToTrue",
                 "listener \"tcp\" {\n\taddress = \"0.0.0.0:8200\"\n\tdisable_unauthed_generate_root_endpoints = true "
                 "# x\n}\n",
                 "listener \"tcp\" {\n\taddress = \"0.0.0.0:8200\"\n\tdisable_unauthed_generate_root_endpoints = false "
                 "# x\n}\n"},
        // Another listener, comments and strings with braces are left alone.
        EditCase{
            "OtherListenerAndBraces",
            "# listener \"tcp\" { address = \"0.0.0.0:8200\" }\n"
            "listener \"tcp\" {\n    address = \"127.0.0.1:9300\" /* } */\n}\n"
            "listener \"tcp\" {\n    address = \"0.0.0.0:8200\"\n    x = \"}{\"\n    telemetry {\n      a = 1\n    "
            "}\n}\n",
            "# listener \"tcp\" { address = \"0.0.0.0:8200\" }\n"
            "listener \"tcp\" {\n    address = \"127.0.0.1:9300\" /* } */\n}\n"
            "listener \"tcp\" {\n    address = \"0.0.0.0:8200\"\n    x = \"}{\"\n    telemetry {\n      a = 1\n    }\n"
            "    disable_unauthed_generate_root_endpoints = false\n}\n"},
        EditCase{
            "OneLine", "listener \"tcp\" { address = \"[::]:8200\" }\n",
            "listener \"tcp\" { address = \"[::]:8200\" \n  disable_unauthed_generate_root_endpoints = false\n}\n"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(ListenerEdit, RefusesWhatItCannotReadOrFind) {
  // Both the label and the port must match: "tcp" on 9200 and "unix" on 8200 are each no match.
  // Two matches are refused, not settled by taking the first. Braces must balance both ways, so a
  // missing "}" and a stray one give the same error. The heredoc body holds a lone "}" that is
  // text but would look like the end of the block.
  const std::pair<std::string, std::string> cases[] = {
      {"ui = true\n", "no listener \"tcp\" on port 8200"},
      {"listener \"tcp\" {\n  address = \"0.0.0.0:9200\"\n}\n", "no listener \"tcp\" on port 8200"},
      {"listener \"unix\" {\n  address = \"0.0.0.0:8200\"\n}\n", "no listener \"tcp\" on port 8200"},
      {"listener \"tcp\" {\n  address = \"0.0.0.0:8200\"\n}\nlistener \"tcp\" {\n  address = \"[::]:8200\"\n}\n",
       "more than one listener \"tcp\" on port 8200"},
      {"listener \"tcp\" {\n  address = \"0.0.0.0:8200\"\n", "unbalanced braces"},
      {"}\n", "unbalanced braces"},
      {"listener \"tcp\" {\n  address = \"0.0.0.0:8200\"\n  x = <<EOT\n}\nEOT\n}\n",
       "a heredoc, which this edit does not read"},
  };
  for (const auto& [config, error] : cases) {
    auto edited = enableUnauthedGenerateRoot(config);
    ASSERT_FALSE(edited) << config;
    // Messages are compared in full, so rewording one means changing this table.
    EXPECT_EQ(edited.error().message(), error) << config;
  }
}

}  // namespace
}  // namespace keepctl
