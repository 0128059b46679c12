#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <type_traits>

#include <gtest/gtest.h>

#include "util/unique_fd.hpp"

namespace keepctl {
namespace {

static_assert(!std::is_copy_constructible_v<UniqueFd> && !std::is_copy_assignable_v<UniqueFd>);
static_assert(std::is_nothrow_move_constructible_v<UniqueFd> && std::is_nothrow_move_assignable_v<UniqueFd>);

// A pipe whose write end the test hands around; the read end tells whether
// every copy of the write end has been closed (read gives end-of-file).
class UniqueFdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = openPipe();
    ASSERT_TRUE(opened) << opened.error().message();
    pipe_ = std::move(*opened);
    ::fcntl(pipe_.read.get(), F_SETFL, O_NONBLOCK);
  }
  // True when the write end is closed everywhere.
  bool writerClosed() {
    char byte;
    return ::read(pipe_.read.get(), &byte, 1) == 0;
  }
  PipeFds pipe_;
};

TEST_F(UniqueFdTest, ClosesWhenItGoesAway) {
  {
    UniqueFd writer = std::move(pipe_.write);
    EXPECT_FALSE(pipe_.write);
    EXPECT_EQ(pipe_.write.get(), -1);
    EXPECT_FALSE(writerClosed());
  }
  EXPECT_TRUE(writerClosed());
}

TEST_F(UniqueFdTest, ReleaseGivesUpOwnership) {
  int raw = -1;
  {
    UniqueFd writer = std::move(pipe_.write);
    raw = writer.release();
    EXPECT_FALSE(writer);
  }
  EXPECT_FALSE(writerClosed());
  ::close(raw);
  EXPECT_TRUE(writerClosed());
}

TEST_F(UniqueFdTest, MoveAssignmentAndResetCloseWhatWasHeld) {
  UniqueFd holder = std::move(pipe_.write);
  holder = UniqueFd();
  EXPECT_FALSE(holder);
  EXPECT_TRUE(writerClosed());

  auto other = openPipe();
  ASSERT_TRUE(other);
  int raw = other->write.release();
  UniqueFd owner(raw);
  owner.reset();
  EXPECT_EQ(::fcntl(raw, F_GETFD), -1);  // closed, and not reopened since
  EXPECT_EQ(errno, EBADF);

  UniqueFd self(::dup(pipe_.read.get()));
  UniqueFd& alias = self;
  self = std::move(alias);
  EXPECT_TRUE(self);  // moving onto itself keeps the descriptor
}

TEST_F(UniqueFdTest, CloseReportsTheSystemError) {
  UniqueFd writer = std::move(pipe_.write);
  EXPECT_TRUE(writer.close());
  EXPECT_FALSE(writer);
  EXPECT_TRUE(writerClosed());
  EXPECT_TRUE(writer.close());  // holding none is fine

  UniqueFd bogus(987654);  // far above any descriptor this process has open
  auto closed = bogus.close();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().code(), EBADF);
  EXPECT_FALSE(bogus);
}

TEST(UniqueFdValueTest, NegativeMeansNone) {
  EXPECT_FALSE(UniqueFd());
  EXPECT_FALSE(UniqueFd(-5));
  EXPECT_EQ(UniqueFd(-5).get(), -1);
}

TEST(OpenPipeTest, EndsAreCloseOnExec) {
  auto opened = openPipe();
  ASSERT_TRUE(opened);
  for (const UniqueFd* end : {&opened->read, &opened->write}) {
    ASSERT_TRUE(*end);
    EXPECT_NE(::fcntl(end->get(), F_GETFD) & FD_CLOEXEC, 0);
  }
}

}  // namespace
}  // namespace keepctl
