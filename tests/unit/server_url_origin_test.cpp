#include <gtest/gtest.h>

#include "server/url_origin.hpp"

namespace keepctl {

void PrintTo(const UrlOrigin& origin, std::ostream* out) {
  *out << origin.scheme << "://" << origin.host << ":" << origin.port;
}

namespace {

TEST(ParseOrigin, FillsDefaultPortsAndFoldsCase) {
  struct Case {
    const char* url;
    UrlOrigin expected;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"http://localhost:8200/v1/sys/health", {"http", "localhost", "8200"}},
           {"HTTPS://Bao.Example.COM/x?y=1", {"https", "bao.example.com", "443"}},
           {"http://127.0.0.1", {"http", "127.0.0.1", "80"}},
           {"http://[::1]:8951/", {"http", "[::1]", "8951"}},
       }) {
    auto origin = parseOrigin(c.url);
    ASSERT_TRUE(origin.has_value()) << c.url << ": " << origin.error().message();
    EXPECT_EQ(*origin, c.expected) << c.url;
  }
}

TEST(ParseOrigin, ReportsOtherSchemesForRefusal) {
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://h/"}) {
    auto origin = parseOrigin(url);
    ASSERT_TRUE(origin.has_value()) << url;
    EXPECT_FALSE(isFetchableScheme(origin->scheme)) << url;
  }
}

TEST(ParseOrigin, RejectsNonUrls) {
  for (const char* url : {"", "not a url", "http://", "http://[::1/"}) {
    auto origin = parseOrigin(url);
    ASSERT_FALSE(origin.has_value()) << url;
    EXPECT_TRUE(origin.error().message().starts_with("parse \"")) << origin.error().message();
  }
}

TEST(IsLoopbackHost, KnowsLocalNames) {
  struct Case {
    const char* host;
    bool loopback;
  };
  for (const Case& c : std::initializer_list<Case>{{"localhost", true},
                                                   {"LocalHost", true},
                                                   {"127.0.0.1", true},
                                                   {"127.1.2.3", true},
                                                   {"[::1]", true},
                                                   {"::1", true},
                                                   {"[::ffff:127.0.0.1]", true},
                                                   {"128.0.0.1", false},
                                                   {"10.0.0.1", false},
                                                   {"localhost.example.com", false},
                                                   {"[::2]", false},
                                                   {"", false}}) {
    EXPECT_EQ(isLoopbackHost(c.host), c.loopback) << c.host;
  }
}

}  // namespace
}  // namespace keepctl
