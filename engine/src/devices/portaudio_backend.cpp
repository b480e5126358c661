/*
 * Binds audio streams by turning a remembered device, an input map and the Bluetooth limits into
 * one call to the platform layer. open_stream wraps the callback in a renderer, gives that to a
 * new stream and leaves the opening to force_rebind, which set_buffer_frames uses as well. The
 * stream holds a bare pointer to the renderer, so close_stream ends the stream first. The mutex
 * covers only the device cache; the stream, renderer and selection are used without it, so calls
 * that replace them must not overlap calls that use them.
 */
#include "devices/portaudio_backend.h"

#include <algorithm>
#include <cmath>

#include "contracts/text_util.h"

namespace kavrel::engine {

PortAudioBackend::~PortAudioBackend() { close_stream(); }

AudioDeviceDescriptor PortAudioBackend::describe(const PlatformDeviceInfo& info) {
  AudioDeviceDescriptor d;
  // Device and status documents carry these as JSON text: valid UTF-8 only, and a name to show.
  d.id = contracts::utf8_lossy(info.id);
  d.name = contracts::trim_unicode(info.name).empty() ? d.id : contracts::utf8_lossy(info.name);
  d.driver = AudioDriverKind::PortAudio;
  d.output_channels = info.output_channels;
  d.input_channels = info.input_channels;
  // platform_list_devices already leaves out rates beyond this range; the clamp keeps the rule for
  // an info that a caller fills in itself.
  d.sample_rate = std::clamp<std::uint32_t>(info.sample_rate, 8000, 384000);
  d.transport = info.transport;
  d.is_virtual = info.is_virtual;
  return d;
}

std::vector<AudioDeviceDescriptor> PortAudioBackend::enumerate_devices() {
  std::uint64_t generation = 0;
  if (stream_) {
    generation = stream_->poll_status().device_list_changes;
    std::lock_guard<std::mutex> lock(cache_mutex_);
    // A cached list serves only while the generation matches and its age is below ten seconds: the
    // cast drops fractions, so 9.9 s counts as 9 and hits, while 10.0 s misses.
    if (cache_ && cache_->generation == generation &&
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - cache_->taken).count() <= 9)
      return cache_->list;
  }
  std::vector<AudioDeviceDescriptor> list;
  for (const auto& info : platform_list_devices(false)) list.push_back(describe(info));
  if (stream_) {
    std::lock_guard<std::mutex> lock(cache_mutex_);
    // The generation was read before listing, so if the devices are re-read meanwhile, the entry
    // carries the older number and the next call misses.
    cache_ = Cache{generation, std::chrono::steady_clock::now(), list};
  }
  return list;
}

std::optional<std::string> PortAudioBackend::default_output_device_id() { return platform_default_output_id(); }
std::optional<std::string> PortAudioBackend::default_input_device_id() { return platform_default_input_id(); }

void PortAudioBackend::invalidate_device_cache() {
  std::lock_guard<std::mutex> lock(cache_mutex_);
  cache_.reset();
}

// No id means the default output. An id that is not listed counts as not Bluetooth.
bool PortAudioBackend::is_bluetooth_device(const std::optional<std::string>& device_id) {
  const std::optional<std::string> id = device_id ? device_id : default_output_device_id();
  if (!id) return false;
  for (const auto& d : enumerate_devices())
    if (d.id == *id) return d.transport == AudioTransport::Bluetooth;
  return false;
}

BackendResult<bool> PortAudioBackend::set_input_map(const std::optional<std::string>& device_id,
                                                    const InputMap& map) {
  if (device_id && (device_id->empty() || device_id->find('\0') != std::string::npos))
    return BackendError{"device id must be non-empty and contain no NUL"};
  const bool any = std::any_of(map.begin(), map.end(), [](const auto& s) { return s.has_value(); });
  // Only a map that assigns a channel is refused, so an empty map can still be set on a Bluetooth
  // device. Both refusals come before the stores and leave the previous map intact.
  if (any && is_bluetooth_device(device_id)) return BackendError{"Bluetooth input capture is disabled"};
  const bool changed = map != input_map_ || device_id != input_map_device_;
  // The map is only stored here. A running stream keeps its channels until the next force_rebind
  // reads the map.
  input_map_ = map;
  input_map_device_ = device_id;
  return changed;
}

