// A stand-in for the hardware library's session behind the three callbacks the engine's bridge
// calls: records queued by the test come out of poll, feedback sent to it is kept with the time it
// arrived, and a few switches make it misbehave the way a real session can.
#pragma once

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "contracts/hw_records.h"
#include "kavrel/hw_records.h"

namespace kavrel::test {

class FakeHwSession {
 public:
  using Clock = std::chrono::steady_clock;

  struct Send {
    Clock::time_point at;
    std::vector<KavrelHwFeedback> records;
  };

  void queue(const KavrelHwCommand& record) {
    std::lock_guard<std::mutex> lock(mutex_);
    inbox_.push_back(record);
  }
  // The next poll answers `result` and hands out nothing.
  void answer_next_poll(std::int32_t result) { forced_poll_.store(result); }
  // Every send accepts `short_by` records fewer than offered.
  void accept_fewer(std::int32_t short_by) { short_by_.store(short_by); }
  // The next send keeps the caller for `ms` before it answers.
  void stall_next_send(int ms) { stall_send_ms_.store(ms); }
  // The next poll throws, as a faulting callback would.
  void throw_on_next_poll() { throw_poll_.store(true); }

  std::uint64_t polls() const { return polls_.load(); }
  std::vector<Send> sends() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sends_;
  }
  std::size_t waiting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return inbox_.size();
  }

  // The callbacks.
  static std::int32_t poll(void* self, KavrelHwCommand* out, std::uint32_t max) {
    return static_cast<FakeHwSession*>(self)->do_poll(out, max);
  }
  static std::int32_t send_feedback(void* self, const KavrelHwFeedback* records, std::uint32_t count) {
    return static_cast<FakeHwSession*>(self)->do_send(records, count);
  }
  static std::int32_t record_layout(KavrelHwRecordLayout* out) {
    *out = contracts::hw_record_layout();
    return 0;
  }

 private:
  std::int32_t do_poll(KavrelHwCommand* out, std::uint32_t max) {
    polls_.fetch_add(1);
    if (throw_poll_.exchange(false)) throw std::runtime_error("session fault");
    const std::int32_t forced = forced_poll_.exchange(INT_MIN);
    if (forced != INT_MIN) return forced;
    std::lock_guard<std::mutex> lock(mutex_);
    std::uint32_t n = 0;
    while (n < max && !inbox_.empty()) {
      out[n++] = inbox_.front();
      inbox_.pop_front();
    }
    return static_cast<std::int32_t>(n);
  }

  std::int32_t do_send(const KavrelHwFeedback* records, std::uint32_t count) {
    const auto at = Clock::now();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sends_.push_back(Send{at, std::vector<KavrelHwFeedback>(records, records + count)});
    }
    if (const int ms = stall_send_ms_.exchange(0); ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return static_cast<std::int32_t>(count) - short_by_.load();
  }

  mutable std::mutex mutex_;
  std::deque<KavrelHwCommand> inbox_;
  std::vector<Send> sends_;
  std::atomic<std::uint64_t> polls_{0};
  std::atomic<std::int32_t> forced_poll_{INT_MIN};
  std::atomic<std::int32_t> short_by_{0};
  std::atomic<int> stall_send_ms_{0};
  std::atomic<bool> throw_poll_{false};
};

}  // namespace kavrel::test
