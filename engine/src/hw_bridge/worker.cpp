/*
 * Runs a loop that polls the controller about every millisecond, passes each record to the render
 * thread's command ring or to the application queue, and about 30 times a second sends engine
 * state back. When the command ring is full the command is lost, and its cells stay marked in
 * pending_cells_ so that feedback ticks resend the engine's values until the ring has been
 * consumed. If rendering stalls, the loop drains the ring itself. Times are microseconds since
 * run() began.
 */
#include "hw_bridge/worker.h"

#include <algorithm>
#include <thread>

#include "contracts/hw_records.h"
#include "core/audio_engine.h"
#include "hw_bridge/mirror.h"
#include "hw_bridge/routing.h"

namespace kavrel::engine {

namespace {

// Kinds the bridge turns into real-time commands; every other valid kind goes to the UI.
bool engine_bound(std::uint16_t kind) {
  // Has to agree with the cases in routing::route: a kind routed there but left out here would go
  // to the application queue instead. Kinds 4 and 17 to 19 are left out.
  return (kind >= 1 && kind <= 3) || (kind >= 5 && kind <= 16) || kind == 20 || kind == 21 ||
         (kind >= 210 && kind <= 212);
}
bool pending_kind(std::uint16_t kind) { return kind >= 22 && kind <= 25; }
constexpr std::uint16_t kDeviceOpened = 200;

// A negative gap cast straight to unsigned would become a huge number, which a running maximum
// would then keep.
std::uint64_t saturating_us(std::int64_t us) { return us > 0 ? static_cast<std::uint64_t>(us) : 0; }

}  // namespace

Worker::Worker(const HwSession& session, BridgeEngineView view, RtProducer command_ring, AppQueueProducer app_queue,
               std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<Counters> counters)
    : session_(session),
      view_(std::move(view)),
      command_ring_(std::move(command_ring)),
      app_queue_(std::move(app_queue)),
      stop_(std::move(stop)),
      counters_(std::move(counters)) {}

std::int64_t Worker::now_us() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_).count();
}

// Restarts the wait that ends a resync. The drain count is taken as a baseline and any earlier
// sighting of an empty ring is forgotten, since it says nothing about commands pushed later.
void Worker::arm_resync() {
  resync_armed_ = true;
  resync_armed_drains_ = counters_->offline_drains.load(std::memory_order_relaxed);
  resync_seen_ = false;
}

void Worker::run() {
  // Sets the zero point for now_us(), so it must come before any deadline is compared. The
  // feedback deadline starts at 0, which makes the first pass send feedback.
  start_ = std::chrono::steady_clock::now();
  std::int64_t deadline = 0;
  last_sequence_ = view_.telemetry->published();
  sequence_changed_us_ = 0;
  while (!stop_->load(std::memory_order_acquire)) {
    // Park until the deadline; detach sees the stop flag within one tick.
    for (std::int64_t now = now_us(); now < deadline; now = now_us()) {
      std::this_thread::sleep_until(start_ + std::chrono::microseconds(deadline));
      if (stop_->load(std::memory_order_acquire)) return;
    }
    poll_once();
    const std::int64_t now = now_us();
    check_stalled_render(now);
    if (now >= feedback_deadline_us_) feedback_tick(now);
    // Missed ticks are not caught up.
    deadline += kPollPeriodUs;
    const std::int64_t after = now_us();
    // With a deadline of 5000 and a pass ending at 7200, the next deadline of 6000 has already
    // gone by, so it moves to 8200.
    if (deadline <= after) deadline = after + kPollPeriodUs;
  }
}

void Worker::poll_once() {
  Counters& c = *counters_;
  const std::int64_t now = now_us();
  // last_poll_us_ is -1 until the first poll, which has no gap to report.
  if (last_poll_us_ >= 0) atomic_max(c.max_poll_gap_us, saturating_us(now - last_poll_us_));
  last_poll_us_ = now;
  const std::int32_t n = session_.poll(session_.session, commands_.data(), static_cast<std::uint32_t>(kPollBatch));
  // A count outside 0..kPollBatch is an error and no record is read, as the loop below would
  // otherwise index past the batch.
  if (n < 0 || n > static_cast<std::int32_t>(kPollBatch)) {
    c.poll_errors.fetch_add(1, std::memory_order_relaxed);
  } else {
    for (std::int32_t i = 0; i < n; ++i) {
      const KavrelHwCommand& record = commands_[static_cast<std::size_t>(i)];
      const auto kind = static_cast<std::uint16_t>(contracts::command_kind(record));
      KindCount* counts = c.kinds.find(kind);
      // A kind without a counter entry is counted as invalid and goes no further.
      if (counts == nullptr) {
        c.invalid_records.fetch_add(1, std::memory_order_relaxed);
      } else if (engine_bound(kind)) {
        route_engine(record, *counts);
      } else {
        queue_app(record, *counts);
      }
    }
  }
  c.polls.fetch_add(1, std::memory_order_relaxed);
}

