#include "devices/device_render.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "dsp/silent_blocks.h"

namespace kavrel::engine {

RenderBuffers RenderBuffers::make_default() {
  RenderBuffers b;
  for (auto& v : b.buffers) v.assign(kMaxBlockFrames, 0.0f);
  return b;
}

RenderIo RenderBuffers::io(std::size_t frames, std::span<const std::span<const float>> inputs,
                           std::uint64_t host_time_ns, double sample_rate) {
  RenderIo io;
  frames = std::min(frames, kMaxBlockFrames);
  for (std::size_t i = 0; i < 6; ++i) io.outputs[i] = std::span<float>(buffers[i].data(), frames);
  const std::size_t n_in = std::min<std::size_t>(inputs.size(), 8);
  for (std::size_t i = 0; i < n_in; ++i) io.inputs[i] = inputs[i];
  io.input_count = n_in;
  for (std::size_t i = 0; i < 8; ++i) io.input_ids[i] = static_cast<std::uint16_t>(i);
  io.frames = frames;
  io.sample_rate = sample_rate;
  io.host_time_ns = host_time_ns;
  io.routing = no_channel_map_plan();
  io.rendered = true;
  return io;
}

DeviceRenderer::DeviceRenderer(RenderCallback callback)
    : buffers_(RenderBuffers::make_default()), callback_(std::move(callback)) {}

namespace {

void zero_all(std::span<const std::span<float>> outputs) {
  for (const auto& o : outputs) std::fill(o.begin(), o.end(), 0.0f);
}

std::uint32_t magnitude_bits(float v) {
  std::uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits & 0x7FFFFFFFu;
}

// Whether every sample is a number of magnitude below `limit` (a positive finite float): with the
// sign cleared the bits of floats order as their magnitudes, and a NaN's lie above every limit.
// (limit - 1 - magnitude) has its top bit set exactly when the magnitude reaches the limit; the
// bits are ORed over runs of 64 samples, which the compiler does several at a time.
bool all_below(const float* p, std::size_t n, float limit) {
  const std::uint32_t top = magnitude_bits(limit) - 1u;
  std::size_t i = 0;
  std::uint32_t over = 0;
  for (; i + 64 <= n; i += 64) {
    for (std::size_t j = 0; j < 64; ++j) over |= top - magnitude_bits(p[i + j]);
    if (over & 0x80000000u) return false;
  }
  for (; i < n; ++i) over |= top - magnitude_bits(p[i]);
  return (over & 0x80000000u) == 0;
}

}  // namespace

void DeviceRenderer::build_matrix(std::size_t k, Matrix& m) const {
  for (auto& row : m) row.fill(0.0f);
  const RoutingPlan& p = routing_;
  const bool has_map = plan_has_map(p);
  const bool split = has_map && p[41] != 0;
  if (!has_map || (split && k != 2)) {
    if (k == 1) {
      m[0][0] = 0.5f;
      m[0][1] = 0.5f;
    } else if (k >= 2) {
      m[0][0] = 1.0f;
      m[1][1] = 1.0f;
      if (k >= 4) {
        m[2][2] = 1.0f;
        m[3][3] = 1.0f;
      }
      if (k >= 6) {
        m[4][4] = 1.0f;
        m[5][5] = 1.0f;
      }
    }
    return;
  }
  if (split) {  // two channels: mono cue left, mono master right
    m[0][2] = 0.5f;
    m[0][3] = 0.5f;
    m[1][0] = 0.5f;
    m[1][1] = 0.5f;
    return;
  }
  auto map_pair = [&](std::size_t at, std::size_t source) {
    if (p[at] != 1) return;
    const std::size_t l = p[at + 1], r = p[at + 2];
    if (l < k && r < k) {
      m[l][source] = 1.0f;
      m[r][source + 1] = 1.0f;
    }
  };
  if (p[32] == 2) return;
  map_pair(32, 0);
  if (p[35] == 2) return;
  map_pair(35, 2);
  map_pair(38, 4);
}

bool DeviceRenderer::mix_held_matrix(std::size_t k, std::size_t n, const RenderIo& io,
                                     std::span<const std::span<float>> outputs) {
  if (!block_mixing_) return false;
  // A channel whose sources are all silent comes out as +0 whatever its gains: each sum stays +0
  // (or turns NaN with a non-finite gain, which the final step makes 0).
  const bool shortcuts = dsp::silent_block_shortcuts();
  std::array<std::int8_t, 6> silent{-1, -1, -1, -1, -1, -1};  // unknown until asked
  const auto source_silent = [&](std::size_t s) {
    if (silent[s] < 0) silent[s] = dsp::samples_silent(io.outputs[s].data(), n) ? 1 : 0;
    return silent[s] == 1;
  };
  for (std::size_t c = 0; c < k; ++c) {
    float* out = outputs[c].data();
    std::fill_n(out, n, 0.0f);
    if (shortcuts) {
      bool all_silent = true;
      for (std::size_t s = 0; s < 6 && all_silent; ++s)
        if (current_[c][s] != 0.0f) all_silent = source_silent(s);
      if (all_silent) continue;
    }
    for (std::size_t s = 0; s < 6; ++s) {
      const float g = current_[c][s];
      if (g == 0.0f) continue;
      const float* x = io.outputs[s].data();
      for (std::size_t i = 0; i < n; ++i) out[i] = std::isfinite(x[i]) ? out[i] + g * x[i] : out[i];
    }
    for (std::size_t i = 0; i < n; ++i) out[i] = std::isfinite(out[i]) ? std::clamp(out[i], -1.0f, 1.0f) : 0.0f;
  }
  return true;
}

std::optional<std::string_view> DeviceRenderer::render_with_input_sources(
    std::span<const std::span<const float>> inputs, const std::array<std::uint16_t, 8>& input_ids,
    std::span<const std::span<float>> outputs, double sample_rate, std::uint64_t host_time_ns) {
  const std::size_t frames = outputs.empty() ? 0 : outputs[0].size();
  bool valid = inputs.size() <= kMaxDeviceInputs && outputs.size() <= kMaxDeviceOutputs &&
               frames <= kMaxBlockFrames && std::isfinite(sample_rate) && sample_rate > 0;
  if (valid) {
    for (const auto& o : outputs) valid = valid && o.size() == frames;
    for (const auto& i : inputs) valid = valid && i.size() == frames;
  }
  if (!valid) {
    zero_all(outputs);
    return kBadRenderDimensions;
  }

  for (auto& b : buffers_.buffers) std::fill_n(b.begin(), frames, 0.0f);
  RenderIo io = buffers_.io(frames, inputs, host_time_ns, sample_rate);
  io.routing = routing_;
  io.input_ids = input_ids;
  if (callback_) callback_(io);
  if (!io.rendered) {
    zero_all(outputs);
    return std::nullopt;
  }

  routing_ = io.routing;
  const std::size_t k = outputs.size();
  build_matrix(k, fresh_);
  if (!matrix_valid_) {
    current_ = fresh_;
    target_ = fresh_;
    ramp_steps_ = 0;
    matrix_valid_ = true;
  } else {
    bool differs = false;
    for (std::size_t c = 0; c < kMaxDeviceOutputs && !differs; ++c)
      for (std::size_t s = 0; s < 6; ++s)
        if (!(fresh_[c][s] == target_[c][s])) {
          differs = true;
          break;
        }
    if (differs) {
      target_ = fresh_;
      ramp_steps_ = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::ceil(sample_rate * 0.005)));
      for (std::size_t c = 0; c < kMaxDeviceOutputs; ++c)
        for (std::size_t s = 0; s < 6; ++s)
          increment_[c][s] = (target_[c][s] - current_[c][s]) / static_cast<float>(ramp_steps_);
    }
  }

  std::size_t n = frames;
  for (std::size_t s = 0; s < 6; ++s) n = std::min(n, io.outputs[s].size());
  std::size_t i = 0;
  // While the matrix ramps it moves every frame; after that it holds, and each output channel is
  // summed source by source over the whole block, in the same order and with the same skips as
  // the frame loop below, so the samples are the same.
  if (ramp_steps_ == 0 && mix_held_matrix(k, n, io, outputs)) i = n;
  for (; i < n; ++i) {
    if (ramp_steps_ > 0) {
      --ramp_steps_;
      if (ramp_steps_ == 0) {
        current_ = target_;
      } else {
        for (std::size_t c = 0; c < k; ++c)
          for (std::size_t s = 0; s < 6; ++s) current_[c][s] += increment_[c][s];
      }
    }
    for (std::size_t c = 0; c < k; ++c) {
      float sum = 0.0f;
      for (std::size_t s = 0; s < 6; ++s) {
        const float g = current_[c][s];
        if (g == 0.0f) continue;
        const float x = io.outputs[s][i];
        if (!std::isfinite(x)) continue;
        sum += g * x;
      }
      outputs[c][i] = std::isfinite(sum) ? std::clamp(sum, -1.0f, 1.0f) : 0.0f;
    }
  }
  for (std::size_t c = 0; c < k; ++c) std::fill(outputs[c].begin() + n, outputs[c].end(), 0.0f);
  return std::nullopt;
}

