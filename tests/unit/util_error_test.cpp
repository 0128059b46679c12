/*
 * Checks that an error keeps its meaning while callers add context to it. Errors are built from
 * text, from an errno value or from text plus a kind, then passed up through wrap, which puts new
 * words in front and keeps the earlier error as the cause. The tests read the outermost error and
 * expect message, code and kind to reflect the whole chain.
 */
#include <cerrno>
#include <cstring>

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

TEST(ErrorTest, SystemErrorsCarryTheirCodeAndKind) {
  struct Case {
    int code;
    ErrorKind kind;
  };
  // EACCES and EPERM share one kind, so only code() still tells them apart. EIO has no kind of its
  // own and falls to Other.
  for (const Case& c : {Case{ENOENT, ErrorKind::NotFound}, Case{EFBIG, ErrorKind::TooLarge},
                        Case{EEXIST, ErrorKind::AlreadyExists}, Case{EISDIR, ErrorKind::IsDirectory},
                        Case{EACCES, ErrorKind::PermissionDenied}, Case{EPERM, ErrorKind::PermissionDenied},
                        Case{EIO, ErrorKind::Other}}) {
    SCOPED_TRACE(std::strerror(c.code));
    Error error = systemError(c.code);
    EXPECT_EQ(error.message(), std::strerror(c.code));
    EXPECT_EQ(error.code(), c.code);
    EXPECT_TRUE(error.is(c.kind));
    EXPECT_EQ(kindOfErrno(c.code), c.kind);
  }
  EXPECT_FALSE(systemError(ENOENT).is(ErrorKind::TooLarge));
}

TEST(ErrorTest, KindAndCodeAreFoundThroughTheChain) {
  // The errno sits two wraps down, so is() and code() on the outer error must look past two layers
  // that carry only text.
  Result<> outer = wrap("reading config", wrap("open /x/config.yaml", systemError(ENOENT)).error());
  EXPECT_EQ(outer.error().message(), "reading config: open /x/config.yaml: No such file or directory");
  EXPECT_TRUE(outer.error().is(ErrorKind::NotFound));
  EXPECT_FALSE(outer.error().is(ErrorKind::TooLarge));
  EXPECT_EQ(outer.error().code(), ENOENT);

  // Asked by value, never by text: the same words without the code are not "not found".
  Error lookalike("No such file or directory");
  EXPECT_FALSE(lookalike.is(ErrorKind::NotFound));
  EXPECT_EQ(lookalike.code(), 0);

  // A kind without an errno, as for a program missing from $PATH.
  Result<> missing = wrap("starting", Error("exec: \"x\": executable file not found in $PATH", ErrorKind::NotFound));
  EXPECT_TRUE(missing.error().is(ErrorKind::NotFound));
  EXPECT_EQ(missing.error().code(), 0);
}

}  // namespace
}  // namespace keepctl
