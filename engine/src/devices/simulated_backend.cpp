/*
 * Answers the back end's calls from one shared in-memory state instead of a device. open_stream
 * and force_rebind both end in rebind_locked, which picks a device, works out the format and
 * writes the status that later calls return. Methods that touch the shared state lock its mutex
 * first, so whoever else holds that state can change devices or flags between calls under the same
 * lock. The mutex is not recursive, so code that runs under it must not call the public methods
 * that lock it.
 */
#include "devices/simulated_backend.h"

#include <algorithm>

namespace kavrel::engine {

// Starts with a single stereo output that is both default and selected. The default input id does
// not match any entry in devices.
SimulatedHalState SimulatedHalState::make_default() {
  SimulatedHalState s;
  AudioDeviceDescriptor d;
  d.id = "sim-builtin-out";
  d.name = "MacBook Pro Speakers";
  d.sample_rate = 48000;
  d.output_channels = 2;
  d.input_channels = 1;
  d.is_virtual = false;
  d.driver = AudioDriverKind::CoreAudioAuhal;
  d.transport = AudioTransport::BuiltIn;
  s.devices.push_back(d);
  s.default_output_id = "sim-builtin-out";
  s.default_input_id = "sim-builtin-mic";
  s.selected_id = "sim-builtin-out";
  return s;
}

SimulatedAudioBackend::SimulatedAudioBackend()
    : SimulatedAudioBackend(std::make_shared<SharedSimulatedHal>()) {}

// The pointer must not be null, because the methods dereference it to reach the mutex.
SimulatedAudioBackend::SimulatedAudioBackend(std::shared_ptr<SharedSimulatedHal> state)
    : shared_(std::move(state)) {}

std::unique_ptr<SimulatedAudioBackend> SimulatedAudioBackend::with_state(
    std::shared_ptr<SharedSimulatedHal> state) {
  return std::make_unique<SimulatedAudioBackend>(std::move(state));
}

std::vector<AudioDeviceDescriptor> SimulatedAudioBackend::enumerate_devices() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return contracts::simulated_device_list(shared_->state.devices);
}
std::optional<std::string> SimulatedAudioBackend::default_output_device_id() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->state.default_output_id;
}
std::optional<std::string> SimulatedAudioBackend::default_input_device_id() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->state.default_input_id;
}
std::optional<std::string> SimulatedAudioBackend::selected_device_id() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->state.selected_id;
}

// Checks the map against the device and stores nothing, which is why success answers false,
// meaning unchanged.
BackendResult<bool> SimulatedAudioBackend::set_input_map(const std::optional<std::string>& device_id,
                                                         const InputMap& map) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  const SimulatedHalState& s = shared_->state;
  const std::optional<std::string> id = device_id ? device_id : s.default_output_id;
  // The limit stays 0 for an unknown device, so any assigned slot is refused while an empty map
  // passes. With one input channel, slot value 0 is accepted and 1 is refused.
  std::uint32_t limit = 0;
  if (id) {
    for (const auto& d : s.devices)
      if (d.id == *id) {
        limit = d.input_channels;
        break;
      }
  }
  for (const auto& slot : map)
    if (slot && *slot >= limit) return BackendError{"simulated input channel is unavailable"};
  return false;
}

DeviceCapabilities SimulatedAudioBackend::device_capabilities(const AudioDeviceDescriptor& device) {
  DeviceCapabilities caps;
  caps.sample_rates = {8000, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000};
  caps.sample_rates.push_back(device.sample_rate);
  // unique removes only neighbouring duplicates, so the sort must come first. A device at 44100 Hz
  // leaves 12 rates, one at 37800 Hz gives 13.
  std::sort(caps.sample_rates.begin(), caps.sample_rates.end());
  caps.sample_rates.erase(std::unique(caps.sample_rates.begin(), caps.sample_rates.end()),
                          caps.sample_rates.end());
  if (device.transport == AudioTransport::Bluetooth) {
    caps.buffer_sizes = {256, 512};
  } else {
    caps.buffer_sizes = {64, 128, 256, 512, 1024, 2048, 4096};
  }
  return caps;
}