void Worker::route_engine(const KavrelHwCommand& record, KindCount& counts) {
  // Only loop actions need fresh telemetry. For other kinds the older snapshot is passed along and
  // not read.
  if (record.kind == 210) snapshot_ = view_.telemetry->poll_ffi();  // the deck's loop flag
  const auto routed = routing::engine_commands(record, snapshot_);
  if (!routed) {
    counters_->invalid_records.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // Counts per record, not per command: if one of two commands is lost, the whole record counts as
  // dropped.
  bool dropped = false;
  for (const RtAudioCommand& cmd : *routed) {
    if (cmd.is_none()) continue;
    if (command_ring_.try_push(cmd)) {
      // While losses are pending, each later push also restarts the wait, so the resync cannot end
      // before this command has left the ring too.
      if (pending_cells_ != 0) arm_resync();
      continue;
    }
    // Lost: the controller now shows a value the engine never got. Resend the engine's own.
    const std::uint64_t touched = mirror::touched_cells(cmd);
    // Bits add up over several losses and are cleared together in feedback_tick.
    pending_cells_ |= touched;
    dropped = true;
    if (touched != 0) arm_resync();
  }
  (dropped ? counts.hw_ring_dropped : counts.engine).fetch_add(1, std::memory_order_relaxed);
}

void Worker::queue_app(const KavrelHwCommand& record, KindCount& counts) {
  KavrelHwCommand copy = record;
  if (pending_kind(record.kind)) {
    // The flag goes on the copy only. It marks the record as one that common_refusal would turn
    // away from the engine.
    copy.flags = static_cast<std::uint16_t>(copy.flags | routing::kAppOnlyFlag);
    counts.pending.fetch_add(1, std::memory_order_relaxed);
  } else {
    counts.app.fetch_add(1, std::memory_order_relaxed);
  }
  // Noted even if the queue is full, because the next feedback tick needs it whether or not the
  // application gets the record.
  if (record.kind == kDeviceOpened) device_change_ = true;
  if (!app_queue_.try_push(copy)) counters_->app_ring_dropped.fetch_add(1, std::memory_order_relaxed);
}

// A render side that stopped publishing while bridge commands wait: drain them here, but only
// when the graph's busy flag can be taken at once.
void Worker::check_stalled_render(std::int64_t now) {
  // Any change in the published count restarts the stall clock, so only kStallUs (250 ms) without
  // a new frame counts as a stall.
  const std::uint64_t seq = view_.telemetry->published();
  if (seq != last_sequence_) {
    last_sequence_ = seq;
    sequence_changed_us_ = now;
    return;
  }
  if (now - sequence_changed_us_ < kStallUs || command_ring_empty()) return;
  RtAudioGraphSlot& slot = *view_.graph;
  if (!slot.try_acquire()) return;
  // Gives the slot back on every way out below, including an exception from the drain.
  struct Release {
    RtAudioGraphSlot& s;
    ~Release() { s.release(); }
  } release{slot};
  // Rendering may have resumed between the first read and the acquire. In that case the ring is
  // left to it.
  if (view_.telemetry->published() != last_sequence_) return;
  slot.graph->drain_commands_offline();
  counters_->offline_drains.fetch_add(1, std::memory_order_relaxed);
}

void Worker::feedback_tick(std::int64_t now) {
  Counters& c = *counters_;
  bool resync_done = false;
  // A resync ends only with the ring empty, plus either an offline drain since arming or a newer
  // frame. If the ring is first seen empty at frame 40, a later tick must see 41 or above, as
  // frame 40 may predate the effect of the last commands.
  if (command_ring_empty()) {
    const std::uint64_t seq = view_.telemetry->published();
    resync_done = (resync_armed_ && c.offline_drains.load(std::memory_order_relaxed) != resync_armed_drains_) ||
                  (resync_seen_ && seq != resync_seen_sequence_);
    if (pending_cells_ != 0 && !resync_seen_) {
      resync_seen_ = true;
      resync_seen_sequence_ = seq;
    }
  }
  snapshot_ = view_.telemetry->poll_ffi();
  // Built before the pending cells are cleared, so the tick that ends a resync still resends them
  // one last time.
  const feedback::ResyncInput resync{pending_cells_, device_change_, feedback_short_};
  const feedback::BuildCounts built = feedback::build_records(feedback_state_, snapshot_, *view_.mirror, resync, feedback_);
  c.echo_suppressed.fetch_add(built.echoes_suppressed, std::memory_order_relaxed);
  c.mirror_resyncs.fetch_add(built.resync_records, std::memory_order_relaxed);
  if (resync_done) {
    resync_armed_ = false;
    resync_seen_ = false;
    pending_cells_ = 0;
  }
  device_change_ = false;
  feedback_short_ = false;

  const auto n = static_cast<std::int32_t>(feedback_.count);
  if (n > 0) {
    const std::int32_t accepted =
        session_.send_feedback(session_.session, feedback_.records.data(), static_cast<std::uint32_t>(n));
    // An error code differs from n as well, so failures and partial sends both set the flag that
    // the next build receives.
    if (accepted != n) {
      c.feedback_short.fetch_add(1, std::memory_order_relaxed);
      feedback_short_ = true;
    }
    // Keeps a negative or oversized result out of the unsigned total and the array index.
    if (accepted >= 0 && accepted <= n) {
      c.feedback_records_sent.fetch_add(static_cast<std::uint64_t>(accepted), std::memory_order_relaxed);
      for (std::int32_t i = 0; i < accepted; ++i) {
        const std::uint16_t kind = feedback_.records[static_cast<std::size_t>(i)].kind;
        if (kind < Counters::kFeedbackKinds) c.feedback_by_kind[kind].fetch_add(1, std::memory_order_relaxed);
      }
    }
  }

  // A tick far behind restarts the schedule from now instead of firing the missed ones.
  if (now - feedback_deadline_us_ >= kFeedbackLateUs)
    feedback_deadline_us_ = now + kFeedbackPeriodUs;
  else
    feedback_deadline_us_ += kFeedbackPeriodUs;
  // The first tick has no predecessor and reports a gap of 0.
  atomic_max(c.feedback_max_tick_gap_us, last_feedback_us_ < 0 ? 0 : saturating_us(now - last_feedback_us_));
  last_feedback_us_ = now;
  c.feedback_ticks.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace kavrel::engine
