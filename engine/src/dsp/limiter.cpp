#include "dsp/limiter.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <numbers>
#include <vector>

#include "dsp/biquad.h"
#include "dsp/silent_blocks.h"

namespace {

using kavrel::engine::finite_or_zero;

constexpr int kTaps = 64;   // taps per interpolation phase
constexpr int kPhases = 3;  // quarter, half and three-quarter sample offsets
constexpr uint32_t kTruePeakDelay = 32;
constexpr uint32_t kHistory = 64;
constexpr double kDefaultRate = 48000.0;
constexpr float kDefaultCeiling = 0.96605086f;  // -0.3 dB
constexpr float kTruePeakMargin = 0.9885531f;   // -0.1 dB
constexpr uint64_t kResumEvery = 65536;
constexpr double kMaxCapacityRate = 1e8;  // beyond this the buffers cannot be sized

// Sum of 64 products with independent partial sums, so the compiler can keep several lanes busy.
float dot64(const float* a, const float* b) {
  float acc[8] = {};
  for (int i = 0; i < kTaps; i += 8) {
    for (int j = 0; j < 8; ++j) acc[j] += a[i + j] * b[i + j];
  }
  return ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
}

}  // namespace

struct KavrelLimiter {
  double capacity_rate = kDefaultRate;
  double sample_rate = kDefaultRate;
  int true_peak = 0;
  uint32_t channels = 2;
  uint32_t window = 96;
  uint32_t tp_delay = 0;
  uint32_t avg_len = 97;
  uint32_t lookahead = 97;
  uint32_t settle_len = 259;
  float ceiling = kDefaultCeiling;
  float threshold_factor = 1.0f;
  float detect_threshold = kDefaultCeiling;
  double release = 0.0;
  float smoothed_gain = 1.0f;
  float deepest_gain = 1.0f;
  float phases[kPhases][kTaps] = {};  // reversed: phases[p][i] weighs the i-th oldest sample

  // Delay lines (capacity frames each).
  uint32_t delay_capacity = 0;
  std::vector<float> delay_l, delay_r;
  uint32_t delay_pos = 0;

  // Last 64 inputs per channel, stored twice so any 64 consecutive samples are contiguous.
  float hist_l[2 * kHistory] = {};
  float hist_r[2 * kHistory] = {};
  uint32_t hist_pos = 0;

  // Monotonic queue of needed gains with their frame numbers (sliding minimum).
  uint32_t queue_capacity = 0;
  std::vector<float> queue_gain;
  std::vector<uint64_t> queue_frame;
  uint32_t queue_head = 0, queue_tail = 0, queue_count = 0;

  // Moving average of the window minimum.
  std::vector<float> avg_ring;
  uint32_t avg_pos = 0;
  double avg_sum = 97.0;
  uint64_t since_resum = 0;

  uint64_t frame = 0;
  uint32_t kernel_hold = 0;
  float prev_peak = 0.0f;
  uint32_t silence = 259;
  bool ceiling_changed = false;

  void init_kernel();
  void prepare(unsigned ch, double rate);
  void set_ceiling_db(double db);
  void process(float* left, float* right, uint32_t frames);

 private:
  float true_peak_of(const float* hist, bool interpolate) const;
  void queue_push(float gain, uint64_t at);
};

void KavrelLimiter::init_kernel() {
  constexpr double kPi = std::numbers::pi;
  float largest = 1.0f;
  for (int p = 1; p <= kPhases; ++p) {
    double l1 = 0.0;
    for (int m = 0; m < kTaps; ++m) {
      const double x = (4.0 * m + p - 128.0) / 4.0;
      const double sinc = x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
      const double win =
          0.42 + 0.5 * std::cos(kPi * x / 32.0) + 0.08 * std::cos(2.0 * kPi * x / 32.0);
      const auto tap = static_cast<float>(sinc * win);
      phases[p - 1][kTaps - 1 - m] = tap;
      l1 += std::fabs(tap);
    }
    largest = std::max(largest, static_cast<float>(l1));
  }
  threshold_factor = 1.0f / largest;
  detect_threshold = ceiling * threshold_factor;
}

