// An interrupted wait (POSIX signals; Winsock has no such thing).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>

#include "net/socket.h"

namespace {

std::atomic<int> signals{0};

extern "C" void countSignal(int) { signals.fetch_add(1); }

TEST(UdpSocketSignalTest, InterruptedWaitResumesForTheTimeLeft) {
  struct sigaction action {};
  action.sa_handler = countSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: poll() sees EINTR
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
  itimerval timer{};
  timer.it_value.tv_usec = 50'000;     // first at 50 ms,
  timer.it_interval.tv_usec = 50'000;  // then every 50 ms
  ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);

  net::SocketLayer layer;
  net::UdpSocket socket;
  ASSERT_TRUE(socket.open());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  bool readable = true;
  const int code = socket.waitReadable(deadline, readable);
  const auto returned = std::chrono::steady_clock::now();

  timer = {};
  setitimer(ITIMER_REAL, &timer, nullptr);
  sigaction(SIGALRM, &previous, nullptr);

  EXPECT_GT(signals.load(), 0) << "no signal reached the wait";
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(readable);
  // Neither an error nor an early "nothing came": the wait ends at its deadline.
  EXPECT_GE(returned, deadline);
}

}  // namespace
