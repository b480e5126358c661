/*
 * Changes the length of audio while keeping its pitch, by overlapping windowed input frames at a
 * fixed output spacing. For each output position it computes the matching input position, searches
 * around it for the frame that best continues the previous one, and adds that frame to the output
 * and its window to a weight track. A last pass divides by the weights. Equal lengths are copied,
 * and lengths below one frame are interpolated instead. Input and output must not overlap, because
 * the stretch clears the output before reading the input.
 */
#include "dsp/wsola_stretch.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <new>
#include <numbers>
#include "core/numeric.h"

namespace kavrel::engine::dsp {
namespace {

constexpr std::size_t kLanes = 8;


// The three sums of one normalised cross-correlation: Σ a·b, Σ a², Σ b². The bulk runs in eight
// float lanes (vectorised by the compiler), the tail and the final reduction in doubles.
struct CorrelationSums {
  double cross = 0.0;
  double energy_a = 0.0;
};

CorrelationSums correlate(const float* a, const float* b, std::size_t n) noexcept {
  float cross[kLanes] = {};
  float energy[kLanes] = {};
  // Only whole groups of eight go through the lanes; up to seven samples are left for the loop
  // after the reduction.
  const std::size_t bulk = n - n % kLanes;
  for (std::size_t i = 0; i < bulk; i += kLanes) {
    for (std::size_t l = 0; l < kLanes; ++l) {
      cross[l] += a[i + l] * b[i + l];
      energy[l] += a[i + l] * a[i + l];
    }
  }
  CorrelationSums sums;
  for (std::size_t l = 0; l < kLanes; ++l) {
    sums.cross += cross[l];
    sums.energy_a += energy[l];
  }
  for (std::size_t i = bulk; i < n; ++i) {
    sums.cross += static_cast<double>(a[i]) * b[i];
    sums.energy_a += static_cast<double>(a[i]) * a[i];
  }
  return sums;
}

// Uses the same lane split as correlate, so a frame compared with itself rounds alike in both and
// scores about 1.
double energy(const float* a, std::size_t n) noexcept {
  float lanes[kLanes] = {};
  const std::size_t bulk = n - n % kLanes;
  for (std::size_t i = 0; i < bulk; i += kLanes) {
    for (std::size_t l = 0; l < kLanes; ++l) lanes[l] += a[i + l] * a[i + l];
  }
  double sum = 0.0;
  for (float v : lanes) sum += v;
  for (std::size_t i = bulk; i < n; ++i) sum += static_cast<double>(a[i]) * a[i];
  return sum;
}

void copy_channel(const float* in, float* out, std::uint32_t frames) noexcept {
  for (std::uint32_t i = 0; i < frames; ++i) out[i] = finite_or_zero(in[i]);
}

void interpolate_channel(const float* in, std::uint32_t in_frames, float* out, std::uint32_t out_frames) noexcept {
  // Maps first sample to first and last to last: 3 frames into 5 reads positions 0, 0.5, 1, 1.5
  // and 2. A single output frame would give a zero divisor, hence the 1.
  const double d = out_frames > 1 ? static_cast<double>(out_frames - 1) : 1.0;
  const double span = static_cast<double>(in_frames - 1);
  for (std::uint32_t m = 0; m < out_frames; ++m) {
    const double x = static_cast<double>(m) * span / d;
    // Both indices are capped at the last frame, so the final position has no neighbour beyond the
    // input.
    const auto i0 = std::min(static_cast<std::uint32_t>(std::floor(x)), in_frames - 1);
    const auto i1 = std::min(i0 + 1, in_frames - 1);
    const double a = finite_or_zero(in[i0]);
    const double b = finite_or_zero(in[i1]);
    out[m] = static_cast<float>(a + (x - i0) * (b - a));
  }
}

// Adds one windowed frame; input samples that are not finite add nothing.
void add_frame(const float* in, const float* window, float* out, std::uint32_t count) noexcept {
  for (std::uint32_t k = 0; k < count; ++k) out[k] += finite_or_zero(in[k]) * window[k];
}

}  // namespace

WsolaSizes wsola_sizes(double sample_rate) noexcept {
  // std::clamp would let a NaN through to the integer conversion, so it is replaced first.
  // Infinities are clamped normally.
  const double rate = std::isnan(sample_rate) ? 8000.0 : std::clamp(sample_rate, 8000.0, 1.0e6);
  // Frames last 45 ms within the limits. At 16 kHz that is 720 samples, with hop 180, correlation
  // 360 and radius 180; at 48 kHz 2160 is cut to 2048.
  const auto f = static_cast<std::uint32_t>(std::clamp(std::round(rate * 0.045), 512.0, 2048.0));
  WsolaSizes s;
  s.frame = f & ~1u;
  s.hop = f / 4;
  s.correlation = f / 2;
  s.radius = std::min<std::uint32_t>(s.hop, 256);
  return s;
}

std::uint32_t wsola_stretch_stereo(const float* in_left, const float* in_right, std::uint32_t in_frames,
                                   float* out_left, float* out_right, std::uint32_t out_frames,
                                   double sample_rate) noexcept {
  if (out_frames == 0 || in_frames == 0 || out_left == nullptr || in_left == nullptr) return 0;
  // Without both right-hand pointers the call works on the left channel alone.
  const bool stereo = in_right != nullptr && out_right != nullptr;

  if (in_frames == out_frames) {
    copy_channel(in_left, out_left, out_frames);
    if (stereo) copy_channel(in_right, out_right, out_frames);
    return out_frames;
  }

  const WsolaSizes sizes = wsola_sizes(sample_rate);
  const std::uint32_t n = sizes.frame;
  if (in_frames < n || out_frames < n) {
    interpolate_channel(in_left, in_frames, out_left, out_frames);
    if (stereo) interpolate_channel(in_right, in_frames, out_right, out_frames);
    return out_frames;
  }

  // The function is noexcept, so allocation must report failure by null. It happens before any
  // output is written, so a return of 0 leaves the buffers unchanged.
  std::unique_ptr<float[]> window(new (std::nothrow) float[n]);
  std::unique_ptr<float[]> weight(new (std::nothrow) float[out_frames]);
  if (!window || !weight) return 0;
  for (std::uint32_t k = 0; k < n; ++k) {
    window[k] = static_cast<float>(0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * k / n)));
  }

  std::fill_n(out_left, out_frames, 0.0f);
  if (stereo) std::fill_n(out_right, out_frames, 0.0f);
  std::fill_n(weight.get(), out_frames, 0.0f);
  // The first frame goes in unsearched, since there is no earlier output to line up with.
  add_frame(in_left, window.get(), out_left, n);
  if (stereo) add_frame(in_right, window.get(), out_right, n);
  std::copy_n(window.get(), n, weight.get());

  const std::uint32_t last = in_frames - n;
  // Scales output frame starts to input frame starts, so the last full output frame meets the last
  // full input frame. With n = 2048, 10240 frames into 6144 gives 8192 / 4096 = 2, and output
  // position 512 reads near 1024.
  const double ratio = static_cast<double>(in_frames - n) / (out_frames == n ? 1.0 : static_cast<double>(out_frames - n));
  const std::uint32_t hop = sizes.hop;
  const std::uint32_t radius = sizes.radius;
  const std::size_t corr = sizes.correlation;
  std::uint32_t previous = 0;

  // The 64-bit counter cannot wrap when out_frames is close to the 32-bit limit.
  for (std::uint64_t g = hop; g < out_frames; g += hop) {
    const double nominal = std::round(static_cast<double>(g) * ratio);
    const auto p = static_cast<std::uint32_t>(std::min(static_cast<double>(last), nominal));
    // This is where the input would continue after the previously chosen frame. A candidate
    // resembling it overlaps the existing output in phase. The cap at last keeps the correlation
    // inside the input.
    const std::uint32_t r = std::min(last, previous + hop);
    // Candidates lie up to radius either side of p but never before 0 or past last, so each one
    // has a full frame to read.
    const std::uint32_t first = p > radius ? p - radius : 0;
    const std::uint32_t end = std::min(last, p + radius);
    const float* reference = in_left + r;
    const double reference_energy = energy(reference, corr);

    // The nominal position stands if no candidate gets a usable score.
    std::uint32_t chosen = p;
    double best = 0.0;
    bool scored = false;
    for (std::uint32_t c = first; c <= end; ++c) {
      const CorrelationSums s = correlate(in_left + c, reference, corr);
      // Normalising stops loud passages from winning on level alone. On silence each score is 0,
      // and the first candidate is kept.
      const double score = s.cross / (1e-12 + std::sqrt(s.energy_a * reference_energy));
      // Non-finite input can make a score NaN. Accepting one as best would block later candidates,
      // as comparisons with NaN are false.
      if (std::isnan(score)) continue;
      if (!scored || score > best) {
        best = score;
        chosen = c;
        scored = true;
      }
    }
    previous = chosen;

    const auto at = static_cast<std::uint32_t>(g);
    // Frames near the end are cut off at the output length.
    const std::uint32_t count = std::min(out_frames - at, n);
    add_frame(in_left + chosen, window.get(), out_left + at, count);
    // The right channel reuses the position found on the left, so the two stay aligned.
    if (stereo) add_frame(in_right + chosen, window.get(), out_right + at, count);
    float* w = weight.get() + at;
    for (std::uint32_t k = 0; k < count; ++k) w[k] += window[k];
  }

  for (std::uint32_t i = 0; i < out_frames; ++i) {
    const float w = weight[i];
    // Dividing by the summed windows evens out the overlap, including the edges where fewer frames
    // meet. Tiny weights are not divided by, as that would blow up rounding noise.
    const float scale = w > 1e-4f ? 1.0f / w : 1.0f;
    out_left[i] = finite_or_zero(out_left[i] * scale);
    if (stereo) out_right[i] = finite_or_zero(out_right[i] * scale);
  }
  return out_frames;
}

}  // namespace kavrel::engine::dsp

extern "C" uint32_t kavrel_wsola_stretch_stereo(const float* in_left, const float* in_right, uint32_t in_frames,
                                                float* out_left, float* out_right, uint32_t out_frames,
                                                double sample_rate) noexcept {
  return kavrel::engine::dsp::wsola_stretch_stereo(in_left, in_right, in_frames, out_left, out_right, out_frames,
                                                   sample_rate);
}
