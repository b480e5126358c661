#include "io/resample.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <numeric>

#include "io/large_buffer.h"

namespace kavrel::engine::io {

// The kernel tables and stepping, shared by the one-pass and the streaming forms.
namespace resample_detail {
constexpr int kHalfTaps = 8;
constexpr int kTaps = 2 * kHalfTaps + 1;
constexpr int kPhases = 256;
using KernelTable = std::array<std::array<float, kTaps>, kPhases + 1>;

void build_kernel(KernelTable& table, double fc) {
  const double pi = std::numbers::pi;
  for (int i = 0; i <= kPhases; ++i) {
    const double p = static_cast<double>(i) / kPhases;
    std::array<double, kTaps> taps{};
    double sum = 0.0;
    for (int k = -kHalfTaps; k <= kHalfTaps; ++k) {
      const double x = p - k;
      const double sinc = std::fabs(x) < 1e-9 ? 1.0 : std::sin(fc * pi * x) / (fc * pi * x);
      const double u = std::clamp((x + kHalfTaps) / (2.0 * kHalfTaps), 0.0, 1.0);
      const double window = 0.5 * (1.0 - std::cos(2.0 * pi * u));
      taps[k + kHalfTaps] = window * sinc;
      sum += window * sinc;
    }
    for (int k = 0; k < kTaps; ++k)
      table[i][k] = std::fabs(sum) > 1e-12 ? static_cast<float>(taps[k] / sum) : 0.0f;
  }
}

// The taps for a fractional position f in [0, 1]: linear between the two nearest table phases.
template <class Taps>
void interpolate_taps(const KernelTable& table, double f, Taps& tap) {
  const double scaled = std::clamp(f, 0.0, 1.0) * kPhases;
  const int r = std::min(static_cast<int>(scaled), kPhases - 1);
  const float t = static_cast<float>(scaled - r);
  const auto& lo = table[r];
  const auto& hi = table[r + 1];
  for (int k = 0; k < kTaps; ++k) tap[k] = lo[k] + t * (hi[k] - lo[k]);
}

// Near the signal's ends the taps that fall outside it are dropped and the rest renormalised.
float edge_sample(std::span<const float> in, std::int64_t n, const float* tap) {
  const std::int64_t len = static_cast<std::int64_t>(in.size());
  float acc = 0.0f;
  float wsum = 0.0f;
  for (int k = -kHalfTaps; k <= kHalfTaps; ++k) {
    const std::int64_t idx = n + k;
    if (idx < 0 || idx >= len) continue;
    acc += tap[k + kHalfTaps] * in[static_cast<std::size_t>(idx)];
    wsum += tap[k + kHalfTaps];
  }
  return std::fabs(wsum) > 1e-6f ? acc / wsum : 0.0f;
}

// --- Fast form ---------------------------------------------------------------------------------
// Output frame j sits at source position j * S / T. With g = gcd(S, T) its fraction is
// (j * S mod T) / T, one of L = T / g values, so for the usual rate pairs (L = 160 for 44.1 to
// 48 kHz) the interpolated taps of every fraction are computed once into a table and the
// position advances in integers. Rate pairs with a very long cycle interpolate per frame.
constexpr std::size_t kMaxPhaseTable = 8192;
constexpr std::size_t kChunkFrames = 2048;
constexpr int kRowFloats = 24;  // 16 taps in two vectors of eight, the 17th, padding

struct alignas(32) TapRow {
  float v[kRowFloats];
};

using Vec8 = float __attribute__((vector_size(32)));

struct Stepper {
  std::int64_t n = 0;     // source frame at or before the output position
  std::uint64_t idx = 0;  // fraction in steps of 1 / L
  std::int64_t whole = 0;
  std::uint64_t frac = 0;
  std::uint64_t period = 1;  // L
  void advance() {
    n += whole;
    idx += frac;
    if (idx >= period) {
      idx -= period;
      ++n;
    }
  }
};

}  // namespace resample_detail

using namespace resample_detail;

// The helpers below are always inlined into each clone of the run, so their vector arguments and
// results never cross a call (whose convention would differ between the clones). GCC still
// notes that convention difference when it makes the clones at the end of the file.
#pragma GCC diagnostic ignored "-Wpsabi"

// One interior output: the 17 taps against the 17 source frames from `src`, summed in a fixed
// order (the two eight-lane products added lane by lane, the lanes reduced pairwise, the 17th
// product last). Every form below sums in this order, so all give the same bits.
[[gnu::always_inline]] inline float interior_dot(const float* tap, const float* src) {
  Vec8 t0, t1, s0, s1;
  std::memcpy(&t0, tap, sizeof t0);
  std::memcpy(&t1, tap + 8, sizeof t1);
  std::memcpy(&s0, src, sizeof s0);
  std::memcpy(&s1, src + 8, sizeof s1);
  const Vec8 v = t0 * s0 + t1 * s1;
  return (((v[0] + v[4]) + (v[1] + v[5])) + ((v[2] + v[6]) + (v[3] + v[7]))) + tap[16] * src[16];
}

[[gnu::always_inline]] inline Vec8 load8(const float* p) {
  Vec8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Eight interior outputs at once: lane i of `out` is interior_dot(taps[i], srcs[i]). The eight
// products are reduced together (halves added, then two rounds of pairwise sums), which adds the
// same pairs as interior_dot does, so the results are its bits. (The result goes out through a
// reference: clang compiles this helper without the clone's target and refuses to return a
// 32-byte vector from it to the AVX2 clone.)
[[gnu::always_inline]] inline void interior_dot8(const float* const* taps, const float* const* srcs, Vec8& out) {
  Vec8 v[8];
  for (int i = 0; i < 8; ++i) v[i] = load8(taps[i]) * load8(srcs[i]) + load8(taps[i] + 8) * load8(srcs[i] + 8);
  // v[i] lanes 0..3 plus lanes 4..7, for the pairs (0, 1), (2, 3), (4, 5), (6, 7).
  Vec8 h[4];
  for (int i = 0; i < 4; ++i)
    h[i] = __builtin_shufflevector(v[2 * i], v[2 * i + 1], 0, 1, 2, 3, 8, 9, 10, 11) +
           __builtin_shufflevector(v[2 * i], v[2 * i + 1], 4, 5, 6, 7, 12, 13, 14, 15);
  // Pairwise sums within each half: (a0+a1, a2+a3, b0+b1, b2+b3 | a4+a5, a6+a7, b4+b5, b6+b7).
  const auto pairs = [](Vec8 a, Vec8 b) {
    return __builtin_shufflevector(a, b, 0, 2, 8, 10, 4, 6, 12, 14) +
           __builtin_shufflevector(a, b, 1, 3, 9, 11, 5, 7, 13, 15);
  };
  const Vec8 q = pairs(pairs(h[0], h[1]), pairs(h[2], h[3]));
  // q holds the sums of v[0], v[2], v[4], v[6], v[1], v[3], v[5], v[7].
  Vec8 t16, s16;
  constexpr int kOrder[8] = {0, 2, 4, 6, 1, 3, 5, 7};
  for (int i = 0; i < 8; ++i) {
    t16[i] = taps[kOrder[i]][16];
    s16[i] = srcs[kOrder[i]][16];
  }
  const Vec8 y = q + t16 * s16;
  // Non-finite lanes become 0.
  Vec8 mag;
  for (int i = 0; i < 8; ++i) mag[i] = std::fabs(y[i]);
  const auto finite = mag <= std::numeric_limits<float>::max();
  out = finite ? y : Vec8{};
}

// `count` interior output frames for one or two channels, stepping the position from `st`
// (which is left after the last of them). The taps of a frame are rows[st.idx] when the rows
// are tabled by phase, else rows[k] for the k-th frame of the run. outs[c][k] gets frame k.
__attribute__((target_clones("avx2", "default"))) void resample_interior_run(
    const float* const* ins, std::size_t channels, const TapRow* rows, bool by_phase, Stepper& st, std::int64_t base,
    std::size_t count, float* const* outs) {
  const std::int64_t whole = st.whole;
  const std::uint64_t frac = st.frac, period = st.period;
  std::int64_t n = st.n;
  std::uint64_t idx = st.idx;
  const auto next = [&] {
    const bool carry = idx + frac >= period;
    idx = idx + frac - (carry ? period : 0);
    n += whole + (carry ? 1 : 0);
  };
  const float* taps[8];
  const float* srcs[8];
  std::size_t k = 0;
  if (channels == 2) {
    // Four frames of both channels: lanes 0..3 left, 4..7 right.
    for (; k + 4 <= count; k += 4) {
      for (int f = 0; f < 4; ++f) {
        const float* tap = rows[by_phase ? idx : k + f].v;
        const std::int64_t at = n - kHalfTaps - base;
        taps[2 * f] = tap;
        taps[2 * f + 1] = tap;
        srcs[2 * f] = ins[0] + at;
        srcs[2 * f + 1] = ins[1] + at;
        next();
      }
      // Pair order v0..v7 = L0 R0 L1 R1 L2 R2 L3 R3 comes back as L0 L1 L2 L3 R0 R1 R2 R3.
      Vec8 y;
      interior_dot8(taps, srcs, y);
      std::memcpy(outs[0] + k, &y, 4 * sizeof(float));
      std::memcpy(outs[1] + k, reinterpret_cast<const float*>(&y) + 4, 4 * sizeof(float));
    }
  } else {
    // Eight frames of one channel, given in the order that comes back as frames 0..7.
    constexpr int kSlot[8] = {0, 2, 4, 6, 1, 3, 5, 7};
    for (; k + 8 <= count; k += 8) {
      for (int f = 0; f < 8; ++f) {
        taps[kSlot[f]] = rows[by_phase ? idx : k + f].v;
        srcs[kSlot[f]] = ins[0] + (n - kHalfTaps - base);
        next();
      }
      Vec8 y;
      interior_dot8(taps, srcs, y);
      std::memcpy(outs[0] + k, &y, sizeof y);
    }
  }
  for (; k < count; ++k) {
    const float* tap = rows[by_phase ? idx : k].v;
    for (std::size_t c = 0; c < channels; ++c) {
      const float y = interior_dot(tap, ins[c] + (n - kHalfTaps - base));
      outs[c][k] = std::isfinite(y) ? y : 0.0f;
    }
    next();
  }
  st.n = n;
  st.idx = idx;
}

namespace {

std::size_t output_length(std::size_t in_len, std::uint32_t source_rate, std::uint32_t target_rate) {
  const double ratio = static_cast<double>(target_rate) / static_cast<double>(source_rate);
  return std::max<std::size_t>(1, static_cast<std::size_t>(std::llround(static_cast<double>(in_len) * ratio)));
}

}  // namespace

// The conversion of one or two channels as a machine that makes output frames as far as the
// source frames at hand allow: all of them when the whole source is given at once, or packet by
// packet while it is being decoded. Either way each output frame is computed the same way.
class ResampleCore {
 public:
  ResampleCore(std::uint32_t source_rate, std::uint32_t target_rate, std::size_t channels)
      : source_rate_(source_rate), target_rate_(target_rate), channels_(channels) {
    const double ratio = static_cast<double>(target_rate) / static_cast<double>(source_rate);
    build_kernel(table_, std::min(ratio, 1.0));
    const std::uint64_t g = std::gcd(source_rate, target_rate);
    step_.period = target_rate / g;
    step_.whole = source_rate / target_rate;
    step_.frac = (source_rate % target_rate) / g;
    tabled_ = step_.period <= kMaxPhaseTable;
    rows_.resize(tabled_ ? step_.period : kChunkFrames);
    if (tabled_) {
      for (std::size_t i = 0; i < rows_.size(); ++i) {
        std::fill(std::begin(rows_[i].v), std::end(rows_[i].v), 0.0f);
        interpolate_taps(table_, static_cast<double>(i) / static_cast<double>(step_.period), rows_[i].v);
      }
    }
    scratch_.resize(2 * kChunkFrames);
  }

  // The first source frame the next output frame reads (never below 0).
  std::int64_t needed_from() const { return std::max<std::int64_t>(0, step_.n - kHalfTaps); }

  // Makes output frames from the source frames [base, end) given at src[c][0 ..]: while the next
  // frame's taps end before `end`, or, when `end` is the source's length (at_end), up to the
  // output length. Frames before needed_from() are not read.
  void produce(const float* const* src, std::int64_t base, std::int64_t end, bool at_end,
               std::span<std::vector<float>> outs, ResampleChunkSink* sink) {
    const std::size_t out_len = at_end ? output_length(static_cast<std::size_t>(end), source_rate_, target_rate_) : 0;
    std::array<std::span<const float>, 2> window{};
    for (std::size_t c = 0; c < channels_; ++c) window[c] = {src[c], static_cast<std::size_t>(end - base)};
    for (;;) {
      std::array<float*, 2> out_ptrs{};
      for (std::size_t c = 0; c < channels_; ++c) out_ptrs[c] = scratch_.data() + c * kChunkFrames;
      std::size_t count = 0;
      while (count < kChunkFrames) {
        const std::int64_t n = step_.n;
        if (at_end ? made_ + count >= out_len : n + kHalfTaps >= end) break;
        if (n >= kHalfTaps && n + kHalfTaps < end) {
          // A run of frames that are all interior: each step moves at most whole + 1 frames.
          std::size_t run = static_cast<std::size_t>((end - kHalfTaps - 1 - n) / (step_.whole + 1)) + 1;
          run = std::min(run, kChunkFrames - count);
          if (at_end) run = std::min(run, out_len - made_ - count);
          if (!tabled_) {
            Stepper ahead = step_;
            for (std::size_t k = 0; k < run; ++k) {
              std::fill(std::begin(rows_[k].v), std::end(rows_[k].v), 0.0f);
              interpolate_taps(table_, static_cast<double>(ahead.idx) / static_cast<double>(ahead.period), rows_[k].v);
              ahead.advance();
            }
          }
          std::array<float*, 2> o{};
          for (std::size_t c = 0; c < channels_; ++c) o[c] = out_ptrs[c] + count;
          resample_interior_run(src, channels_, rows_.data(), tabled_, step_, base, run, o.data());
          count += run;
          continue;
        }
        // Near the ends of the signal, one frame at a time.
        const float* tap;
        if (tabled_) {
          tap = rows_[step_.idx].v;
        } else {
          std::fill(std::begin(rows_[0].v), std::end(rows_[0].v), 0.0f);
          interpolate_taps(table_, static_cast<double>(step_.idx) / static_cast<double>(step_.period), rows_[0].v);
          tap = rows_[0].v;
        }
        for (std::size_t c = 0; c < channels_; ++c) {
          const float y = edge_sample(window[c], n - base, tap);
          out_ptrs[c][count] = std::isfinite(y) ? y : 0.0f;
        }
        step_.advance();
        ++count;
      }
      if (count == 0) return;
      if (sink != nullptr && channels_ == 2) sink->frames(out_ptrs[0], out_ptrs[1], count);
      for (std::size_t c = 0; c < channels_; ++c) outs[c].insert(outs[c].end(), out_ptrs[c], out_ptrs[c] + count);
      made_ += count;
    }
  }

 private:
  std::uint32_t source_rate_, target_rate_;
  std::size_t channels_;
  KernelTable table_;
  Stepper step_;
  bool tabled_ = false;
  std::vector<TapRow> rows_;
  std::vector<float> scratch_;
  std::size_t made_ = 0;
};

namespace {

void resample_fast(std::span<const std::span<const float>> ins, std::span<std::vector<float>> outs,
                   std::uint32_t source_rate, std::uint32_t target_rate, ResampleChunkSink* sink) {
  const std::size_t in_len = ins[0].size();
  // Each run of frames is made in a small buffer that stays in cache, shown to the sink and
  // then appended once to the reserved output (no zero-fill pass over the whole track).
  for (auto& out : outs) {
    out.clear();
    reserve_track_samples(out, output_length(in_len, source_rate, target_rate));
  }
  std::array<const float*, 2> in_ptrs{};
  for (std::size_t c = 0; c < ins.size(); ++c) in_ptrs[c] = ins[c].data();
  ResampleCore core(source_rate, target_rate, ins.size());
  core.produce(in_ptrs.data(), 0, static_cast<std::int64_t>(in_len), true, outs, sink);
}

}  // namespace

// --- Streaming form ----------------------------------------------------------------------------

struct StereoResampleStream::Window {
  ResampleCore core;
  std::vector<float> left, right;  // source frames from `base` on
  std::int64_t base = 0;
  std::vector<float>* outs[2];
  ResampleChunkSink* sink;
  Window(std::uint32_t s, std::uint32_t t, std::vector<float>& l, std::vector<float>& r, ResampleChunkSink* k)
      : core(s, t, 2), outs{&l, &r}, sink(k) {}
  void produce(bool at_end) {
    const float* src[2] = {left.data(), right.data()};
    std::vector<float> o[2];
    o[0].swap(*outs[0]);
    o[1].swap(*outs[1]);
    core.produce(src, base, base + static_cast<std::int64_t>(left.size()), at_end, o, sink);
    o[0].swap(*outs[0]);
    o[1].swap(*outs[1]);
    // Drop what no later frame reads, in steps large enough to keep the moves rare.
    const auto drop = static_cast<std::size_t>(core.needed_from() - base);
    if (drop >= kChunkFrames && drop * 2 >= left.size()) {
      left.erase(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(drop));
      right.erase(right.begin(), right.begin() + static_cast<std::ptrdiff_t>(drop));
      base += static_cast<std::int64_t>(drop);
    }
  }
};

StereoResampleStream::StereoResampleStream(std::uint32_t source_rate, std::uint32_t target_rate,
                                           std::vector<float>& out_left, std::vector<float>& out_right,
                                           std::uint64_t expected_source_frames, ResampleChunkSink* sink)
    : w_(std::make_unique<Window>(source_rate, target_rate, out_left, out_right, sink)) {
  out_left.clear();
  out_right.clear();
  if (expected_source_frames > 0) {
    const std::size_t n = output_length(static_cast<std::size_t>(expected_source_frames), source_rate, target_rate);
    reserve_track_samples(out_left, n + kChunkFrames);
    reserve_track_samples(out_right, n + kChunkFrames);
  }
  w_->left.reserve(4 * kChunkFrames);
  w_->right.reserve(4 * kChunkFrames);
}

StereoResampleStream::~StereoResampleStream() = default;

void StereoResampleStream::push_interleaved(const float* data, std::size_t frames, std::uint16_t channels) {
  if (frames == 0 || channels == 0) return;
  Window& w = *w_;
  const std::size_t at = w.left.size();
  w.left.resize(at + frames);
  w.right.resize(at + frames);
  const std::size_t second = channels == 1 ? 0 : 1;
  for (std::size_t i = 0; i < frames; ++i) {
    w.left[at + i] = data[i * channels];
    w.right[at + i] = data[i * channels + second];
  }
  pushed_ += frames;
  w.produce(false);
}

void StereoResampleStream::push(const float* left, const float* right, std::size_t frames) {
  if (frames == 0) return;
  Window& w = *w_;
  w.left.insert(w.left.end(), left, left + frames);
  w.right.insert(w.right.end(), right, right + frames);
  pushed_ += frames;
  w.produce(false);
}

void StereoResampleStream::finish() {
  if (pushed_ == 0) return;
  w_->produce(true);
}

std::vector<float> resample_windowed_sinc(std::span<const float> in, std::uint32_t source_rate,
                                          std::uint32_t target_rate) {
  if (in.empty()) return {};
  if (source_rate == target_rate || source_rate == 0 || target_rate == 0) return {in.begin(), in.end()};
  std::vector<float> out;
  const std::span<const float> ins[1] = {in};
  resample_fast(ins, std::span<std::vector<float>>(&out, 1), source_rate, target_rate, nullptr);
  return out;
}

void resample_windowed_sinc_stereo(std::span<const float> left, std::span<const float> right,
                                   std::uint32_t source_rate, std::uint32_t target_rate, std::vector<float>& out_left,
                                   std::vector<float>& out_right, ResampleChunkSink* sink) {
  if (left.size() != right.size() || left.empty() || source_rate == target_rate || source_rate == 0 ||
      target_rate == 0) {
    out_left = resample_windowed_sinc(left, source_rate, target_rate);
    out_right = resample_windowed_sinc(right, source_rate, target_rate);
    if (sink != nullptr) {
      const std::size_t n = std::min(out_left.size(), out_right.size());
      for (std::size_t s = 0; s < n; s += kChunkFrames)
        sink->frames(out_left.data() + s, out_right.data() + s, std::min(kChunkFrames, n - s));
    }
    return;
  }
  const std::span<const float> ins[2] = {left, right};
  std::vector<float> outs[2];
  resample_fast(ins, outs, source_rate, target_rate, sink);
  out_left = std::move(outs[0]);
  out_right = std::move(outs[1]);
}

std::vector<float> resample_windowed_sinc_plain(std::span<const float> in, std::uint32_t source_rate,
                                                std::uint32_t target_rate) {
  if (in.empty()) return {};
  if (source_rate == target_rate || source_rate == 0 || target_rate == 0) return {in.begin(), in.end()};
  const std::size_t in_len = in.size();
  const double ratio = static_cast<double>(target_rate) / static_cast<double>(source_rate);
  const std::size_t out_len =
      std::max<std::size_t>(1, static_cast<std::size_t>(std::llround(static_cast<double>(in_len) * ratio)));
  const double step = 1.0 / ratio;
  KernelTable table;
  build_kernel(table, std::min(ratio, 1.0));

  std::vector<float> out(out_len, 0.0f);
  const std::int64_t len = static_cast<std::int64_t>(in_len);
  std::array<float, kTaps> tap{};
  for (std::size_t j = 0; j < out_len; ++j) {
    const double position = static_cast<double>(j) * step;
    const double fl = std::floor(position);
    const std::int64_t n = static_cast<std::int64_t>(fl);
    interpolate_taps(table, position - fl, tap);
    float y;
    if (n >= kHalfTaps && n + kHalfTaps < len) {
      const float* src = in.data() + (n - kHalfTaps);
      float acc = 0.0f;
      for (int k = 0; k < kTaps; ++k) acc += tap[k] * src[k];
      y = acc;
    } else {
      y = edge_sample(in, n, tap.data());
    }
    out[j] = std::isfinite(y) ? y : 0.0f;
  }
  return out;
}

}  // namespace kavrel::engine::io
