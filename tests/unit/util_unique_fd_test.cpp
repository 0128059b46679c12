#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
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

// ---- writeAll ------------------------------------------------------------------

void interrupted(int) {}

// A text far larger than a pipe holds, read slowly on the other side while
// signals without SA_RESTART keep interrupting the writer: every write that
// stops short or fails with EINTR is taken up again, and the reader gets the
// text whole and in order.
TEST(WriteAllTest, WritesOnAfterPartialWritesAndInterruptions) {
  struct sigaction action {
  }, saved{};
  action.sa_handler = interrupted;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &saved), 0);
  auto pipe = openPipe();
  ASSERT_TRUE(pipe);
  std::string text(1 << 20, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 23);

  std::string received;
  std::thread reader([&] {
    char chunk[4096];
    for (ssize_t n; (n = ::read(pipe->read.get(), chunk, sizeof chunk)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      received.append(chunk, static_cast<std::size_t>(n));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::atomic<bool> done = false;
  const pthread_t writer = ::pthread_self();
  std::thread interrupter([&] {
    while (!done) {
      ::pthread_kill(writer, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });

  const std::size_t written = writeAll(pipe->write.get(), text);
  done = true;
  interrupter.join();
  pipe->write.reset();
  reader.join();
  ::sigaction(SIGUSR1, &saved, nullptr);

  EXPECT_EQ(written, text.size());
  EXPECT_TRUE(received == text) << received.size() << " bytes of " << text.size() << " arrived";
}

// A write that fails for good stops the loop: the count says how far it got
// and errno why, which writeAllChecked turns into the system's message.
TEST(WriteAllTest, StopsAtAFailedWriteWithItsErrno) {
  const auto oldHandler = std::signal(SIGPIPE, SIG_IGN);
  auto pipe = openPipe();
  ASSERT_TRUE(pipe);
  pipe->read.reset();
  errno = 0;
  EXPECT_EQ(writeAll(pipe->write.get(), "lost"), 0u);
  EXPECT_EQ(errno, EPIPE);
  auto checked = writeAllChecked(pipe->write.get(), "lost");
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().code(), EPIPE);

  errno = 0;
  EXPECT_EQ(writeAll(-1, "x"), 0u);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(writeAll(-1, ""), 0u);  // nothing to write: no write at all
  EXPECT_TRUE(writeAllChecked(-1, ""));
  std::signal(SIGPIPE, oldHandler);
}

}  // namespace
}  // namespace keepctl
