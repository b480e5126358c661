// The render thread's path from a device buffer to the mix graph and back: the native entry
// point, the device renderer with its channel gain matrix, and two per-deck helpers (the heard
// tap and the scheduled parameter smoother).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "devices/render_io.h"

namespace kavrel::engine {

// The native block record that a device layer fills for each block.
struct KavrelCaRenderInfo {
  float* outputs[32];
  float* inputs[8];
  std::uint16_t input_channel_ids[8];
  std::uint32_t output_count;
  std::uint32_t input_count;
  std::uint32_t frames;
  std::uint64_t host_time_ns;
  double sample_rate;
};

inline constexpr std::size_t kMaxDeviceOutputs = 32;
inline constexpr std::size_t kMaxDeviceInputs = 8;
inline constexpr std::string_view kBadRenderDimensions =
    "invalid device render buffer dimensions or sample rate";

// The six graph output buffers: master L/R, cue L/R, booth L/R.
struct RenderBuffers {
  std::array<std::vector<float>, 6> buffers;

  static RenderBuffers make_default();
  RenderIo io(std::size_t frames, std::span<const std::span<const float>> inputs,
              std::uint64_t host_time_ns, double sample_rate);
};

class DeviceRenderer {
 public:
  explicit DeviceRenderer(RenderCallback callback);

  // Validates the block, runs the render callback and maps the six sources onto the device
  // outputs. Returns an empty view on success, else the error text; on error every output is
  // zeroed.
  std::optional<std::string_view> render_with_input_sources(
      std::span<const std::span<const float>> inputs, const std::array<std::uint16_t, 8>& input_ids,
      std::span<const std::span<float>> outputs, double sample_rate, std::uint64_t host_time_ns);

  const RoutingPlan& routing() const { return routing_; }

  // Off: every block is mixed frame by frame, also while the matrix holds (tests compare the two).
  void set_block_mixing(bool on) { block_mixing_ = on; }

 private:
  using Matrix = std::array<std::array<float, 6>, kMaxDeviceOutputs>;
  void build_matrix(std::size_t device_channels, Matrix& m) const;
  bool mix_held_matrix(std::size_t k, std::size_t n, const RenderIo& io, std::span<const std::span<float>> outputs);

  RenderBuffers buffers_;
  Matrix current_{};
  Matrix target_{};
  Matrix increment_{};
  Matrix fresh_{};
  std::uint64_t ramp_steps_ = 0;
  bool matrix_valid_ = false;
  bool block_mixing_ = true;
  RenderCallback callback_;
  RoutingPlan routing_ = no_channel_map_plan();
};

extern "C" void native_render_trampoline(DeviceRenderer* renderer, const KavrelCaRenderInfo* info);

// A three-band peak strip of what a deck sounded like: 150 slots per second over 8 seconds.
class HeardTap {
 public:
  static constexpr std::size_t kSlots = 1200;
  struct Slot {
    float low = 0, mid = 0, high = 0;
  };

  HeardTap() { prepare(48000.0); }
  void prepare(double rate);
  void push_block(std::span<const float> left, std::span<const float> right);
  // push_block of n frames known to be zero.
  void push_silence(std::size_t n);

  // Reader side: copies slot i; false while the writer is mid-slot.
  bool read_slot(std::size_t index, Slot& out) const;
  std::uint32_t write_index() const { return write_index_.load(std::memory_order_acquire); }
  double frame_accumulator() const { return accumulator_; }
  double slot_length() const { return slot_length_; }

 private:
  void write_slot(float low, float mid, float high);

  std::array<std::array<std::atomic<float>, 3>, kSlots> ring_{};
  std::atomic<std::uint32_t> write_index_{0};
  std::atomic<std::uint64_t> sequence_{0};
  double coeff_low_ = 0, coeff_high_ = 0;
  double state_low_ = 0, state_high_ = 0;
  double slot_length_ = 320;
  double accumulator_ = 0;
  float peak_low_ = 0, peak_mid_ = 0, peak_high_ = 0;
};

// One smoothed parameter driven by scheduled events, stepped every 4 ms.
struct ParamSmoother {
  struct Event {
    double time = 0;
    double duration = 0;
    std::uint8_t spare[8] = {};
    double value = 0;
    bool active = false;
    std::uint8_t flags = 0;  // bit 0: timed ramp
    std::uint8_t curve = 0;  // bit 0: logarithmic
    std::uint32_t tag = 0;
    std::uint8_t tag_byte = 0;
  };

  double value = 0;
  double target = 0;
  double time_constant = 0.05;
  double time_offset = 0;
  double glide_step = 0;
  double last_output = 0;
  double ramp_start = 0, ramp_duration = 0, ramp_from = 0, ramp_to = 0;
  std::uint8_t ramp_flag_a = 0, ramp_flag_b = 0;
  std::uint8_t mode = 2;
  std::uint32_t ramp_tag = 0;
  std::uint8_t ramp_tag_byte = 0;
  std::array<Event, 32> events{};
  std::uint32_t glide_ticks = 0;
  bool glide_log = false;

  double step_tick(double now);
};

}  // namespace kavrel::engine
