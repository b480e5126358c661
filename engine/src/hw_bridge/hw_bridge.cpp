/*
 * Owns the worker thread's lifetime and passes the one command ring back and forth between bridge
 * and worker. attach checks the session and the record layout, moves the ring into a new worker
 * and starts the thread; detach raises the stop flag, joins and takes the ring back. The thread
 * and the bridge exchange the worker through a shared slot with its own mutex. drain_app and stats
 * read the queue and counters of the latest attachment, which stay in place after detach.
 */
#include "hw_bridge/hw_bridge.h"

#include <pthread.h>

#include <algorithm>

#include "contracts/hw_records.h"
#include "core/audio_engine.h"
#include "hw_bridge/worker.h"

namespace kavrel::engine {

namespace {

bool same_layout(const KavrelHwRecordLayout& a, const KavrelHwRecordLayout& b) {
  return a.layout_version == b.layout_version && a.command_size == b.command_size &&
         a.feedback_size == b.feedback_size && a.raw_event_size == b.raw_event_size &&
         a.layout_fingerprint == b.layout_fingerprint;
}

// The thread body: takes the worker out of the slot, runs it and puts it back. A fault ends the
// worker but still hands its command ring back, so the bridge can attach again.
void thread_main(std::shared_ptr<WorkerSlot> slot) noexcept {
  pthread_setname_np(pthread_self(), kHwBridgeThreadName);
  std::unique_ptr<Worker> worker;
  try {
    {
      // The lock covers only the handover; run lasts as long as the attachment and must not hold
      // it.
      std::lock_guard<std::mutex> lock(slot->mutex);
      worker = std::move(slot->worker);
    }
    if (worker) worker->run();
    std::lock_guard<std::mutex> lock(slot->mutex);
    // A worker back in the slot is how detach recognises a normal end.
    slot->worker = std::move(worker);
  } catch (...) {
    try {
      std::lock_guard<std::mutex> lock(slot->mutex);
      // If run threw, the worker is still held here, so its ring can be saved before the worker is
      // destroyed.
      if (worker) slot->returned_ring = worker->take_command_ring();
      slot->faulted = true;
    } catch (...) {
      // Nothing more can be saved; detach reports the fault.
    }
  }
  // Set last on both paths, so whoever reads true with acquire also sees what the thread left in
  // the slot.
  slot->finished.store(true, std::memory_order_release);
}

void collect(BridgeStats::KindMap& map, std::uint16_t kind, const std::atomic<std::uint64_t>& count) {
  const std::uint64_t v = count.load(std::memory_order_relaxed);
  if (v != 0) map.emplace_back(kind, v);
}

}  // namespace

HwBridge::HwBridge(AudioEngine& engine)
    : HwBridge(BridgeEngineView{engine.telemetry_share(), engine.graph_slot_share(), engine.control_mirror()},
               engine.bridge_producer().take()) {}

HwBridge::HwBridge(BridgeEngineView view, RtProducer command_ring)
    : view_(std::move(view)), command_ring_(std::move(command_ring)) {}

HwBridge::~HwBridge() {
  try {
    (void)detach();
  } catch (...) {
    // A thread that cannot be joined here would end the process; it was already stopped above.
  }
}

AttachStatus HwBridge::attach(const HwSession& session, HwRecordLayoutFn record_layout) {
  if (session.poll == nullptr || session.send_feedback == nullptr || record_layout == nullptr ||
      session.session == nullptr)
    return AttachStatus::kNullArgument;
  std::lock_guard<std::mutex> lock(mutex_);
  // A worker that ended by itself still leaves a joinable thread, so detach has to come before the
  // next attach.
  if (thread_.joinable()) return AttachStatus::kAlreadyAttached;
  KavrelHwRecordLayout theirs{};
  // The library must report success and match in version, all three record sizes and the
  // fingerprint, because records cross the boundary as raw arrays.
  if (record_layout(&theirs) != 0 || !same_layout(theirs, contracts::hw_record_layout()))
    return AttachStatus::kLayoutMismatch;

  auto queue = make_spsc_ring<KavrelHwCommand>(kAppQueueCapacity);
  auto counters = std::make_shared<Counters>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // The last check before the ring is moved; a refusal up to here leaves the bridge unchanged.
  if (!command_ring_.valid()) return AttachStatus::kNoCommandRing;

  auto slot = std::make_shared<WorkerSlot>();
  slot->worker = std::make_unique<Worker>(session, view_, std::move(command_ring_), std::move(queue.producer), stop,
                                          counters);
  try {
    thread_ = std::thread(thread_main, slot);
  } catch (...) {
    // The thread never started, so the worker is still in the slot and the ring comes back for
    // another attempt.
    command_ring_ = slot->worker->take_command_ring();
    return AttachStatus::kThreadFailed;
  }
  // Replaced only once the thread runs, so a failed attach keeps the previous queue and counters
  // readable.
  app_queue_ = std::move(queue.consumer);
  stop_ = std::move(stop);
  counters_ = std::move(counters);
  slot_ = std::move(slot);
  return AttachStatus::kOk;
}

std::int32_t HwBridge::detach() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!thread_.joinable()) return 0;
  stop_->store(true, std::memory_order_release);
  // Joining with mutex_ held cannot deadlock, since the worker never takes it, but other control
  // calls wait until the worker has stopped.
  thread_.join();
  std::shared_ptr<WorkerSlot> slot = std::move(slot_);
  std::lock_guard<std::mutex> slot_lock(slot->mutex);
  if (slot->worker) {
    command_ring_ = slot->worker->take_command_ring();
    slot->worker.reset();
    return 0;
  }
  // Without a returned ring the member stays as it is, and the next attach then reports
  // kNoCommandRing.
  if (slot->returned_ring.valid()) command_ring_ = std::move(slot->returned_ring);
  return -9;
}

