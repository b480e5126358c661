// The end of a process waits for the JACK client open or close in flight, begins no other, and
// never waits for ever.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "contracts/jack_exit_fence.h"

namespace kavrel::contracts {
namespace {

// Forks a child whose thread runs `body` (writing marks to the pipe), lets it run for
// `run_ms`, then ends the child with exit(); answers what the thread wrote and how the child
// ended.
struct Ended {
  std::string marks;
  int status = 0;
  double seconds = 0;
};

template <class Body>
Ended exit_while(Body body, int run_ms) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  const auto started = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    const int out = fds[1];
    std::thread([body, out] { body(out); }).detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(run_ms));
    std::exit(0);
  }
  close(fds[1]);
  Ended e;
  char buffer[256];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) e.marks.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  waitpid(child, &e.status, 0);
  e.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return e;
}

void mark(int fd, char c) { (void)!write(fd, &c, 1); }

TEST(JackExitFence, TheExitWaitsForTheCallInFlightAndBeginsNoOther) {
  // Each "call" takes 40 ms under a hold, back to back: the exit lands inside one.
  const Ended e = exit_while(
      [](int out) {
        for (;;) {
          const JackFenceHold hold;
          if (!hold) {
            mark(out, 'n');
            return;
          }
          mark(out, 'e');
          std::this_thread::sleep_for(std::chrono::milliseconds(40));
          mark(out, 'l');
        }
      },
      130);
  ASSERT_TRUE(WIFEXITED(e.status) && WEXITSTATUS(e.status) == 0) << e.status;
  ASSERT_GE(e.marks.size(), 2u) << e.marks;
  // Every call that began ended: pairs of "el", then at most a refused one.
  std::string calls = e.marks;
  if (calls.back() == 'n') calls.pop_back();
  ASSERT_EQ(calls.size() % 2, 0u) << e.marks;
  for (std::size_t i = 0; i < calls.size(); i += 2) EXPECT_EQ(calls.substr(i, 2), "el") << e.marks;
}

TEST(JackExitFence, ACallThatNeverReturnsDoesNotHoldTheExitForEver) {
  const Ended e = exit_while(
      [](int out) {
        const JackFenceHold hold;
        mark(out, 'e');
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(60));
      },
      50);
  EXPECT_TRUE(WIFEXITED(e.status) && WEXITSTATUS(e.status) == 0) << e.status;
  EXPECT_EQ(e.marks, "e");
  EXPECT_LT(e.seconds, 30.0);  // the fence gives up after a few seconds
}

TEST(JackExitFence, HoldsNestOnOneThreadAndPassBetweenThreads) {
  {
    const JackFenceHold outer;
    ASSERT_TRUE(outer);
    const JackFenceHold inner;  // a close inside an open's stand-in
    EXPECT_TRUE(inner);
  }
  bool other = false;
  std::thread([&other] { other = static_cast<bool>(JackFenceHold()); }).join();
  EXPECT_TRUE(other);
}

}  // namespace
}  // namespace kavrel::contracts
