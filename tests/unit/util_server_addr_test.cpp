#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "util/server_addr.hpp"

namespace keepctl {
namespace {

using ::testing::HasSubstr;

TEST(ServerAddr, RefusesUserInformationWithoutEchoingIt) {
  struct Case {
    const char* addr;
    const char* shown;  // the redacted form; nullptr: the address is fine
  };
  for (const Case& c : std::initializer_list<Case>{
           {"http://localhost:8200", nullptr},
           {"https://bao.example.test", nullptr},
           {"http://127.0.0.1:8200/v1/secret/data/a@b", nullptr},
           {"http://127.0.0.1:8200?x=a@b", nullptr},
           {"http://127.0.0.1:8200#a@b", nullptr},
           {"http://admin:hunter2@127.0.0.1:8200", "http://***@127.0.0.1:8200"},
           {"https://hunter2@bao.example.test/", "https://***@bao.example.test/"},
           {"http://admin:hunter2@127.0.0.1:8200/v1/sys/init", "http://***@127.0.0.1:8200/v1/sys/init"},
           {"http://ad@min:hun@ter2@localhost:8200", "http://***@localhost:8200"},
           {"HTTP://admin:hunter2@localhost", "HTTP://***@localhost"},
           {"admin:hunter2@localhost:8200", "***@localhost:8200"},
           {"http://:hunter2@localhost", "http://***@localhost"},
           {"http://admin:hun\\ter2@localhost", "http://***@localhost"},
       }) {
    auto checked = checkServerAddr(c.addr);
    if (c.shown == nullptr) {
      EXPECT_TRUE(checked.has_value()) << c.addr << ": " << checked.error().message();
      EXPECT_EQ(redactAddrCredentials(c.addr), c.addr);
      continue;
    }
    ASSERT_FALSE(checked.has_value()) << c.addr;
    EXPECT_EQ(redactAddrCredentials(c.addr), c.shown) << c.addr;
    EXPECT_THAT(checked.error().message(),
                HasSubstr(std::string("address \"") + c.shown + "\" carries a user name or password"))
        << c.addr;
    EXPECT_THAT(checked.error().message(), Not(HasSubstr("ter2"))) << c.addr;
    EXPECT_THAT(checked.error().message(), Not(HasSubstr("admin"))) << c.addr;
  }
}

// Endpoint paths are appended to an address; a trailing '/' would make them
// start "//v1/", which OpenBao does not serve.
TEST(ServerAddr, NormalizingRemovesEveryTrailingSlash) {
  struct Case {
    const char* addr;
    const char* normalized;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"http://127.0.0.1:8200", "http://127.0.0.1:8200"},
           {"http://127.0.0.1:8200/", "http://127.0.0.1:8200"},
           {"https://bao.example.test///", "https://bao.example.test"},
           {"https://bao.example.test/bao/", "https://bao.example.test/bao"},
           {"https://bao.example.test/a//b/", "https://bao.example.test/a//b"},
           {"localhost:8200/", "localhost:8200"},
           // The "//" of the scheme is not a trailing slash.
           {"http://", "http://"},
           {"http:///", "http://"},
           {"", ""},
       }) {
    EXPECT_EQ(normalizeServerAddr(c.addr), c.normalized) << c.addr;
  }
}

}  // namespace
}  // namespace keepctl
