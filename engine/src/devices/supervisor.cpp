/*
 * Decides on each tick whether the audio stream is still good and reopens it when it is not. poll
 * reads the back end's status, then tries the Bluetooth silence checks, a scheduled recheck and
 * the general fault list in that order; the first that calls for a rebind ends the tick.
 * perform_rebind chooses the target through the shield, sets the backoff and records the resulting
 * format, against which later ticks compare. Times are seconds on the clock that the caller passes
 * in as now, so it must not run backwards.
 */
#include "devices/supervisor.h"

#include <algorithm>
#include <cmath>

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
  // Reached for None, and for a value outside the enum.
  return "";
}

// Reduces the facts that matter for routing to one number, so a change is found by a single
// comparison. The order of the mix calls is part of the result. The measured rate is left out
// because it varies while a stream runs; poll checks it separately.
std::uint64_t stream_signature(const AudioBackendStatus& st) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  auto mix = [&](std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
      h ^= (v >> (8 * i)) & 0xFF;
      h *= 0x100000001b3ull;
    }
  };
  mix(st.device_list_changes);
  mix(st.default_input_changes);
  mix(st.device_property_changes);
  // Rounding hides fractions of a hertz: 47999.8 and 48000.2 give the same signature. Values that
  // are not finite become 0, since llround has no defined result for them.
  mix(static_cast<std::uint64_t>(std::llround(std::isfinite(st.nominal_sample_rate) ? st.nominal_sample_rate : 0.0)));
  mix(st.output_channels);
  return h;
}

double EngineWatchdog::next_tick_at(double now) const {
  const double regular = now + 0.5;
  if (recheck_at && *recheck_at > now && *recheck_at < regular) return *recheck_at;
  return regular;
}

// Makes both silence checks available again for a newly opened stream.
void EngineWatchdog::stream_opened(bool bluetooth) {
  is_bluetooth = bluetooth;
  bt_stage_1 = bt_stage_2 = false;
  deflect_pending = false;
}

const AudioDeviceDescriptor* EngineWatchdog::resolve_target(const std::vector<AudioDeviceDescriptor>& devices,
                                                            const WatchdogObservations& obs, AudioBackend& backend,
                                                            SpeakerShield& shield) {
  return shield.select_target_device(devices, obs.requested_device_id, backend.default_output_device_id(), obs.now,
                                     obs.failover_from);
}

// Doubles from 0.25 s and stops at 8 s: attempts 0, 1, 2 give 0.25, 0.5, 1, and from attempt 5 on
// it stays at 8. Limiting the exponent keeps the conversion to int in range.
double EngineWatchdog::backoff_for(std::uint32_t attempts) {
  return std::min(0.25 * std::ldexp(1.0, static_cast<int>(std::min<std::uint32_t>(attempts, 10))), 8.0);
}

// Forgets faults and backoff but keeps the overload total, the expected format and the times of
// the last rebind and deflection.
void EngineWatchdog::reset() {
  healthy_since.reset();
  recheck_at.reset();
  deflect_pending = false;
  rebind_attempts = 0;
  backoff_until = 0;
  bt_silent_rebinds = 0;
  last_signature.reset();
}

