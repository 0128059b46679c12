// A caught signal ends the wait for an answer instead of the process, and a
// second one ends the process with the cut-short text.

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include <gtest/gtest.h>

#include "terminal/line_reader.hpp"
#include "terminal/signal_warning.hpp"

namespace keepctl {
namespace {

TEST(SignalCatch, AnInterruptEndsAWaitingReadAndTheRunGoesOn) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  LineReader reader(fds[0]);
  Secret line;
  LineReader::Status status{};
  {
    const SignalCatch signals(out[1], "note\n", "cut\n");
    const pthread_t self = ::pthread_self();
    std::thread sender([self] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      ::pthread_kill(self, SIGINT);
    });
    status = reader.readLine(line, 1024);  // nothing is ever written
    sender.join();
    EXPECT_EQ(signals.caught(), SIGINT);
    EXPECT_EQ(signalCaught(), SIGINT);
  }
  EXPECT_EQ(status, LineReader::Status::ReadError);
  EXPECT_EQ(reader.lastError(), EINTR);
  EXPECT_EQ(signalCaught(), 0);
  char shown[16] = {};
  EXPECT_EQ(::read(out[0], shown, sizeof shown), 5);
  EXPECT_STREQ(shown, "note\n");
  for (int fd : {fds[0], fds[1], out[0], out[1]}) ::close(fd);
}

TEST(SignalCatchDeathTest, ASecondSignalEndsTheProcessWithTheCutText) {
  EXPECT_EXIT(
      {
        const SignalCatch signals(STDERR_FILENO, "note\n", "stopped here\n");
        ::raise(SIGTERM);
        ::raise(SIGTERM);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "note\nstopped here\n");
}

}  // namespace
}  // namespace keepctl
