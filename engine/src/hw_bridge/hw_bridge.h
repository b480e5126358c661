// The hardware bridge: a worker thread that polls controller records straight out of the
// hardware library's session every millisecond, routes engine-bound kinds onto a command ring of
// its own into the render thread, queues application-bound kinds for the UI, and about 30 times a
// second hands the controller the engine's state as feedback records. The hardware library is
// reached only through the three function addresses the UI hands over.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/rt_command.h"
#include "hw_bridge/counters.h"
#include "kavrel/hw_records.h"

namespace kavrel::engine {

class AudioEngine;
class EngineControlMirror;
class TelemetryPublisher;
struct RtAudioGraphSlot;
struct WorkerSlot;

using HwPollFn = std::int32_t (*)(void* session, KavrelHwCommand* out, std::uint32_t max);
using HwSendFeedbackFn = std::int32_t (*)(void* session, const KavrelHwFeedback* records, std::uint32_t count);
using HwRecordLayoutFn = std::int32_t (*)(KavrelHwRecordLayout* out);

struct HwSession {
  void* session = nullptr;
  HwPollFn poll = nullptr;
  HwSendFeedbackFn send_feedback = nullptr;
};

inline constexpr std::size_t kAppQueueCapacity = 4096;
inline constexpr std::size_t kPollBatch = 256;
inline constexpr const char* kHwBridgeThreadName = "kavrel-hwbridge";

using AppQueueProducer = SpscProducer<KavrelHwCommand>;
using AppQueueConsumer = SpscConsumer<KavrelHwCommand>;

// What the worker sees of the engine.
struct BridgeEngineView {
  std::shared_ptr<TelemetryPublisher> telemetry;
  std::shared_ptr<RtAudioGraphSlot> graph;
  std::shared_ptr<EngineControlMirror> mirror;
};

// A snapshot of the counters for the stats document.
struct BridgeStats {
  using KindMap = std::vector<std::pair<std::uint16_t, std::uint64_t>>;  // non-zero entries only
  bool attached = false;
  std::uint64_t polls = 0, poll_errors = 0, wait_errors = 0, max_poll_gap_us = 0, app_ring_dropped = 0,
                offline_drains = 0, feedback_records_sent = 0, feedback_ticks = 0, feedback_max_tick_gap_us = 0,
                feedback_short = 0, echo_suppressed = 0, mirror_resyncs = 0, invalid_records = 0;
  KindMap engine, app, pending, hw_ring_dropped, feedback_by_kind;
};

// Attach statuses.
enum class AttachStatus : std::int32_t {
  kOk = 0,
  kNullArgument = -1,
  kAlreadyAttached = -2,
  kThreadFailed = -5,
  kLayoutMismatch = -6,
  kNoCommandRing = -9,
};

class HwBridge {
 public:
  explicit HwBridge(AudioEngine& engine);
  HwBridge(BridgeEngineView view, RtProducer command_ring);
  ~HwBridge();
  HwBridge(const HwBridge&) = delete;
  HwBridge& operator=(const HwBridge&) = delete;

  AttachStatus attach(const HwSession& session, HwRecordLayoutFn record_layout);
  // 0 when not attached or the worker came back; -9 when it ended by a fault (its command ring
  // is taken back all the same, so a later attach works).
  std::int32_t detach();
  // Copies up to `max` queued application records (at most the queue's capacity); -1 for a null
  // array with a non-zero maximum.
  std::int32_t drain_app(KavrelHwCommand* out, std::uint32_t max);
  BridgeStats stats();

 private:
  std::mutex mutex_;  // control side only; the worker never takes it
  BridgeEngineView view_;
  RtProducer command_ring_;  // while detached
  AppQueueConsumer app_queue_;
  std::shared_ptr<Counters> counters_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<WorkerSlot> slot_;
  std::thread thread_;
};

}  // namespace kavrel::engine
