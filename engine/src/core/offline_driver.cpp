/*
 * Runs the engine without sound hardware, one block per call. The driver and its backend share one
 * OfflineDevice: the backend places a renderer and the stream status in it when a stream is
 * opened, and render_block fetches that renderer and calls it on the driver's own buffers. Time is
 * counted in rendered frames, not read from a clock. So start must succeed before render_block can
 * produce anything, and stop ends it.
 */
#include "core/offline_driver.h"

#include <algorithm>
#include <cmath>

namespace kavrel::engine {

std::vector<AudioDeviceDescriptor> OfflineBackend::enumerate_devices() {
  AudioDeviceDescriptor d;
  d.id = kDeviceId;
  d.name = "Offline render";
  d.output_channels = 6;
  d.input_channels = 0;
  d.sample_rate = device_->rate;
  d.transport = AudioTransport::BuiltIn;
  return {d};
}

BackendResult<bool> OfflineBackend::set_input_map(const std::optional<std::string>&, const InputMap& map) {
  // A single set slot refuses the whole map. An empty map returns false, which
  // set_audio_channel_map takes as no restart needed.
  for (const auto& slot : map)
    if (slot) return BackendError{"offline device has no inputs"};
  return false;
}

DeviceCapabilities OfflineBackend::device_capabilities(const AudioDeviceDescriptor& d) {
  return DeviceCapabilities{{d.sample_rate}, {64, 128, 256, 512, 1024, 2048, 4096}};
}

BackendResult<AudioRoutingMode> OfflineBackend::open_stream(const std::optional<std::string>& device_id,
                                                            std::uint32_t buffer_frames, RenderCallback callback,
                                                            double sample_rate) {
  close_stream();
  device_->owned = std::make_unique<DeviceRenderer>(std::move(callback));
  auto result = force_rebind(device_id, buffer_frames, sample_rate);
  if (!result) {
    device_->owned.reset();
    return result;
  }
  // Published last with release order, so that the acquire load in render_block sees a fully built
  // renderer.
  device_->renderer.store(device_->owned.get(), std::memory_order_release);
  return result;
}

void OfflineBackend::close_stream() {
  // The pointer is cleared before its owner is reset, so a later render_block finds null rather
  // than a destroyed renderer.
  device_->renderer.store(nullptr, std::memory_order_release);
  device_->owned.reset();
  device_->status.running = false;
  device_->status.io_running = false;
}

BackendResult<AudioRoutingMode> OfflineBackend::force_rebind(const std::optional<std::string>&,
                                                             std::uint32_t buffer_frames, double sample_rate) {
  // A rate of zero or less, or NaN, falls back to the device's own rate.
  const double rate = sample_rate > 0 ? sample_rate : static_cast<double>(device_->rate);
  device_->status.running = true;
  device_->status.alive = true;
  device_->status.io_running = true;
  device_->status.nominal_sample_rate = rate;
  device_->status.actual_sample_rate = rate;
  device_->status.buffer_frames = std::clamp<std::uint32_t>(buffer_frames, 64, 4096);
  device_->status.output_channels = 6;
  return AudioRoutingMode::QuadMasterPfl;
}

bool OfflineBackend::set_buffer_frames(std::uint32_t frames) {
  device_->status.buffer_frames = std::clamp<std::uint32_t>(frames, 64, 4096);
  return true;
}

OfflineDriver::OfflineDriver(double sample_rate, std::uint32_t block_frames)
    : sample_rate_(sample_rate), block_frames_(std::clamp<std::uint32_t>(block_frames, 64, 4096)),
      device_(std::make_shared<OfflineDevice>()) {
  device_->rate = static_cast<std::uint32_t>(std::lround(sample_rate));
  engine_ = AudioEngine::with_backend(block_frames_, std::make_unique<OfflineBackend>(device_), sample_rate);
  // Sized once here; render_block passes bare pointers and relies on each buffer holding
  // block_frames_ samples.
  for (auto& o : outputs_) o.assign(block_frames_, 0.0f);
}

OfflineDriver::~OfflineDriver() { (void)engine_->stop(); }

BackendStatusResult OfflineDriver::start() { return engine_->start(engine_->now()); }
BackendStatusResult OfflineDriver::stop() { return engine_->stop(); }

bool OfflineDriver::render_block() {
  DeviceRenderer* renderer = device_->renderer.load(std::memory_order_acquire);
  if (renderer == nullptr) return false;
  KavrelCaRenderInfo info{};
  for (std::size_t c = 0; c < 6; ++c) info.outputs[c] = outputs_[c].data();
  info.output_count = 6;
  info.input_count = 0;
  info.frames = block_frames_;
  // Computed from the running total so that rounding does not add up: after 512 frames at 48000 Hz
  // it gives 10666667 ns. The first block is at 0.
  info.host_time_ns = static_cast<std::uint64_t>(std::llround(static_cast<double>(frames_rendered_) * 1e9 / sample_rate_));
  info.sample_rate = sample_rate_;
  native_render_trampoline(renderer, &info);
  frames_rendered_ += block_frames_;
  return true;
}

}  // namespace kavrel::engine
