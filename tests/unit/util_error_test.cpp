#include <gtest/gtest.h>

#include "util/error.hpp"

namespace keepctl {
namespace {

TEST(ErrorTest, WrapKeepsTheChainOfCauses) {
  Result<int> inner = fail("permission denied");
  Result<int> middle = wrap("open /x/config.yaml", inner.error());
  Result<int> outer = wrap("reading config", middle.error());
  EXPECT_EQ(outer.error().message(), "reading config: open /x/config.yaml: permission denied");
  ASSERT_NE(outer.error().cause(), nullptr);
  EXPECT_EQ(outer.error().cause()->message(), "open /x/config.yaml: permission denied");
  EXPECT_EQ(outer.error().root().message(), "permission denied");
  EXPECT_EQ(inner.error().cause(), nullptr);
  EXPECT_EQ(failf("invalid port: {}", "x1").error().message(), "invalid port: x1");
}

}  // namespace
}  // namespace keepctl
