#include "contracts/jack_exit_fence.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace kavrel::contracts {

namespace {

struct Fence {
  // Recursive: a close may run inside an open's hold (a stand-in that probes the server).
  std::recursive_mutex mutex;
  std::atomic<bool> closed{false};
};

void close_fence();

// Never destroyed: threads may still reach it while the process runs its exit handlers.
Fence& fence() {
  static Fence* f = [] {
    auto* made = new Fence;
    std::atexit(&close_fence);
    return made;
  }();
  return *f;
}

// Runs at exit (or when this library is unloaded): waits for the open or close in flight, then
// keeps the lock, so that a thread starting one now waits until the process is gone.
void close_fence() {
  Fence& f = fence();
  f.closed.store(true);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!f.mutex.try_lock()) {
    // A JACK call that never returns (its server hung) must not hold the exit for ever.
    if (std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

JackFenceHold::JackFenceHold() {
  Fence& f = fence();
  if (f.closed.load()) return;
  f.mutex.lock();
  if (f.closed.load()) {
    f.mutex.unlock();
    return;
  }
  held_ = true;
}

JackFenceHold::~JackFenceHold() {
  if (held_) fence().mutex.unlock();
}

}  // namespace kavrel::contracts
