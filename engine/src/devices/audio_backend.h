// The interface through which the engine reaches audio hardware, the records that cross it,
// and the Speaker Shield that picks an output device when the user has not chosen one.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "devices/render_io.h"
#include "contracts/audio.h"
#include "contracts/audio_devices.h"

namespace kavrel::engine {

// The audio value enumerations are the shared contract ones.
using contracts::AudioDriverKind;
using contracts::AudioRoutingMode;
using contracts::AudioTransport;
using contracts::WatchdogState;

enum class AudioShareMode : std::uint8_t { shared = 0, exclusive = 1 };

using contracts::AudioDeviceDescriptor;
using DeviceCapabilities = contracts::AudioDeviceCapabilities;

struct AudioBackendStatus {
  double nominal_sample_rate = 48000.0;
  double actual_sample_rate = 48000.0;
  std::uint64_t overload_events = 0;
  std::uint64_t device_list_changes = 0;
  std::uint64_t default_input_changes = 0;
  std::uint64_t device_property_changes = 0;
  std::uint32_t buffer_frames = 512;
  std::uint16_t output_channels = 2;
  bool running = false;
  bool alive = true;
  bool io_running = false;
  bool hogged = false;
  bool default_input_bluetooth = false;

  static AudioBackendStatus idle() { return AudioBackendStatus{}; }
};

// What kind of failure a BackendError is, so that callers choose their answer from the kind and
// never from the text.
enum class BackendErrorKind : std::uint8_t {
  Device = 0,    // the back end or the device failed
  Poisoned = 1,  // the backend cell's lock was left broken by an earlier fault
  QueueFull = 2, // the real-time command ring had no room
  Refused = 3,   // the request does not fit the device (channel map, missing target)
};

// A failed back-end operation; its display form is the text alone.
struct BackendError {
  std::string message;
  BackendErrorKind kind = BackendErrorKind::Device;
};

// Either a value or a BackendError.
template <typename T>
class BackendResult {
 public:
  BackendResult(T value) : value_(std::move(value)) {}
  BackendResult(BackendError e) : error_(std::move(e)) {}
  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  const T& value() const { return *value_; }
  const BackendError& error() const { return *error_; }

 private:
  std::optional<T> value_;
  std::optional<BackendError> error_;
};

struct Unit {};
using BackendStatusResult = BackendResult<Unit>;

// Eight input slots, each empty or a zero-based device input channel number.
using InputMap = std::array<std::optional<std::uint16_t>, 8>;

struct AudioStreamInfo {
  std::string device_id;
  AudioShareMode share_mode = AudioShareMode::shared;
  std::uint32_t sample_rate = 0;
  std::uint32_t period_frames = 0;
  double period_ms = 0;
  std::uint32_t buffer_frames = 0;
  double buffer_ms = 0;
  std::optional<std::uint32_t> stream_latency_frames;
  std::optional<double> stream_latency_ms;
  bool latency_device_reported = false;
  std::optional<std::uint32_t> buffered_latency_estimate_frames;
  std::optional<double> buffered_latency_estimate_ms;
  std::optional<std::string> fallback_reason;
  bool is_running = false;
  bool is_io_running = false;
};


class AudioBackend {
 public:
  virtual ~AudioBackend() = default;

  virtual AudioDriverKind driver_kind() const = 0;
  virtual std::vector<AudioDeviceDescriptor> enumerate_devices() = 0;
  virtual std::optional<std::string> default_output_device_id() = 0;
  virtual std::optional<std::string> default_input_device_id() = 0;
  // Shared by every back end: shared mode is accepted, exclusive refused.
  virtual BackendStatusResult set_share_mode(AudioShareMode mode);
  virtual BackendResult<bool> set_input_map(const std::optional<std::string>& device_id,
                                            const InputMap& map) = 0;
  virtual DeviceCapabilities device_capabilities(const AudioDeviceDescriptor& device) = 0;
  virtual std::optional<AudioStreamInfo> stream_info() { return std::nullopt; }
  virtual BackendResult<AudioRoutingMode> open_stream(const std::optional<std::string>& device_id,
                                                      std::uint32_t buffer_frames,
                                                      RenderCallback callback,
                                                      double sample_rate) = 0;
  virtual void close_stream() = 0;
  virtual BackendResult<AudioRoutingMode> force_rebind(const std::optional<std::string>& device_id,
                                                       std::uint32_t buffer_frames,
                                                       double sample_rate) = 0;
  virtual bool set_buffer_frames(std::uint32_t frames) = 0;
  virtual bool deflect_bt_hfp_input() = 0;
  virtual AudioBackendStatus status() = 0;
  virtual std::uint64_t take_overload_count() = 0;
  virtual std::optional<std::string> selected_device_id() = 0;
};

// Request to open an output device.
struct AudioDeviceOpenOptions {
  std::optional<std::string> device_id;
  std::uint32_t sample_rate = 48000;
  std::uint32_t buffer_frames = 512;
  AudioShareMode share_mode = AudioShareMode::shared;

  // Empty when the request is acceptable, else the refusal text.
  std::optional<std::string> validate() const;
};

// Keeps remote-desktop, conferencing and virtual outputs from being chosen implicitly.
struct SpeakerShield {
  double last_block_s = -10.0;
  std::uint64_t repeat_blocks = 0;
  bool enabled = true;

  // The reverse-domain identifier of the remote-desktop product screened beside its name.
  static constexpr const char* kRemoteDesktopBundleId = "com.p5sys.jump";

  const AudioDeviceDescriptor* select_target_device(const std::vector<AudioDeviceDescriptor>& devices,
                                                    const std::optional<std::string>& requested_id,
                                                    const std::optional<std::string>& default_id,
                                                    double now_s,
                                                    const std::optional<std::string>& avoid_id);
  static bool is_remote_or_virtual_sink(const AudioDeviceDescriptor& device);
};

// The block size a stream asks for: a Bluetooth output takes 256..512 frames (512 when none was
// asked), any other output 64..4096 (256 when none was asked).
inline std::uint32_t stream_buffer_frames(bool bluetooth, std::uint32_t requested) {
  if (bluetooth) return requested == 0 ? 512 : std::clamp<std::uint32_t>(requested, 256, 512);
  return requested == 0 ? 256 : std::clamp<std::uint32_t>(requested, 64, 4096);
}

inline constexpr const char* kShieldBlockedMessage =
    "Speaker Shield blocked virtual outputs. Select one explicitly to use it.";

}  // namespace kavrel::engine
