// Runs the real device render path without a device: an in-process back end whose stream is
// clocked by the caller, block by block, as fast as the caller asks.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <vector>

#include "devices/audio_backend.h"
#include "core/audio_engine.h"
#include "devices/device_render.h"

namespace kavrel::engine {

// The stream's device: one six-channel output (master, cue, booth pairs) at the engine's rate.
struct OfflineDevice {
  std::atomic<DeviceRenderer*> renderer{nullptr};
  std::unique_ptr<DeviceRenderer> owned;
  AudioBackendStatus status = AudioBackendStatus::idle();
  std::uint32_t rate = 48000;
};

class OfflineBackend : public AudioBackend {
 public:
  static constexpr const char* kDeviceId = "offline-out";
  explicit OfflineBackend(std::shared_ptr<OfflineDevice> device) : device_(std::move(device)) {}

  AudioDriverKind driver_kind() const override { return AudioDriverKind::CoreAudioAuhal; }
  std::vector<AudioDeviceDescriptor> enumerate_devices() override;
  std::optional<std::string> default_output_device_id() override { return std::string(kDeviceId); }
  std::optional<std::string> default_input_device_id() override { return std::nullopt; }
  BackendResult<bool> set_input_map(const std::optional<std::string>&, const InputMap& map) override;
  DeviceCapabilities device_capabilities(const AudioDeviceDescriptor&) override;
  BackendResult<AudioRoutingMode> open_stream(const std::optional<std::string>& device_id,
                                              std::uint32_t buffer_frames, RenderCallback callback,
                                              double sample_rate) override;
  void close_stream() override;
  BackendResult<AudioRoutingMode> force_rebind(const std::optional<std::string>& device_id,
                                               std::uint32_t buffer_frames, double sample_rate) override;
  bool set_buffer_frames(std::uint32_t frames) override;
  bool deflect_bt_hfp_input() override { return false; }
  AudioBackendStatus status() override { return device_->status; }
  std::uint64_t take_overload_count() override { return 0; }
  std::optional<std::string> selected_device_id() override { return std::string(kDeviceId); }

 private:
  std::shared_ptr<OfflineDevice> device_;
};

// Owns an engine on the offline back end and renders its blocks on the calling thread, with a
// host clock that advances by the frames rendered.
class OfflineDriver {
 public:
  OfflineDriver(double sample_rate, std::uint32_t block_frames);
  ~OfflineDriver();

  AudioEngine& engine() { return *engine_; }
  // Opens the stream; records pushed afterwards are applied at block starts.
  BackendStatusResult start();
  BackendStatusResult stop();

  // Renders one block through the device render path. Returns false when no stream is open.
  bool render_block();
  // The six channels of the last block (master L/R, cue L/R, booth L/R), block_frames long.
  std::span<const float> channel(std::size_t index) const { return {outputs_[index].data(), block_frames_}; }

  double sample_rate() const { return sample_rate_; }
  std::uint32_t block_frames() const { return block_frames_; }
  std::uint64_t frames_rendered() const { return frames_rendered_; }
  double seconds_rendered() const { return static_cast<double>(frames_rendered_) / sample_rate_; }

 private:
  double sample_rate_;
  std::uint32_t block_frames_;
  std::shared_ptr<OfflineDevice> device_;
  std::unique_ptr<AudioEngine> engine_;
  std::array<std::vector<float>, 6> outputs_;
  std::uint64_t frames_rendered_ = 0;
};

}  // namespace kavrel::engine