extern "C" void native_render_trampoline(DeviceRenderer* renderer, const KavrelCaRenderInfo* info) {
  if (renderer == nullptr || info == nullptr) return;
  if (info->output_count > kMaxDeviceOutputs || info->input_count > kMaxDeviceInputs ||
      info->frames > kMaxBlockFrames)
    return;
  for (std::uint32_t i = 0; i < info->output_count; ++i)
    if (info->outputs[i] == nullptr) return;
  for (std::uint32_t i = 0; i < info->input_count; ++i)
    if (info->inputs[i] == nullptr) return;

  std::array<std::span<float>, kMaxDeviceOutputs> outs;
  std::array<std::span<const float>, kMaxDeviceInputs> ins;
  for (std::uint32_t i = 0; i < info->output_count; ++i) outs[i] = {info->outputs[i], info->frames};
  for (std::uint32_t i = 0; i < info->input_count; ++i) ins[i] = {info->inputs[i], info->frames};
  const std::span<const std::span<float>> out_view(outs.data(), info->output_count);
  try {
    std::array<std::uint16_t, 8> ids;
    std::memcpy(ids.data(), info->input_channel_ids, sizeof(ids));
    const auto err = renderer->render_with_input_sources(
        std::span<const std::span<const float>>(ins.data(), info->input_count), ids, out_view,
        info->sample_rate, info->host_time_ns);
    if (err) zero_all(out_view);
  } catch (...) {
    zero_all(out_view);
  }
}