std::int32_t HwBridge::drain_app(KavrelHwCommand* out, std::uint32_t max) {
  if (max == 0) return 0;
  if (out == nullptr) return -1;
  std::lock_guard<std::mutex> lock(mutex_);
  // Bounds one call even while the worker keeps adding records: a maximum of 5000 returns at most
  // 4096.
  const std::size_t limit = std::min<std::size_t>(max, kAppQueueCapacity);
  std::size_t n = 0;
  while (n < limit && app_queue_.try_pop(out[n])) ++n;
  return static_cast<std::int32_t>(n);
}

BridgeStats HwBridge::stats() {
  std::lock_guard<std::mutex> lock(mutex_);
  BridgeStats s;
  // After a fault the thread stays joinable until detach, so the finished flag is needed to report
  // it as not attached.
  s.attached = thread_.joinable() && slot_ && !slot_->finished.load(std::memory_order_acquire);
  // Before the first successful attach there are no counters, and the snapshot stays all zero.
  if (!counters_) return s;
  const Counters& c = *counters_;
  const auto get = [](const std::atomic<std::uint64_t>& a) { return a.load(std::memory_order_relaxed); };
  s.polls = get(c.polls);
  s.poll_errors = get(c.poll_errors);
  s.wait_errors = get(c.wait_errors);
  s.max_poll_gap_us = get(c.max_poll_gap_us);
  s.app_ring_dropped = get(c.app_ring_dropped);
  s.offline_drains = get(c.offline_drains);
  s.feedback_records_sent = get(c.feedback_records_sent);
  s.feedback_ticks = get(c.feedback_ticks);
  s.feedback_max_tick_gap_us = get(c.feedback_max_tick_gap_us);
  s.feedback_short = get(c.feedback_short);
  s.echo_suppressed = get(c.echo_suppressed);
  s.mirror_resyncs = get(c.mirror_resyncs);
  s.invalid_records = get(c.invalid_records);
  for (const KindCount& k : c.kinds.entries()) {
    collect(s.engine, k.kind, k.engine);
    collect(s.app, k.kind, k.app);
    collect(s.pending, k.kind, k.pending);
    collect(s.hw_ring_dropped, k.kind, k.hw_ring_dropped);
  }
  for (std::size_t kind = 0; kind < Counters::kFeedbackKinds; ++kind)
    collect(s.feedback_by_kind, static_cast<std::uint16_t>(kind), c.feedback_by_kind[kind]);
  return s;
}

}  // namespace kavrel::engine