WatchdogTickAction EngineWatchdog::poll(AudioBackend& backend, WatchdogState& state, const WatchdogObservations& obs,
                                        SpeakerShield& shield) {
  WatchdogTickAction report;
  report.device_id = backend.selected_device_id();
  report.state = state;
  if (state == WatchdogState::Stopped) return report;

  const auto devices = backend.enumerate_devices();
  const AudioBackendStatus status = backend.status();
  const std::uint64_t n = backend.take_overload_count();
  // An unsigned sum smaller than its start has wrapped, so the total sticks at the maximum.
  overloads_total = overloads_total + n < overloads_total ? ~0ull : overloads_total + n;
  const std::optional<std::string> selected = backend.selected_device_id();
  const double now = obs.now;
  bool bt_route = is_bluetooth;
  for (const auto& d : devices)
    if (selected && d.id == *selected && d.transport == AudioTransport::Bluetooth) bt_route = true;
  // Until a rebind has recorded a format, any format counts as matching.
  const bool format_matches = !format_known || (std::lround(status.nominal_sample_rate) == expected_rate &&
                                                status.output_channels == expected_channels);

  // A Bluetooth output whose hands-free input is in use sounds poor: move the input away and
  // look at the route again shortly after.
  if (bt_route && status.default_input_bluetooth && now - last_deflect_at >= kDeflectInterval &&
      backend.deflect_bt_hfp_input()) {
    last_deflect_at = now;
    report.deflected = true;
    recheck_at = now + kDeflectRecheckDelay;
    // Forces the coming recheck to rebind even if the stream looks healthy, because the open
    // stream still dates from before the input moved.
    deflect_pending = true;
  }

  const std::uint64_t signature = stream_signature(status);
  // A further change pushes the recheck back again, so a burst of device events leads to one look
  // after it settles. The first tick has nothing to compare with and only stores the signature.
  if (last_signature && *last_signature != signature) recheck_at = now + (bt_route ? kBluetoothRecheckDelay : kRecheckDelay);
  last_signature = signature;

  const double since = now - last_rebind_at;

  // A Bluetooth route is checked for silence twice after a rebind, at 1.2 s and at 3.2 s.
  if (bt_route && bt_silent_rebinds <= 5 && now >= backoff_until) {
    bool checked = false;
    // Each stage is used up when its time comes, whether or not the route was silent. If a 4 s
    // backoff holds the block off, both stages fall due together and make one check. The counter
    // limit allows six such rebinds before a healthy spell or another kind of route resets it.
    if (since >= 1.2 && !bt_stage_1) checked = bt_stage_1 = true;
    if (since >= 3.2 && !bt_stage_2) checked = bt_stage_2 = true;
    const bool silent = !status.running || !status.alive || !status.io_running || !format_matches ||
                        (obs.any_deck_playing && obs.heartbeat_age > 0.8);
    if (checked && silent) {
      bt_silent_rebinds += 1;
      perform_rebind(backend, state, devices, obs, RebindReason::BtSilentIo, shield, report);
      return report;
    }
  }

  if (recheck_at && now >= *recheck_at) {
    const AudioDeviceDescriptor* target = resolve_target(devices, obs, backend, shield);
    const bool healthy = status.running && status.alive && format_matches &&
                         (!obs.any_deck_playing || status.io_running);
    // The recheck ends quietly only if the shield would still pick the bound device and that
    // device is healthy. Otherwise the stream is reopened, or the recheck waits for the end of the
    // backoff.
    if (!deflect_pending && target && selected && target->id == *selected && healthy) {
      recheck_at.reset();
      deflect_pending = false;
    } else if (now < backoff_until) {
      recheck_at = backoff_until;
    } else {
      recheck_at.reset();
      deflect_pending = false;
      perform_rebind(backend, state, devices, obs, RebindReason::StreamSignatureChanged, shield, report);
      return report;
    }
  }

  // The first match wins, so a stopped stream is named as such and not by its symptoms. Apart from
  // that case, faults count only 1.5 or 2.5 s after a rebind, which gives a new stream time to
  // start calling back and settle.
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
    reason = RebindReason::RateDrift;
  } else if (since >= 1.5 && format_known &&
             (std::lround(status.nominal_sample_rate) != expected_rate || status.output_channels != expected_channels)) {
    reason = RebindReason::StreamSignatureChanged;
  }
  // Overloads alone never reopen a stream that runs: they are late callbacks (a busy machine, or
  // another client of a JACK server being late, which every client is told of), and a reopen
  // cannot make the machine faster. It only silences the output for a fifth of a second or more
  // and, as the new client joins the server, brings more overloads of its own. A stream that
  // stopped calling back is reopened for its stopped heartbeat or output above.

  if (reason == RebindReason::None) {
    state = WatchdogState::Healthy;
    if (!healthy_since) {
      healthy_since = now;
    } else if (now - *healthy_since >= 3.0) {
      // Attempts are forgiven only after three healthy seconds in a row, so a stream that fails
      // soon after each rebind keeps lengthening its backoff.
      rebind_attempts = 0;
      bt_silent_rebinds = 0;
    }
    report.state = state;
    return report;
  }
  healthy_since.reset();
  if (now < backoff_until) {
    // Failed is kept during the wait so that the state does not flicker between attempts. Retries
    // go on in that state.
    if (state != WatchdogState::Failed) state = WatchdogState::Recovering;
    report.state = state;
    report.reason = reason;
    report.retry_in_s = backoff_until - now;
    return report;
  }
  perform_rebind(backend, state, devices, obs, reason, shield, report);
  return report;
}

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
  bt_stage_1 = bt_stage_2 = false;
  recheck_at.reset();
  deflect_pending = false;
  if (!bt) bt_silent_rebinds = 0;
  const std::uint32_t frames = stream_buffer_frames(bt, obs.requested_buffer_frames);
  const double rate = obs.requested_sample_rate > 0 ? obs.requested_sample_rate
                                                    : (target ? static_cast<double>(target->sample_rate) : 48000.0);
  // The backoff is set before the outcome is known, so it also follows a successful rebind and
  // limits how often the stream can be reopened.
  const double backoff = backoff_for(rebind_attempts);
  rebind_attempts += 1;
  backoff_until = now + backoff;
  last_rebind_at = now;
  healthy_since.reset();
  report.reason = reason;
  report.retry_in_s = backoff;

  std::optional<BackendError> failure;
  std::optional<std::string> target_id;
  if (target) target_id = target->id;
  // Outputs exist but the shield allowed none. Passing an empty id on would let the back end
  // choose by itself, for example its last device, and bypass the shield. With no outputs listed
  // at all, the bind is still tried.
  if (!target && std::any_of(devices.begin(), devices.end(), [](const auto& d) { return d.output_channels > 0; })) {
    failure = BackendError{kShieldBlockedMessage};
  } else {
    const auto bound = backend.force_rebind(target_id, frames, rate);
    if (!bound) {
      failure = bound.error();
    } else {
      const AudioBackendStatus st = backend.status();
      // The upper bound fits in 32 bits, so the cast cannot overflow.
      expected_rate = static_cast<std::uint32_t>(std::lround(std::clamp(st.nominal_sample_rate, 0.0, 4e9)));
      expected_channels = st.output_channels;
      format_known = true;
      is_bluetooth = bt;
      // Taking the new stream's signature keeps changes caused by the rebind itself from
      // scheduling a recheck.
      last_signature = stream_signature(st);
      state = WatchdogState::Recovering;
      report.rebound = true;
      report.routing_mode = static_cast<std::uint8_t>(bound.value());
      report.device_id = backend.selected_device_id();
    }
  }
  // The attempt was already counted, so the twelfth one without a healthy spell between reports
  // Failed if it does not bind.
  if (failure) state = rebind_attempts >= 12 ? WatchdogState::Failed : WatchdogState::Recovering;
  report.state = state;
}

// Every key is written each time; a value that is absent appears as null.
std::string AudioEngineStatus::to_json() const {
  static constexpr const char* kStates[] = {"stopped", "healthy", "recovering", "failed"};
  contracts::json::Writer w;
  auto text_or_null = [&](const std::optional<std::string>& v) {
    if (v) w.string(*v);
    else w.null();
  };
  w.begin_object();
  // The names are indexed by the enum's numeric value, so their order must follow it. The mask
  // keeps the index within the four entries.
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

}  // namespace kavrel::engine