BackendResult<AudioRoutingMode> SimulatedAudioBackend::rebind_locked(
    SimulatedHalState& s, const std::optional<std::string>& device_id, std::uint32_t buffer_frames,
    double sample_rate) {
  // Counted before the failure check, so failed attempts are included.
  s.rebind_count += 1;
  if (s.fail_next_rebind) {
    // The flag clears itself, so one setting fails one rebind. Selection, format and the alive
    // flag keep their earlier values.
    s.fail_next_rebind = false;
    s.status.running = false;
    s.status.io_running = false;
    return BackendError{"simulated rebind failure"};
  }
  const std::optional<std::string> target = device_id ? device_id : s.default_output_id;
  const AudioDeviceDescriptor* dev = nullptr;
  if (target) {
    for (const auto& d : s.devices)
      if (d.id == *target) {
        dev = &d;
        break;
      }
  }
  // These values stand when the target is not listed: the bind still succeeds with two channels,
  // at 48000 Hz unless a rate was requested.
  std::uint16_t channels = 2;
  std::uint32_t frames = std::clamp<std::uint32_t>(buffer_frames, 64, 4096);
  double rate = sample_rate > 0 ? sample_rate : 48000.0;
  if (dev) {
    channels = std::min<std::uint16_t>(dev->output_channels, 32);
    rate = sample_rate > 0 ? sample_rate : static_cast<double>(dev->sample_rate);
    // Clamps the requested size again from the start, so 64 becomes 256 and 2048 becomes 512.
    if (dev->transport == AudioTransport::Bluetooth) frames = std::clamp<std::uint32_t>(buffer_frames, 256, 512);
  }
  s.selected_id = target;
  s.status.running = true;
  s.status.alive = true;
  // When the flag is off, io_running keeps its previous value and is not cleared.
  if (s.io_runs_after_rebind) s.status.io_running = true;
  s.status.nominal_sample_rate = rate;
  s.status.actual_sample_rate = rate;
  s.status.buffer_frames = frames;
  s.status.output_channels = channels;
  s.status.default_input_bluetooth = false;
  return channels >= 4 ? AudioRoutingMode::QuadMasterPfl : AudioRoutingMode::SystemStereo;
}

BackendResult<AudioRoutingMode> SimulatedAudioBackend::force_rebind(
    const std::optional<std::string>& device_id, std::uint32_t buffer_frames, double sample_rate) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return rebind_locked(shared_->state, device_id, buffer_frames, sample_rate);
}

BackendResult<AudioRoutingMode> SimulatedAudioBackend::open_stream(
    const std::optional<std::string>& device_id, std::uint32_t buffer_frames, RenderCallback callback,
    double sample_rate) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  // The renderer is put in place before the bind and dropped again if that fails, so has_renderer
  // is true only after a successful open.
  renderer_ = std::make_unique<DeviceRenderer>(std::move(callback));
  auto result = rebind_locked(shared_->state, device_id, buffer_frames, sample_rate);
  if (!result) renderer_.reset();
  return result;
}

void SimulatedAudioBackend::close_stream() {
  // Declared outside the locked block so that the renderer, and the callback moved into it, are
  // destroyed after the mutex is released. A destructor that called back into this object would
  // otherwise deadlock.
  std::unique_ptr<DeviceRenderer> dropped;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->state.status.running = false;
    shared_->state.status.io_running = false;
    dropped = std::move(renderer_);
  }
}

bool SimulatedAudioBackend::set_buffer_frames(std::uint32_t frames) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  // Changes the reported size in place, without a rebind, so rebind_count does not move.
  shared_->state.status.buffer_frames = std::clamp<std::uint32_t>(frames, 64, 4096);
  return true;
}

bool SimulatedAudioBackend::deflect_bt_hfp_input() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->state.deflect_count += 1;
  shared_->state.default_input_id = "sim-builtin-mic";
  // With this flag cleared, the watchdog stops asking for another deflection.
  shared_->state.status.default_input_bluetooth = false;
  return true;
}

AudioBackendStatus SimulatedAudioBackend::status() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->state.status;
}

std::uint64_t SimulatedAudioBackend::take_overload_count() {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  const std::uint64_t n = shared_->state.status.overload_events;
  // Reading and clearing happen under one lock, so an event added by another holder of the lock is
  // not lost in between. The next status shows zero as well.
  shared_->state.status.overload_events = 0;
  return n;
}

}  // namespace kavrel::engine