void KavrelLimiter::prepare(unsigned ch, double rate) {
  rate = finite_or_zero(rate);
  sample_rate = rate < 8000.0 ? 8000.0 : std::min(rate, capacity_rate);
  channels = ch == 0 ? 1 : std::min(ch, 2u);
  window = std::max<uint32_t>(1, static_cast<uint32_t>(std::floor(sample_rate * 0.002)));
  tp_delay = true_peak ? kTruePeakDelay : 0;
  avg_len = window + 1;
  lookahead = window + tp_delay + 1;
  settle_len = 2 * window + 67;
  release = 1.0 - std::exp(-1.0 / (0.08 * sample_rate));

  std::fill(delay_l.begin(), delay_l.end(), 0.0f);
  std::fill(delay_r.begin(), delay_r.end(), 0.0f);
  delay_pos = 0;
  std::fill(std::begin(hist_l), std::end(hist_l), 0.0f);
  std::fill(std::begin(hist_r), std::end(hist_r), 0.0f);
  hist_pos = 0;
  queue_head = queue_tail = queue_count = 0;
  std::fill(avg_ring.begin(), avg_ring.end(), 1.0f);
  avg_pos = 0;
  avg_sum = avg_len;
  since_resum = 0;
  frame = 0;
  kernel_hold = 0;
  prev_peak = 0.0f;
  ceiling_changed = false;
  smoothed_gain = 1.0f;
  deepest_gain = 1.0f;
  silence = settle_len;
}

void KavrelLimiter::set_ceiling_db(double db) {
  if (std::isnan(db)) return;
  float lin;
  if (db < -24.0) {
    lin = static_cast<float>(0.06309573444801933);
  } else if (db > 0.0) {
    lin = 1.0f;
  } else {
    lin = static_cast<float>(std::pow(10.0, db / 20.0));
  }
  if (std::fabs(lin - ceiling) > 0.0000001f) {
    ceiling = lin;
    detect_threshold = ceiling * threshold_factor;
    ceiling_changed = true;
  }
}

// Largest absolute value of the two samples 31 and 32 frames back and, when interpolating, of
// the three values between them. `hist` points at the last 64 samples, oldest first.
float KavrelLimiter::true_peak_of(const float* hist, bool interpolate) const {
  float w = std::max(std::fabs(hist[kHistory - 1 - 31]), std::fabs(hist[kHistory - 1 - 32]));
  if (interpolate) {
    for (int p = 0; p < kPhases; ++p) w = std::max(w, std::fabs(dot64(phases[p], hist)));
  }
  return w;
}

void KavrelLimiter::queue_push(float gain, uint64_t at) {
  while (queue_count > 0) {
    const uint32_t last = (queue_tail + queue_capacity - 1) % queue_capacity;
    if (queue_gain[last] < gain) break;
    queue_tail = last;
    --queue_count;
  }
  if (queue_count == queue_capacity) {  // cannot happen with the sizes used; keep the newest
    queue_head = (queue_head + 1) % queue_capacity;
    --queue_count;
  }
  queue_gain[queue_tail] = gain;
  queue_frame[queue_tail] = at;
  queue_tail = (queue_tail + 1) % queue_capacity;
  ++queue_count;
}

