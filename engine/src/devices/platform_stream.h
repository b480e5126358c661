// The platform stream layer over PortAudio (ALSA and JACK on Linux, CoreAudio on macOS): device
// listing with capabilities and stable ids, the default output, and one output stream that
// renders float non-interleaved blocks through the device renderer, pulling mapped inputs
// through the same stream. Nothing here throws; failures are return values.
//
// PortAudio fixes its device list when it is initialised and cannot re-list while a stream is
// open, so the layer re-lists (terminate and initialise again) only while no stream of this
// process is open: between streams and inside every rebind. While a stream runs, callers get the
// list taken when it opened.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "devices/device_render.h"
#include "devices/jack_patches.h"
#include "contracts/audio.h"

namespace kavrel::engine {

struct PlatformDeviceInfo {
  std::string id;    // "<host api>:<device name>", stable across re-listings
  std::string name;  // the device name
  std::string host_api;
  std::uint16_t output_channels = 0;  // at most 32
  std::uint16_t input_channels = 0;
  std::uint32_t sample_rate = 48000;  // the device's default rate, rounded
  contracts::AudioTransport transport = contracts::AudioTransport::Other;
  bool is_virtual = false;
  std::vector<std::uint32_t> sample_rates;
  std::vector<std::uint32_t> buffer_sizes;
};

struct PlatformStreamStatus {
  bool running = false;     // the stream is started and PortAudio reports it active
  bool alive = false;       // the stream exists and its device answers
  bool io_running = false;  // a render callback ran within the last half second
  double nominal_rate = 0;
  double actual_rate = 0;
  std::uint32_t buffer_frames = 0;
  std::uint32_t output_channels = 0;
  std::uint32_t input_channels = 0;
  std::uint64_t overloads = 0;
  std::uint64_t device_list_changes = 0;
  std::uint64_t callbacks = 0;
};

// Classifies a listed device by its name: Bluetooth, HDMI or USB transports where the name says
// so; loopback and null devices are virtual. Sound servers (default, pulse, pipewire, JACK) are
// ordinary outputs.
void classify_platform_device(PlatformDeviceInfo& d);

// The standard rates and block sizes a device offers, in ascending order.
inline constexpr std::array<std::uint32_t, 12> kStandardRates{8000,  16000, 22050,  32000,  44100,  48000,
                                                              88200, 96000, 176400, 192000, 352800, 384000};
inline constexpr std::array<std::uint32_t, 7> kStandardBufferSizes{64, 128, 256, 512, 1024, 2048, 4096};

// Lists the devices, re-listing first when no stream of this process is open. Devices with
// neither outputs nor inputs, or with a rate outside 8000..384000 Hz, are left out.
// `with_capabilities` also probes each device's supported rates (slower).
std::vector<PlatformDeviceInfo> platform_list_devices(bool with_capabilities);
std::optional<std::string> platform_default_output_id();
std::optional<std::string> platform_default_input_id();

// Status codes of PlatformStream::open_and_start.
enum PlatformOpenCode : int {
  kPlatformStarted = 0,
  kPlatformNoHost = -2,          // PortAudio could not be initialised
  kPlatformDeviceMissing = -3,   // no such device, or no default output
  kPlatformBadParameter = -50,   // input map outside the device, or no output channels
};

class PlatformStream {
 public:
  explicit PlatformStream(DeviceRenderer* renderer);
  ~PlatformStream();
  PlatformStream(const PlatformStream&) = delete;
  PlatformStream& operator=(const PlatformStream&) = delete;

  // Tears down any open stream, re-lists the devices, then opens the device (the default output
  // when `device_id` is empty) with the requested rate (the device's own when below 8000) and
  // block size, and starts it. `input_map` holds device input channels or -1. Answers 0 or a
  // PortAudio error code / a PlatformOpenCode.
  int open_and_start(const std::optional<std::string>& device_id, std::uint32_t frames,
                     const std::array<std::int32_t, 8>& input_map, double sample_rate);
  void stop();
  PlatformStreamStatus poll_status() const;
  std::uint64_t take_overload_count() { return overloads_.exchange(0, std::memory_order_acq_rel); }
  const std::optional<std::string>& bound_device() const { return bound_device_; }
  // What the last stream's JACK ports had (taken when the stream object goes), and what a new
  // stream object starts from.
  JackPatchMemory take_jack_memory() { return std::exchange(jack_memory_, {}); }
  void keep_jack_memory(JackPatchMemory memory) { jack_memory_ = std::move(memory); }

  // PortAudio's callback; public only for the C linkage shim in the source file.
  int render(const void* input, void* output, unsigned long frames, unsigned long status_flags);

 private:
  DeviceRenderer* renderer_;
  void* pa_stream_ = nullptr;
  std::optional<std::string> bound_device_;
  double sample_rate_ = 48000.0;
  std::uint32_t buffer_frames_ = 512;
  std::uint32_t output_channels_ = 0;
  std::uint32_t device_input_channels_ = 0;  // channels opened on the input side
  std::uint32_t input_count_ = 0;
  std::array<std::uint16_t, 8> input_channels_{};
  bool started_ = false;
  std::atomic<std::uint64_t> overloads_{0};
  std::atomic<std::uint64_t> callbacks_{0};
  std::atomic<std::int64_t> last_callback_ns_{0};
  std::uint64_t list_generation_ = 0;
  bool jack_stream_ = false;  // the stream runs on a JACK server
  // The JACK ports' connections from one stream to the next (jack_patches.h); the back end
  // carries them from one stream object to the next.
  JackPatchMemory jack_memory_;
};

// How many times the device list was re-read in this process.
std::uint64_t platform_list_generation();

}  // namespace kavrel::engine
