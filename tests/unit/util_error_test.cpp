/*
 * Checks how errors are built, nested and handed on through Result. Each wrap puts a context
 * before the message and keeps the inner error as its cause, so the outermost error can still be
 * asked for kind and code. The pass functions use TRY and TRY_WRAP inside small functions that
 * return a Result, because on an error the macros return from the function around them. They call
 * into a Calls object, whose counter shows that an expression ran once and that nothing after a
 * failed step was run.
 */
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "util/error.hpp"

namespace keepctl {
namespace {

TEST(ErrorTest, WrapKeepsTheChainOfCauses) {
  Result<int> inner = fail("permission denied");
  Result<int> middle = wrap("open /x/config.yaml", inner.error());
  Result<int> outer = wrap("reading config", middle.error());
  EXPECT_EQ(outer.error().message(), "reading config: open /x/config.yaml: permission denied");
  // Ends the test on null, since the next line follows the pointer.
  ASSERT_NE(outer.error().cause(), nullptr);
  EXPECT_EQ(outer.error().cause()->message(), "open /x/config.yaml: permission denied");
  // root() goes down the causes to the innermost error. cause() takes one step only, which is why
  // it still shows the open context.
  EXPECT_EQ(outer.error().root().message(), "permission denied");
  EXPECT_EQ(inner.error().cause(), nullptr);
  EXPECT_EQ(failf("invalid port: {}", "x1").error().message(), "invalid port: x1");
}

TEST(ErrorTest, SystemErrorsCarryTheirCodeAndKind) {
  struct Case {
    int code;
    ErrorKind kind;
  };
  // EACCES and EPERM share one kind, so only code() tells them apart. EIO stands for the codes
  // with no kind of their own, which give Other.
  for (const Case& c :
       {Case{ENOENT, ErrorKind::NotFound}, Case{EFBIG, ErrorKind::TooLarge}, Case{EEXIST, ErrorKind::AlreadyExists},
        Case{EISDIR, ErrorKind::IsDirectory}, Case{EACCES, ErrorKind::PermissionDenied},
        Case{EPERM, ErrorKind::PermissionDenied}, Case{EIO, ErrorKind::Other}}) {
    SCOPED_TRACE(std::strerror(c.code));
    Error error = systemError(c.code);
    // Compared with strerror and not with fixed words, so the check does not depend on the
    // platform's wording.
    EXPECT_EQ(error.message(), std::strerror(c.code));
    EXPECT_EQ(error.code(), c.code);
    EXPECT_TRUE(error.is(c.kind));
    EXPECT_EQ(kindOfErrno(c.code), c.kind);
  }
  EXPECT_FALSE(systemError(ENOENT).is(ErrorKind::TooLarge));
}

TEST(ErrorTest, KindAndCodeAreFoundThroughTheChain) {
  // The inner wrap returns a temporary Result that lives to the end of this statement, long enough
  // for its error to be taken into the outer one.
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
  // Zero means that no error in the chain carries an errno, so a caller cannot rely on code() to
  // detect a missing file and has to ask for the kind.
  EXPECT_EQ(missing.error().code(), 0);
}

// The pass-through forms, each with a counter of how often its expression ran.
struct Calls {
  // Counted before the outcome is decided, so failed calls are included. Both methods share it.
  int made = 0;
  Result<std::unique_ptr<int>> value(bool ok) {
    ++made;
    if (!ok) return std::unexpected(Error("denied", ErrorKind::PermissionDenied, EACCES));
    return std::make_unique<int>(7);
  }
  Result<> nothing(bool ok) {
    ++made;
    if (!ok) return fail("gone");
    return {};
  }
};

Result<int> passValue(Calls& calls, bool ok) {
  auto got = TRY(calls.value(ok));  // a move-only value, moved out
  return *got + 1;
}

Result<std::string> passVoid(Calls& calls, bool ok) {
  // Used as a statement, since Result<> has no value to give. The return below is reached only on
  // success.
  TRY(calls.nothing(ok));
  return std::string("after");
}

Result<int> passWrapped(Calls& calls, bool ok, int& contextsBuilt) {
  // Counts its own runs, which shows whether TRY_WRAP evaluates its first argument on success as
  // well.
  auto context = [&] {
    ++contextsBuilt;
    return std::string("reading /x/config.yaml");
  };
  auto got = TRY_WRAP(context(), calls.value(ok));
  // A second step that cannot fail. It adds one to the counter only if the step above let the
  // function go on.
  TRY_WRAP("after the value", calls.nothing(true));
  return *got;
}

Result<int> passNested(Calls& calls, bool first, bool second) {
  // A TRY inside another: each returns its own error.
  auto add = [](int a, std::unique_ptr<int> b) -> Result<int> { return a + *b; };
  // C++ does not fix which argument is evaluated first, so if both failed, either error could be
  // returned. The test therefore fails at most one of them at a time.
  return TRY(add(TRY(passValue(calls, first)), TRY(calls.value(second))));
}

TEST(ErrorTest, TryGivesTheValueOrPassesTheErrorOnUnchanged) {
  Calls calls;
  EXPECT_EQ(passValue(calls, true), 8);
  Result<int> failed = passValue(calls, false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "denied");
  EXPECT_EQ(failed.error().cause(), nullptr);
  EXPECT_TRUE(failed.error().is(ErrorKind::PermissionDenied));
  EXPECT_EQ(failed.error().code(), EACCES);

  EXPECT_EQ(passVoid(calls, true), "after");
  EXPECT_EQ(passVoid(calls, false).error().message(), "gone");
  // Two runs of passValue and two of passVoid. A macro that evaluated its argument once for the
  // check and again for the value would give more.
  EXPECT_EQ(calls.made, 4);  // each expression ran once

  // passValue gives 7 + 1 = 8 and the second argument gives 7.
  EXPECT_EQ(passNested(calls, true, true), 15);
  EXPECT_EQ(passNested(calls, false, true).error().message(), "denied");
  EXPECT_EQ(passNested(calls, true, false).error().message(), "denied");

  // A named Result is read, not moved from.
  auto named = [](const Result<std::string>& given) -> Result<std::size_t> {
    // The Result passed on has another value type than the one given, so only the error can be
    // handed over.
    const std::string& text = TRY(given);
    return text.size();
  };
  const Result<std::string> kept = std::string("kept");
  EXPECT_EQ(named(kept), 4u);
  EXPECT_EQ(*kept, "kept");
}

TEST(ErrorTest, TryWrapAddsContextAndKeepsTheCause) {
  Calls calls;
  int contextsBuilt = 0;
  EXPECT_EQ(passWrapped(calls, true, contextsBuilt), 7);
  EXPECT_EQ(contextsBuilt, 0);  // the context is built only for an error
  Result<int> failed = passWrapped(calls, false, contextsBuilt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(contextsBuilt, 1);
  EXPECT_EQ(failed.error().message(), "reading /x/config.yaml: denied");
  ASSERT_NE(failed.error().cause(), nullptr);
  EXPECT_EQ(failed.error().cause()->message(), "denied");
  EXPECT_TRUE(failed.error().is(ErrorKind::PermissionDenied));
  EXPECT_EQ(failed.error().code(), EACCES);
  // The successful run makes two calls, value and nothing. The failed run makes one.
  EXPECT_EQ(calls.made, 3);  // once per run, and the later step not after the error
}

}  // namespace
}  // namespace keepctl