void KavrelLimiter::process(float* left, float* right, uint32_t frames) {
  const bool stereo = right != nullptr && channels == 2;
  bool any_sound = false;
  if (kavrel::engine::dsp::silent_block_shortcuts()) {
    // The same question asked a vector at a time: a sample that is not 0 (a NaN included).
    any_sound = !kavrel::engine::dsp::samples_silent(left, frames) ||
                (stereo && !kavrel::engine::dsp::samples_silent(right, frames));
  } else {
    for (uint32_t i = 0; i < frames; ++i) {
      if (!(left[i] == 0.0f) || (stereo && !(right[i] == 0.0f))) {
        any_sound = true;
        break;
      }
    }
  }
  if (!any_sound && silence >= settle_len && smoothed_gain == 1.0f) return;

  const float target_level = true_peak ? ceiling * kTruePeakMargin : ceiling;
  for (uint32_t k = 0; k < frames; ++k) {
    const float xl = std::isfinite(left[k]) ? left[k] : 0.0f;
    const float xr = stereo ? (std::isfinite(right[k]) ? right[k] : 0.0f) : xl;

    const float dl = delay_l[delay_pos];
    const float dr = delay_r[delay_pos];
    delay_l[delay_pos] = xl;
    delay_r[delay_pos] = xr;
    delay_pos = (delay_pos + 1) % lookahead;

    hist_l[hist_pos] = hist_l[hist_pos + kHistory] = xl;
    hist_r[hist_pos] = hist_r[hist_pos + kHistory] = xr;
    hist_pos = (hist_pos + 1) % kHistory;

    float w = std::max(std::fabs(xl), std::fabs(xr));
    if (w >= detect_threshold || ceiling_changed) {
      kernel_hold = kHistory;
      ceiling_changed = false;
    } else if (kernel_hold > 0) {
      --kernel_hold;
    }
    if (true_peak) {
      const bool interpolate = kernel_hold > 0;
      w = true_peak_of(hist_l + hist_pos, interpolate);
      if (stereo) w = std::max(w, true_peak_of(hist_r + hist_pos, interpolate));
    }
    const float peak = std::max(w, prev_peak);
    prev_peak = w;

    while (queue_count > 0 && queue_frame[queue_head] + avg_len <= frame) {
      queue_head = (queue_head + 1) % queue_capacity;
      --queue_count;
    }
    if (peak > 1e-12f && peak > target_level) queue_push(target_level / peak, frame);

    const float window_min = queue_count > 0 ? queue_gain[queue_head] : 1.0f;
    avg_sum += static_cast<double>(window_min) - avg_ring[avg_pos];
    avg_ring[avg_pos] = window_min;
    avg_pos = (avg_pos + 1) % avg_len;
    if (++since_resum >= kResumEvery) {
      double sum = 0.0;
      for (uint32_t i = 0; i < avg_len; ++i) sum += avg_ring[i];
      avg_sum = sum;
      since_resum = 0;
    }
    const auto average = static_cast<float>(std::max(avg_sum / avg_len, 0.0));

    if (smoothed_gain > average) {
      smoothed_gain = average;
    } else {
      smoothed_gain += static_cast<float>((average - smoothed_gain) * release);
    }
    const float gain = std::min(average, smoothed_gain);
    deepest_gain = std::min(deepest_gain, gain);

    const float ol = std::clamp(dl * gain, -ceiling, ceiling);
    left[k] = std::isfinite(ol) ? ol : 0.0f;
    if (stereo) {
      const float orr = std::clamp(dr * gain, -ceiling, ceiling);
      right[k] = std::isfinite(orr) ? orr : 0.0f;
    }
    ++frame;
  }
  silence = any_sound ? 0 : std::min(settle_len, silence + frames);
}

extern "C" {

KavrelLimiter* kavrel_limiter_create(int true_peak, double capacity_rate) noexcept {
  try {
    const double capacity = std::max(finite_or_zero(capacity_rate), kDefaultRate);
    if (capacity > kMaxCapacityRate) return nullptr;
    auto lim = std::make_unique<KavrelLimiter>();
    lim->capacity_rate = capacity;
    lim->true_peak = true_peak != 0 ? 1 : 0;
    const auto window_cap =
        std::max<uint32_t>(1, static_cast<uint32_t>(std::llround(capacity * 0.002)));
    lim->delay_capacity = window_cap + 37;
    lim->delay_l.assign(lim->delay_capacity, 0.0f);
    lim->delay_r.assign(lim->delay_capacity, 0.0f);
    lim->queue_capacity = window_cap + 3;
    lim->queue_gain.assign(lim->queue_capacity, 1.0f);
    lim->queue_frame.assign(lim->queue_capacity, 0);
    lim->avg_ring.assign(window_cap + 2, 1.0f);
    lim->init_kernel();
    lim->prepare(2, kDefaultRate);
    return lim.release();
  } catch (...) {
    return nullptr;
  }
}

void kavrel_limiter_destroy(KavrelLimiter* limiter) noexcept { delete limiter; }

void kavrel_limiter_prepare(KavrelLimiter* limiter, unsigned channels,
                            double sample_rate) noexcept {
  if (limiter != nullptr) limiter->prepare(channels, sample_rate);
}

void kavrel_limiter_set_ceiling_db(KavrelLimiter* limiter, double ceiling_db) noexcept {
  if (limiter != nullptr) limiter->set_ceiling_db(ceiling_db);
}

uint32_t kavrel_limiter_lookahead_frames(const KavrelLimiter* limiter) noexcept {
  return limiter != nullptr ? limiter->lookahead : 0;
}

double kavrel_limiter_take_gain_reduction_db(KavrelLimiter* limiter) noexcept {
  if (limiter == nullptr) return 0.0;
  const double g = std::clamp(static_cast<double>(limiter->deepest_gain), 0.000001, 1.0);
  limiter->deepest_gain = 1.0f;
  return 20.0 * std::log10(g);
}

void kavrel_limiter_process(KavrelLimiter* limiter, float* left, float* right,
                            uint32_t frames) noexcept {
  if (limiter == nullptr || left == nullptr || frames == 0) return;
  limiter->process(left, right, frames);
}

}  // extern "C"
