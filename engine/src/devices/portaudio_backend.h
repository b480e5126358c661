// The back end on the platform stream layer: keeps the device selection and the input map, owns
// the stream and the device renderer it drives, turns listed devices into descriptors, caches the
// device list while a stream runs and applies the Bluetooth limits when it binds a stream.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>

#include "devices/audio_backend.h"
#include "devices/device_render.h"
#include "devices/platform_stream.h"

namespace kavrel::engine {

inline constexpr const char* kPortAudioNoStream = "PortAudio stream not initialized";
// Followed by the status code (a PortAudio error or a PlatformOpenCode) and ")".
inline constexpr const char* kPortAudioOpenFailed = "PortAudio stream open failed (status ";

class PortAudioBackend : public AudioBackend {
 public:
  PortAudioBackend() = default;
  ~PortAudioBackend() override;

  AudioDriverKind driver_kind() const override { return AudioDriverKind::PortAudio; }
  std::vector<AudioDeviceDescriptor> enumerate_devices() override;
  std::optional<std::string> default_output_device_id() override;
  std::optional<std::string> default_input_device_id() override;
  BackendResult<bool> set_input_map(const std::optional<std::string>& device_id,
                                    const InputMap& map) override;
  DeviceCapabilities device_capabilities(const AudioDeviceDescriptor& device) override;
  BackendResult<AudioRoutingMode> open_stream(const std::optional<std::string>& device_id,
                                              std::uint32_t buffer_frames, RenderCallback callback,
                                              double sample_rate) override;
  void close_stream() override;
  BackendResult<AudioRoutingMode> force_rebind(const std::optional<std::string>& device_id,
                                               std::uint32_t buffer_frames,
                                               double sample_rate) override;
  bool set_buffer_frames(std::uint32_t frames) override;
  bool deflect_bt_hfp_input() override { return false; }
  AudioBackendStatus status() override;
  std::uint64_t take_overload_count() override;
  std::optional<std::string> selected_device_id() override { return selected_device_; }

  bool is_bluetooth_device(const std::optional<std::string>& device_id);
  void invalidate_device_cache();

  static AudioDeviceDescriptor describe(const PlatformDeviceInfo& info);

 private:
  struct Cache {
    std::uint64_t generation = 0;
    std::chrono::steady_clock::time_point taken;
    std::vector<AudioDeviceDescriptor> list;
  };

  std::optional<std::string> selected_device_;
  std::optional<std::string> input_map_device_;
  InputMap input_map_{};
  std::unique_ptr<DeviceRenderer> renderer_;
  std::unique_ptr<PlatformStream> stream_;
  // The JACK ports' connections between a closed stream and the next one: every re-open, by the
  // engine's start, a change of device or settings or the watchdog, gives them back.
  JackPatchMemory jack_memory_;
  std::uint32_t requested_frames_ = 512;
  double requested_rate_ = 0;
  std::mutex cache_mutex_;
  std::optional<Cache> cache_;
};

}  // namespace kavrel::engine
