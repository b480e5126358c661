/*
 * Checks on each tick whether the output stream still works, rebinds it when it does not, and
 * writes engine status as JSON. supervisor::tick measures callback progress and passes it, with
 * the playing state, to EngineWatchdog::poll, which picks one reason and calls perform_rebind once
 * the backoff has run out. The tick then copies the outcome into the BackendCell and the shared
 * atomics. Attempt count, backoff and expected format live in the watchdog between ticks, so
 * successive ticks on a cell need the same clock.
 */
#include "audio/supervisor.h"

#include <algorithm>
#include <cmath>

#include "audio/audio_engine.h"
#include "contracts/json/writer.h"

namespace kavrel::engine {

const char* rebind_reason_text(RebindReason r) {
  switch (r) {
    case RebindReason::EngineStopped: return "engine_stopped";
    case RebindReason::HeartbeatStall: return "heartbeat_stall";
    case RebindReason::HardwareOutputStopped: return "hardware_output_stopped";
    case RebindReason::DeckRenderStalled: return "deck_render_stalled";
    case RebindReason::HardwareOverload: return "hardware_overload";
    case RebindReason::RateDrift: return "rate_drift";
    case RebindReason::StreamSignatureChanged: return "stream_signature_changed";
    case RebindReason::BtSilentIo: return "bt_silent_io";
    case RebindReason::DeviceUnhealthy: return "device_unhealthy";
    case RebindReason::None: break;
  }
  return "";
}

// Doubles the wait with each attempt up to 8 s: 0 attempts give 0.25 s, 1 gives 0.5 s, and 5 or
// more give 8 s. The exponent is held at 10 so that a large count cannot overflow the conversion
// or the power.
double EngineWatchdog::backoff_for(std::uint32_t attempts) {
  return std::min(0.25 * std::ldexp(1.0, static_cast<int>(std::min<std::uint32_t>(attempts, 10))), 8.0);
}

// Clears the retry history but keeps last_rebind_at, the overload total and the expected stream
// format.
void EngineWatchdog::reset() {
  healthy_since.reset();
  rebind_attempts = 0;
  backoff_until = 0;
  overload_streak = 0;
}

// Returns a report and updates `state` in place. A stopped engine returns before its devices or
// overload count are read, so nothing is rebound while it is stopped.
WatchdogTickAction EngineWatchdog::poll(AudioBackend& backend, WatchdogState& state, const WatchdogObservations& obs,
                                        SpeakerShield& shield) {
  WatchdogTickAction report;
  report.device_id = backend.selected_device_id();
  report.state = state;
  if (state == WatchdogState::Stopped) return report;

  const auto devices = backend.enumerate_devices();
  const AudioBackendStatus status = backend.status();
  const std::uint64_t n = backend.take_overload_count();
  // Unsigned addition wraps to a smaller number on overflow; the comparison catches that and holds
  // the total at its maximum.
  overloads_total = overloads_total + n < overloads_total ? ~0ull : overloads_total + n;
  const double now = obs.now;
  const double since = now - last_rebind_at;
  // Overloads in the first 2.5 s after a rebind do not lengthen the streak, since a new stream may
  // still be settling. A poll without overloads ends it.
  if (n > 0 && since >= 2.5) overload_streak = overload_streak == ~0u ? overload_streak : overload_streak + 1;
  if (n == 0) overload_streak = 0;

  // The first matching test wins, so the order sets which reason is reported. Most tests wait 1.5
  // or 2.5 s after the last rebind attempt, or a fresh stream would be rebound again before it has
  // settled; a stream that is not running is reported at once.
  RebindReason reason = RebindReason::None;
  if (!status.running) {
    reason = RebindReason::EngineStopped;
  } else if (obs.any_deck_playing && since >= 2.5 && !status.io_running) {
    reason = RebindReason::HardwareOutputStopped;
  } else if (obs.any_deck_playing && since >= 2.5 && obs.heartbeat_age > 2.0) {
    reason = RebindReason::HeartbeatStall;
  } else if (obs.deck_render_stalled && since >= 2.5) {
    reason = RebindReason::DeckRenderStalled;
  } else if (since >= 1.5 && !status.alive) {
    reason = RebindReason::DeviceUnhealthy;
  } else if (since >= 1.5 && std::fabs(status.actual_sample_rate - status.nominal_sample_rate) > 500.0) {
    // The format is compared only once a rebind has recorded one. The drift limit is in Hz: 48000
    // nominal against 47400 actual differs by 600 and counts, 47600 does not.
    reason = RebindReason::RateDrift;
  } else if (since >= 1.5 && format_known &&
             (std::lround(status.nominal_sample_rate) != expected_rate || status.output_channels != expected_channels)) {
    // More than 3 overloads in one poll are enough alone; fewer need a second poll in a row with
    // overloads.
    reason = RebindReason::StreamSignatureChanged;
  } else if (since >= 2.5 && (n > 3 || overload_streak > 1)) {
    reason = RebindReason::HardwareOverload;
  }

  if (reason == RebindReason::None) {
    state = WatchdogState::Healthy;
    // Attempts are forgotten only after 3 s without a problem, so a stream that fails again soon
    // after each rebind keeps its growing backoff.
    if (!healthy_since) {
      healthy_since = now;
    } else if (now - *healthy_since >= 3.0) {
      rebind_attempts = 0;
    }
    report.state = state;
    return report;
  }
  healthy_since.reset();
  // Still waiting: the problem is reported but nothing is rebound. Failed is kept here, yet a
  // later poll past the backoff tries again.
  if (now < backoff_until) {
    if (state != WatchdogState::Failed) state = WatchdogState::Recovering;
    report.state = state;
    report.reason = reason;
    report.retry_in_s = backoff_until - now;
    return report;
  }
  perform_rebind(backend, state, devices, obs, reason, shield, report);
  return report;
}

// Chooses a target through the shield, books the attempt, then rebinds. The booking comes first so
// that a failed attempt also lengthens the backoff and restarts the settling times in poll.
void EngineWatchdog::perform_rebind(AudioBackend& backend, WatchdogState& state,
                                    const std::vector<AudioDeviceDescriptor>& devices, const WatchdogObservations& obs,
                                    RebindReason reason, SpeakerShield& shield, WatchdogTickAction& report) {
  const double now = obs.now;
  // The device being left is avoided (it stays a last resort), so that a rebind does not keep
  // choosing a device that has gone dead while another one is available.
  std::optional<std::string> avoid = backend.selected_device_id();
  if (!avoid) avoid = obs.failover_from;
  const AudioDeviceDescriptor* target =
      shield.select_target_device(devices, obs.requested_device_id, backend.default_output_device_id(), now, avoid);
  const bool bt = target && target->transport == AudioTransport::Bluetooth;
  const std::uint32_t frames = stream_buffer_frames(bt, obs.requested_buffer_frames);
  const double rate = obs.requested_sample_rate > 0 ? obs.requested_sample_rate
                                                    : (target ? static_cast<double>(target->sample_rate) : 48000.0);
  // Taken before the count goes up, so the first attempt waits 0.25 s and the second 0.5 s.
  const double backoff = backoff_for(rebind_attempts);
  rebind_attempts += 1;
  backoff_until = now + backoff;
  last_rebind_at = now;
  healthy_since.reset();
  overload_streak = 0;
  report.reason = reason;
  report.retry_in_s = backoff;

  std::optional<BackendError> failure;
  std::optional<std::string> target_id;
  if (target) target_id = target->id;
  // No target although an output device exists means the shield held them all back, so the backend
  // is not called. With no output device at all, the rebind goes ahead without a device id.
  if (!target && std::any_of(devices.begin(), devices.end(), [](const auto& d) { return d.output_channels > 0; })) {
    failure = BackendError{kShieldBlockedMessage};
  } else {
    const auto bound = backend.force_rebind(target_id, frames, rate);
    if (!bound) {
      failure = bound.error();
    } else {
      const AudioBackendStatus st = backend.status();
      // Remembers the format this rebind opened, which poll compares with later. The clamp keeps
      // the value inside 32 bits.
      expected_rate = static_cast<std::uint32_t>(std::lround(std::clamp(st.nominal_sample_rate, 0.0, 4e9)));
      expected_channels = st.output_channels;
      format_known = true;
      // Not Healthy yet: that takes a later poll that finds no problem.
      state = WatchdogState::Recovering;
      report.rebound = true;
      report.routing_mode = static_cast<std::uint8_t>(bound.value());
      report.device_id = backend.selected_device_id();
    }
  }
  // The count also includes successful rebinds since it was last cleared, so a failure on the 12th
  // attempt or later gives Failed.
  if (failure) state = rebind_attempts >= 12 ? WatchdogState::Failed : WatchdogState::Recovering;
  report.state = state;
}

std::string AudioEngineStatus::to_json() const {
  static constexpr const char* kStates[] = {"stopped", "healthy", "recovering", "failed"};
  contracts::json::Writer w;
  auto text_or_null = [&](const std::optional<std::string>& v) {
    if (v) w.string(*v);
    else w.null();
  };
  w.begin_object();
  // The mask keeps the index inside the four names.
  w.key("state").string(kStates[static_cast<std::size_t>(state) & 3]);
  w.key("supervisorAlive").boolean(supervisor_alive);
  w.key("deviceId");
  text_or_null(device_id);
  w.key("selection").string(pinned ? "pinned" : "auto");
  w.key("failoverFrom");
  text_or_null(failover_from);
  w.key("rebindCount").unsigned_integer(rebind_count);
  w.key("lastRebindReason");
  text_or_null(last_rebind_reason);
  w.key("lastRebindGapMs");
  if (last_rebind_gap_ms) w.f64(*last_rebind_gap_ms);
  else w.null();
  w.key("callbacks").unsigned_integer(callbacks);
  w.key("framesRendered").unsigned_integer(frames_rendered);
  w.key("secondsSinceLastCallback");
  if (seconds_since_last_callback) w.f64(*seconds_since_last_callback);
  else w.null();
  w.key("skippedTicks").unsigned_integer(skipped_ticks);
  w.key("overloads").unsigned_integer(overloads);
  w.key("reapedTotal").unsigned_integer(reaped_total);
  w.key("reapOverflows").unsigned_integer(reap_overflows);
  w.end_object();
  return w.take();
}

namespace supervisor {

// One supervisor pass over the cell. The order matters: progress is measured before poll uses it,
// and the cell is published last, with the results of this pass.
BackendStatusResult tick(BackendCell& cell, SupervisorShared& shared, double now) {
  const std::uint64_t callbacks = shared.callbacks.load();
  if (callbacks != cell.opened_callbacks) cell.heartbeat_seen = true;
  // opened_at_s moves forward whenever the callback count changes, so it holds the time of the
  // last progress seen: last change at 10.0 s and now 12.5 s give a heartbeat age of 2.5 s. A
  // clock that went backwards restarts the measure.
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

  // Read before poll, which may change both, so that the device left and a new attempt can be
  // recognised afterwards.
  const std::optional<std::string> before = cell.backend->selected_device_id();
  const std::uint32_t attempts = cell.watchdog.rebind_attempts;
  const WatchdogTickAction action = cell.watchdog.poll(*cell.backend, cell.state, obs, cell.shield);
  // Keeps the time of the first problem through repeated attempts, until a rebind succeeds or a
  // healthy poll clears it.
  if (action.reason != RebindReason::None && !cell.first_problem_at) cell.first_problem_at = now;
  // A higher count means an attempt was made, even a failed one; rebind_count below rises only on
  // success.
  if (cell.watchdog.rebind_attempts > attempts) {
    cell.last_rebind_reason = rebind_reason_text(action.reason);
    // The device left behind is avoided by the next choice, so that a rebind does not keep
    // picking a device that has gone dead while others are available.
    if (before && action.reason != RebindReason::None) cell.failover_from = before;
  }
  if (action.rebound) {
    cell.rebind_count += 1;
    // 255 stands for no routing change.
    if (action.routing_mode != 255) cell.pending_routing = cell.routing_command(action.routing_mode);
    // The heartbeat starts afresh, or the silence before the rebind would count against the new
    // stream.
    cell.opened_callbacks = shared.callbacks.load();
    cell.opened_at_s = now;
    cell.heartbeat_seen = false;
    cell.last_rebind_problem_at = cell.first_problem_at;
    cell.first_problem_at.reset();
    shared.first_callback_ns.store(0);
    shared.first_callback_rebind.store(cell.rebind_count);
    // Set last, so that a reader that sees the flag also finds the cleared time and the new rebind
    // number.
    shared.first_callback_pending.store(true);
  } else if (action.state == WatchdogState::Healthy) {
    cell.first_problem_at.reset();
  }
  const AudioBackendStatus status = cell.backend->status();
  shared.stall_suspected.store(cell.stream_open && (!status.running || !status.io_running));
  // The command stays pending when the queue does not accept it and is tried again on the next
  // tick; a later rebind may replace it first.
  if (!cell.pending_routing.is_none() && cell.routing_producer.try_push(cell.pending_routing)) {
    cell.routing_pushed += 1;
    cell.pending_routing = RtAudioCommand::none();
  }
  return cell.publish(shared, now);
}

}  // namespace supervisor

}  // namespace kavrel::engine
