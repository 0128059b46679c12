#include <string>

#include <gtest/gtest.h>

#include "workspace/resolve.hpp"

namespace keepctl {
namespace {

TEST(DefaultServerAddrTest, IsAnHttpsURLWithoutTrailingSlash) {
  std::string_view addr = defaultServerAddr();
  EXPECT_TRUE(addr.starts_with("https://"));
  EXPECT_FALSE(addr.ends_with("/"));
}

// A hint names the server the way the run was told it, ready to paste.
TEST(TargetFlagTest, NamesTheStackOrTheAddressJustUsed) {
  struct Case {
    std::string addr, name, resolved, flag;
  };
  const Case cases[] = {
      {"", "dev", "https://dev.example.org", "--name dev"},
      {"", "root", "http://localhost:8200", "--name root"},
      {"http://127.0.0.1:8201", "", "http://127.0.0.1:8201", "--addr http://127.0.0.1:8201"},
      // --addr wins over --name, so the hint names the address.
      {"http://127.0.0.1:8201/", "dev", "http://127.0.0.1:8201", "--addr http://127.0.0.1:8201"},
      // From BAO_ADDR or the configuration: the address the run used.
      {"", "", "http://[::1]:8200", "--addr http://[::1]:8200"},
      {"", "", "http://localhost:8200/a b", "--addr \"http://localhost:8200/a b\""},
      {"", "a;b", "http://localhost:8200", "--name \"a;b\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(targetFlag(c.addr, c.name, c.resolved), c.flag) << c.addr << " " << c.name;
  }
}

}  // namespace
}  // namespace keepctl
