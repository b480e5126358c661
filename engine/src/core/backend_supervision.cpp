// The supervisor's tick over the engine's backend cell: watchdog poll, rebind bookkeeping and the
// telemetry stall watch, run every half second while a stream is open.
#include <algorithm>

#include "core/audio_engine.h"
#include "devices/supervisor.h"

namespace kavrel::engine {

namespace supervisor {

BackendStatusResult tick(BackendCell& cell, SupervisorShared& shared, double now) {
  const std::uint64_t callbacks = shared.callbacks.load();
  if (callbacks != cell.opened_callbacks) cell.heartbeat_seen = true;
  if (callbacks != cell.opened_callbacks || cell.opened_at_s > now) {
    cell.opened_callbacks = callbacks;
    cell.opened_at_s = now;
  }
  const FfiEngineTelemetry frame = shared.telemetry->poll_ffi();
  bool playing = false;
  for (const auto& deck : frame.decks) playing = playing || deck.playing != 0;

  WatchdogObservations obs;
  obs.requested_device_id = cell.requested_device_id;
  obs.failover_from = cell.failover_from;
  obs.now = now;
  obs.heartbeat_age = std::max(0.0, now - cell.opened_at_s);
  obs.requested_sample_rate = cell.requested_sample_rate;
  obs.requested_buffer_frames = cell.requested_buffer_frames;
  obs.any_deck_playing = playing;

  const std::optional<std::string> before = cell.backend->selected_device_id();
  const std::uint32_t attempts = cell.watchdog.rebind_attempts;
  const WatchdogTickAction action = cell.watchdog.poll(*cell.backend, cell.state, obs, cell.shield);
  if (action.reason != RebindReason::None && !cell.first_problem_at) cell.first_problem_at = now;
  if (cell.watchdog.rebind_attempts > attempts) {
    cell.last_rebind_reason = rebind_reason_text(action.reason);
    // The device left behind is avoided by the next choice, so that a rebind does not keep
    // picking a device that has gone dead while others are available.
    if (before && action.reason != RebindReason::None) cell.failover_from = before;
  }
  if (action.rebound) {
    cell.rebind_count += 1;
    if (action.routing_mode != 255) cell.pending_routing = cell.routing_command(action.routing_mode);
    cell.opened_callbacks = shared.callbacks.load();
    cell.opened_at_s = now;
    cell.heartbeat_seen = false;
    cell.last_rebind_problem_at = cell.first_problem_at;
    cell.first_problem_at.reset();
    shared.first_callback_ns.store(0);
    shared.first_callback_rebind.store(cell.rebind_count);
    shared.first_callback_pending.store(true);
  } else if (action.state == WatchdogState::Healthy) {
    cell.first_problem_at.reset();
  }
  // Telemetry watch: a render thread that stops publishing frames for a quarter of a second
  // counts as stalled, so that commands are applied offline instead of waiting in the ring.
  const std::uint64_t published = shared.telemetry->published();
  const double now_ms = std::max(now, 0.0) * 1000.0;
  if (action.rebound || static_cast<double>(shared.opened_at_ms.load()) > now_ms ||
      published != shared.stall_seq.load()) {
    shared.stall_seq.store(published);
    shared.opened_at_ms.store(now_ms < 1.8446744073709552e19 ? static_cast<std::uint64_t>(now_ms) : ~0ull);
    shared.stall_suspected.store(false);
  }
  const AudioBackendStatus status = cell.backend->status();
  const double telemetry_age = now - static_cast<double>(shared.opened_at_ms.load()) / 1000.0;
  shared.stall_suspected.store(cell.stream_open &&
                               (telemetry_age >= kTelemetryStallSeconds || !status.running || !status.io_running));
  if (!cell.pending_routing.is_none() && cell.routing_producer.try_push(cell.pending_routing)) {
    cell.routing_pushed += 1;
    cell.pending_routing = RtAudioCommand::none();
  }
  return cell.publish(shared, now);
}

}  // namespace supervisor

}  // namespace kavrel::engine