DeviceCapabilities PortAudioBackend::device_capabilities(const AudioDeviceDescriptor& device) {
  DeviceCapabilities caps;
  // Probing opens devices, which PortAudio allows beside a running stream; the list it probes
  // is the one in force, re-read only between streams.
  for (const auto& info : platform_list_devices(true)) {
    if (info.id != device.id) continue;
    // At most the first 16 entries are copied. A device that is no longer listed gives empty
    // lists.
    caps.sample_rates.assign(info.sample_rates.begin(), info.sample_rates.begin() + std::min<std::size_t>(info.sample_rates.size(), 16));
    caps.buffer_sizes.assign(info.buffer_sizes.begin(), info.buffer_sizes.begin() + std::min<std::size_t>(info.buffer_sizes.size(), 16));
    break;
  }
  return caps;
}

BackendResult<AudioRoutingMode> PortAudioBackend::open_stream(const std::optional<std::string>& device_id,
                                                              std::uint32_t buffer_frames, RenderCallback callback,
                                                              double sample_rate) {
  close_stream();
  renderer_ = std::make_unique<DeviceRenderer>(std::move(callback));
  stream_ = std::make_unique<PlatformStream>(renderer_.get());
  // close_stream above has just refilled jack_memory_ from the old stream, so the connections pass
  // straight on to the new one.
  stream_->keep_jack_memory(std::move(jack_memory_));
  auto bound = force_rebind(device_id, buffer_frames, sample_rate);
  if (!bound) close_stream();
  return bound;
}

void PortAudioBackend::close_stream() {
  invalidate_device_cache();
  // The stream stops before the renderer it calls is dropped.
  if (stream_) {
    stream_->stop();
    // The memory lives in the stream object and has to be moved out before the reset destroys it.
    jack_memory_ = stream_->take_jack_memory();
    stream_.reset();
  }
  renderer_.reset();
}

// Reuses the existing stream object and renderer with a new device or format. A failed bind leaves
// both in place, so a later call can try again; selected_device_ then still names the last device
// that was bound.
BackendResult<AudioRoutingMode> PortAudioBackend::force_rebind(const std::optional<std::string>& device_id,
                                                               std::uint32_t buffer_frames, double sample_rate) {
  invalidate_device_cache();
  if (!stream_) return BackendError{kPortAudioNoStream};
  // The old stream closes first so that the device list can be read afresh.
  stream_->stop();
  // An explicit id wins, then the last bound device, then the default output.
  std::optional<std::string> target = device_id ? device_id : selected_device_;
  if (!target) target = default_output_device_id();
  const bool bt = is_bluetooth_device(target);
  const std::uint32_t frames = stream_buffer_frames(bt, buffer_frames);
  if (target && target->find('\0') != std::string::npos) return BackendError{"device id contains NUL"};
  std::array<std::int32_t, 8> map;
  map.fill(-1);
  // Slots left at -1 carry no input. The map is copied only when it was set for exactly this id
  // and the output is not Bluetooth.
  if (!bt && input_map_device_ == target)
    for (std::size_t i = 0; i < 8; ++i)
      if (input_map_[i]) map[i] = *input_map_[i];
  const int code = stream_->open_and_start(target, frames, map, sample_rate);
  if (code != kPlatformStarted) {
    return BackendError{std::string(kPortAudioOpenFailed) + std::to_string(code) + ")"};
  }
  requested_frames_ = frames;
  requested_rate_ = sample_rate;
  selected_device_ = stream_->bound_device();
  return stream_->poll_status().output_channels >= 4 ? AudioRoutingMode::QuadMasterPfl
                                                      : AudioRoutingMode::SystemStereo;
}

bool PortAudioBackend::set_buffer_frames(std::uint32_t frames) {
  if (!stream_) return false;
  // Applying a new size reopens the stream on the same device at the last requested rate.
  return force_rebind(selected_device_, std::clamp<std::uint32_t>(frames, 64, 4096), requested_rate_).ok();
}

AudioBackendStatus PortAudioBackend::status() {
  if (!stream_) return AudioBackendStatus::idle();
  const PlatformStreamStatus s = stream_->poll_status();
  AudioBackendStatus st;
  st.nominal_sample_rate = s.nominal_rate;
  st.actual_sample_rate = s.actual_rate;
  st.overload_events = s.overloads;
  st.device_list_changes = s.device_list_changes;
  st.buffer_frames = s.buffer_frames;
  st.output_channels = static_cast<std::uint16_t>(s.output_channels);
  st.running = s.running;
  st.alive = s.alive;
  st.io_running = s.io_running;
  return st;
}

// Taking the count clears it, so two readers would each see only part of the overloads.
std::uint64_t PortAudioBackend::take_overload_count() { return stream_ ? stream_->take_overload_count() : 0; }

}  // namespace kavrel::engine
