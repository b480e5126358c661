// A back end with no hardware: an in-memory device model that lets device selection, binding,
// re-binding and channel maps run on a machine without audio devices. It never renders.
#pragma once

#include <memory>
#include <mutex>

#include "devices/audio_backend.h"
#include "devices/device_render.h"

namespace kavrel::engine {

// The whole simulated machine in one value. Once it is shared, its fields are read and written
// under SharedSimulatedHal's mutex.
struct SimulatedHalState {
  std::vector<AudioDeviceDescriptor> devices;
  std::optional<std::string> default_output_id;
  std::optional<std::string> default_input_id;
  std::optional<std::string> selected_id;
  AudioBackendStatus status = AudioBackendStatus::idle();
  // Counts rebind attempts, including failed ones and those made through open_stream.
  std::uint32_t rebind_count = 0;
  std::uint32_t deflect_count = 0;
  // Makes the next rebind or open fail once, then resets itself.
  bool fail_next_rebind = false;
  // Set to false to imitate a stream that starts but never calls back: after a close, a rebind
  // then gives running without io_running, which the watchdog reports as a stopped hardware output
  // once a deck plays.
  bool io_runs_after_rebind = true;

  static SimulatedHalState make_default();
};

// The state with its lock, shared between the back end and whoever created it.
struct SharedSimulatedHal {
  std::mutex mutex;
  SimulatedHalState state = SimulatedHalState::make_default();
};

class SimulatedAudioBackend : public AudioBackend {
 public:
  SimulatedAudioBackend();
  // Shares the given state, so several holders see the same devices and status.
  explicit SimulatedAudioBackend(std::shared_ptr<SharedSimulatedHal> state);
  static std::unique_ptr<SimulatedAudioBackend> with_state(std::shared_ptr<SharedSimulatedHal> state);

  // Matches the driver named in the default device's descriptor.
  AudioDriverKind driver_kind() const override { return AudioDriverKind::CoreAudioAuhal; }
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
  bool deflect_bt_hfp_input() override;
  AudioBackendStatus status() override;
  std::uint64_t take_overload_count() override;
  std::optional<std::string> selected_device_id() override;

  // force_rebind creates no renderer, so the status can say running while this is false.
  bool has_renderer() const { return renderer_ != nullptr; }

 private:
  // The caller must already hold the mutex that guards s.
  BackendResult<AudioRoutingMode> rebind_locked(SimulatedHalState& s,
                                                const std::optional<std::string>& device_id,
                                                std::uint32_t buffer_frames, double sample_rate);

  // Shared ownership keeps the state readable after the back end is destroyed.
  std::shared_ptr<SharedSimulatedHal> shared_;
  std::unique_ptr<DeviceRenderer> renderer_;
};

}  // namespace kavrel::engine
