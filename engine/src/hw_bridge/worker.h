// The bridge worker's state and loop. Everything it uses per tick is allocated at attach.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/telemetry.h"
#include "hw_bridge/feedback.h"
#include "hw_bridge/hw_bridge.h"

namespace kavrel::engine {

class Worker {
 public:
  // Microsecond schedule of the loop.
  static constexpr std::int64_t kPollPeriodUs = 1000;
  static constexpr std::int64_t kFeedbackPeriodUs = 33333;
  static constexpr std::int64_t kFeedbackLateUs = 66667;
  static constexpr std::int64_t kStallUs = 250000;

  Worker(const HwSession& session, BridgeEngineView view, RtProducer command_ring, AppQueueProducer app_queue,
         std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<Counters> counters);

  // Runs until the stop flag is set. Faults leave by exception; the thread body catches them.
  void run();
  // The command ring producer, handed back to the bridge when the worker ends.
  RtProducer take_command_ring() { return std::move(command_ring_); }

 private:
  std::int64_t now_us() const;
  bool command_ring_empty() { return command_ring_.free_slots() == command_ring_.capacity(); }
  void arm_resync();
  void poll_once();
  void route_engine(const KavrelHwCommand& record, KindCount& counts);
  void queue_app(const KavrelHwCommand& record, KindCount& counts);
  void check_stalled_render(std::int64_t now);
  void feedback_tick(std::int64_t now);

  HwSession session_;
  BridgeEngineView view_;
  RtProducer command_ring_;
  AppQueueProducer app_queue_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<Counters> counters_;

  std::array<KavrelHwCommand, kPollBatch> commands_{};
  feedback::Buffer feedback_{};
  feedback::State feedback_state_{};
  FfiEngineTelemetry snapshot_{};

  // Resync after commands were lost on a full command ring.
  std::uint64_t pending_cells_ = 0;
  bool device_change_ = false;
  bool feedback_short_ = false;
  bool resync_armed_ = false;
  std::uint64_t resync_armed_drains_ = 0;
  bool resync_seen_ = false;
  std::uint64_t resync_seen_sequence_ = 0;

  std::chrono::steady_clock::time_point start_{};
  std::uint64_t last_sequence_ = 0;
  std::int64_t sequence_changed_us_ = 0;
  std::int64_t last_poll_us_ = -1;
  std::int64_t feedback_deadline_us_ = 0;
  std::int64_t last_feedback_us_ = -1;
};

// Handed between attach and the thread under its mutex; the thread puts the worker back when it
// ends normally, or only its command ring when it ends by a fault.
struct WorkerSlot {
  std::mutex mutex;
  std::unique_ptr<Worker> worker;
  RtProducer returned_ring;
  bool faulted = false;
  std::atomic<bool> finished{false};
};

}  // namespace kavrel::engine
