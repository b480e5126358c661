// The audio supervisor: a thread that wakes every half second while a stream runs, lets the
// watchdog judge the back end's status and the render heartbeat, and rebinds the stream with an
// exponential back-off when the output is not healthy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "devices/audio_backend.h"

namespace kavrel::engine {

enum class RebindReason : std::uint8_t {
  EngineStopped = 0,
  HeartbeatStall = 1,
  HardwareOutputStopped = 2,
  DeckRenderStalled = 3,
  HardwareOverload = 4,
  RateDrift = 5,
  StreamSignatureChanged = 6,
  BtSilentIo = 7,
  DeviceUnhealthy = 8,
  None = 255,
};

const char* rebind_reason_text(RebindReason r);

// A fingerprint of what the back end reports about the stream's device set-up: the device
// notification counters, the nominal rate and the channel count. Any change asks for a recheck.
std::uint64_t stream_signature(const AudioBackendStatus& status);

struct WatchdogObservations {
  std::optional<std::string> requested_device_id;
  std::optional<std::string> failover_from;
  double now = 0;
  double heartbeat_age = 0;
  double requested_sample_rate = 48000;
  std::uint32_t requested_buffer_frames = 512;
  bool any_deck_playing = false;
  bool deck_render_stalled = false;
};

struct WatchdogTickAction {
  std::optional<std::string> device_id;
  double retry_in_s = 0;
  bool rebound = false;
  bool deflected = false;
  WatchdogState state = WatchdogState::Stopped;
  std::uint8_t routing_mode = 255;
  RebindReason reason = RebindReason::None;
};

struct EngineWatchdog {
  std::optional<double> healthy_since;
  std::optional<double> recheck_at;
  double backoff_until = 0;
  double last_rebind_at = 0;
  // Far in the past, so that the first Bluetooth input seen can be deflected at once.
  double last_deflect_at = -1e9;
  // The stream signature last seen; the first one seen is recorded, not taken as a change.
  std::optional<std::uint64_t> last_signature;
  std::uint64_t overloads_total = 0;
  bool format_known = false;
  std::uint32_t expected_rate = 0;
  std::uint16_t expected_channels = 0;
  std::uint32_t rebind_attempts = 0;
  std::uint32_t bt_silent_rebinds = 0;
  bool is_bluetooth = false;
  bool bt_stage_1 = false;
  bool bt_stage_2 = false;
  bool deflect_pending = false;

  // A recheck after a signature change, later on a Bluetooth route (its devices settle slower).
  static constexpr double kRecheckDelay = 0.3;
  static constexpr double kBluetoothRecheckDelay = 0.65;
  static constexpr double kDeflectRecheckDelay = 0.85;
  static constexpr double kDeflectInterval = 3.0;

  // When the supervisor ticks next after a tick at `now`: half a second later, or earlier for a
  // scheduled recheck.
  double next_tick_at(double now) const;
  // Clears the per-stream watch state when a stream opens on a device (Bluetooth or not).
  void stream_opened(bool bluetooth);

  // The back-off before the next attempt, from the attempts made so far:
  // 0.25, 0.5, 1, 2, 4, 8, 8 ... seconds.
  static double backoff_for(std::uint32_t attempts);

  // `state` is the cell's watchdog state, read and written here.
  WatchdogTickAction poll(AudioBackend& backend, WatchdogState& state, const WatchdogObservations& obs,
                          SpeakerShield& shield);
  void perform_rebind(AudioBackend& backend, WatchdogState& state, const std::vector<AudioDeviceDescriptor>& devices,
                      const WatchdogObservations& obs, RebindReason reason, SpeakerShield& shield,
                      WatchdogTickAction& report);
  void reset();

 private:
  const AudioDeviceDescriptor* resolve_target(const std::vector<AudioDeviceDescriptor>& devices,
                                              const WatchdogObservations& obs, AudioBackend& backend,
                                              SpeakerShield& shield);
};

// The audio status document the engine serves: the last snapshot published by the supervisor,
// with the live counters filled in when it is read.
struct AudioEngineStatus {
  WatchdogState state = WatchdogState::Stopped;
  bool supervisor_alive = false;
  std::optional<std::string> device_id;
  bool pinned = false;
  std::optional<std::string> failover_from;
  std::uint64_t rebind_count = 0;
  std::optional<std::string> last_rebind_reason;
  std::optional<double> last_rebind_gap_ms;
  std::uint64_t callbacks = 0;
  std::uint64_t frames_rendered = 0;
  std::optional<double> seconds_since_last_callback;
  std::uint64_t skipped_ticks = 0;
  std::uint64_t overloads = 0;
  std::uint64_t reaped_total = 0;
  std::uint64_t reap_overflows = 0;
  // Not part of the document: the problem time of the last rebind, for the gap.
  std::optional<double> last_rebind_problem_at;

  std::string to_json() const;
};

namespace supervisor {
// A stream whose render side has published no telemetry for this long counts as stalled.
inline constexpr double kTelemetryStallSeconds = 0.25;
}  // namespace supervisor

}  // namespace kavrel::engine