void HeardTap::prepare(double rate) {
  if (!(rate >= 8000.0) || !std::isfinite(rate)) rate = 8000.0;
  constexpr double kTwoPi = 6.283185307179586;
  coeff_low_ = 1.0 - std::exp(-kTwoPi * 200.0 / rate);
  coeff_high_ = 1.0 - std::exp(-kTwoPi * 2500.0 / rate);
  slot_length_ = rate / 150.0;
  state_low_ = state_high_ = 0;
  accumulator_ = 0;
  peak_low_ = peak_mid_ = peak_high_ = 0;
}

void HeardTap::write_slot(float low, float mid, float high) {
  sequence_.fetch_add(1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  const std::uint32_t w = write_index_.load(std::memory_order_relaxed);
  ring_[w][0].store(low, std::memory_order_relaxed);
  ring_[w][1].store(mid, std::memory_order_relaxed);
  ring_[w][2].store(high, std::memory_order_relaxed);
  write_index_.store((w + 1) % kSlots, std::memory_order_relaxed);
  sequence_.fetch_add(1, std::memory_order_release);
}

bool HeardTap::read_slot(std::size_t index, Slot& out) const {
  if (index >= kSlots) return false;
  const std::uint64_t s1 = sequence_.load(std::memory_order_acquire);
  if (s1 & 1u) return false;
  out.low = ring_[index][0].load(std::memory_order_relaxed);
  out.mid = ring_[index][1].load(std::memory_order_relaxed);
  out.high = ring_[index][2].load(std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_acquire);
  return sequence_.load(std::memory_order_relaxed) == s1;
}

void HeardTap::push_silence(std::size_t n) {
  if (n == 0) return;
  state_low_ = state_high_ = 0;
  accumulator_ += static_cast<double>(n);
  while (accumulator_ >= slot_length_) {
    write_slot(0, 0, 0);
    accumulator_ -= slot_length_;
  }
}

void HeardTap::push_block(std::span<const float> left, std::span<const float> right) {
  const std::size_t n = std::min(left.size(), right.size());
  if (n == 0) return;
  // Samples all below the threshold (NaN-free) have a peak below it: the scan is only needed when
  // some sample is not.
  bool quiet = dsp::silent_block_shortcuts() && all_below(left.data(), n, 1e-6f) && all_below(right.data(), n, 1e-6f);
  if (!quiet) {
    float peak = 0.0f;
    for (std::size_t i = 0; i < n; ++i) peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
    quiet = !(peak >= 1e-6f);
  }
  if (quiet) {
    push_silence(n);
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const double m = (static_cast<double>(left[i]) + right[i]) / 2.0;
    state_low_ += (m - state_low_) * coeff_low_;
    state_high_ += (m - state_high_) * coeff_high_;
    peak_low_ = std::max(peak_low_, static_cast<float>(std::fabs(state_low_)));
    peak_mid_ = std::max(peak_mid_, static_cast<float>(std::fabs(state_high_ - state_low_)));
    peak_high_ = std::max(peak_high_, static_cast<float>(std::fabs(m - state_high_)));
    accumulator_ += 1.0;
    if (accumulator_ >= slot_length_) {
      write_slot(peak_low_, peak_mid_, peak_high_);
      accumulator_ -= slot_length_;
      peak_low_ = peak_mid_ = peak_high_ = 0;
    }
  }
}

double ParamSmoother::step_tick(double now) {
  const double t = now + time_offset;
  const double due = t + 0.002;
  for (Event& e : events) {
    if (!e.active || e.time > due) continue;
    e.active = false;
    if (e.flags & 1u) {
      ramp_start = e.time;
      ramp_duration = e.duration;
      ramp_from = value;
      ramp_to = e.value;
      ramp_flag_a = ramp_flag_b = 1;
      mode = e.curve;
      ramp_tag = e.tag;
      ramp_tag_byte = e.tag_byte;
      glide_ticks = 0;
    } else {
      const double ticks = std::round(e.duration * 250.0);
      glide_ticks = static_cast<std::uint32_t>(std::clamp(ticks, 1.0, 4294967295.0));
      glide_step = (e.value - value) / static_cast<double>(glide_ticks);
      target = e.value;
      glide_log = (e.curve & 1u) != 0;
      mode = 2;
    }
  }
  if (mode == 2) {
    if (glide_ticks > 0) {
      --glide_ticks;
      value = glide_ticks == 0 ? target : value + glide_step;
    } else if (!glide_log && value == target && std::isfinite(target) && !std::isnan(time_constant)) {
      // At a finite target the linear glide's step below lands on the target again.
      value = target;
    } else {
      const double k = std::exp(-1.0 / (std::max(time_constant, 1e-4) * 250.0));
      if (glide_log) {
        const double lv = std::log(std::max(value, 0.001));
        const double lt = std::log(std::max(target, 0.001));
        value = std::exp(lv + (lt - lv) * (1.0 - k));
      } else {
        value += (1.0 - k) * (target - value);
      }
      if (std::fabs(value - target) <= std::max(std::fabs(target) * 1e-4, 1e-4)) value = target;
    }
  } else {
    bool done = true;
    if (ramp_duration > 1e-6) {
      const double p = std::clamp((t - ramp_start) / ramp_duration, 0.0, 1.0);
      if (p < 1.0) {
        done = false;
        if (mode & 1u) {
          const double a = std::log(std::max(ramp_from, 0.001));
          const double b = std::log(std::max(ramp_to, 0.001));
          value = std::exp(a + (b - a) * p);
        } else {
          value = ramp_from + (ramp_to - ramp_from) * p;
        }
      }
    }
    if (done) {
      value = target = ramp_to;
      mode = 2;
    }
  }
  last_output = value;
  return value;
}

}  // namespace kavrel::engine
