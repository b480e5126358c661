// The resampler's kernels, the layer reads and the read head's speed, loop and hold behaviour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <numeric>
#include <vector>

#include "decks/source_reader.h"
#include "deck_fixtures.h"
#include "dsp/fast_paths.h"
#include "io/audio_decode.h"
#include "../support/bit_compare.h"

namespace kavrel::engine {
namespace {

using testing::ramp_track;

const Resampler& shared_resampler() {
  static const Resampler r;
  return r;
}

PullParams params(double pos, double step, double rate = 48000) {
  PullParams p;
  p.position = pos;
  p.step = step;
  p.slip_step = step;
  p.output_rate = rate;
  p.layer_gains[0] = {1.0f, 1.0f};
  return p;
}

TEST(Resampler, KernelSpanAndWeights) {
  const Resampler& r = shared_resampler();
  struct Case {
    std::uint8_t quality;
    double pos, step;
    std::int64_t first;
    std::uint32_t taps;
  } cases[] = {
      {0, 100.0, 1.0, 100, 1},    // integer position at speed 1: the sample itself
      {1, 100.5, 1.0, 77, 48},    // frames 77..124
      {0, 100.5, 1.0, 37, 128},   // frames 37..164
      {0, 100.0, 1.5, 37, 128},   // faster than real time never takes the one-tap path
      {1, 100.25, -0.5, 77, 48},  // reverse reads use the same kernel
  };
  for (const Case& c : cases) {
    const Kernel k = r.kernel(c.quality, c.pos, c.step);
    EXPECT_EQ(k.first, c.first) << c.pos;
    EXPECT_EQ(k.taps, c.taps) << c.pos;
    const double sum = std::accumulate(k.weights.begin(), k.weights.begin() + k.taps, 0.0);
    EXPECT_NEAR(sum, 1.0, 1e-5) << c.pos;
  }
  // At a half-sample phase the kernel is symmetric around the read position.
  const Kernel half = r.kernel(0, 100.5, 1.0);
  for (int j = 0; j < 64; ++j) EXPECT_NEAR(half.weights[j], half.weights[127 - j], 1e-6);
}

TEST(Resampler, FastReadsMatchTheTableKernel) {
  // Faster than real time the kernel is computed per read from angle sums; it must agree with the
  // tap-by-tap table form, whatever cut-off was cached before.
  Resampler r;
  Kernel fast, slow;
  for (std::uint8_t q : {0, 1})
    for (double step : {1.0001, 1.06, 2.5, -3.0, 8.0, 40.0, 1.06})
      for (double pos : {100.0, 100.001, 100.37, 100.5, 100.999, 5.25}) {
        r.kernel(q, pos, step, fast);
        r.reference_kernel(q, pos, step, slow);
        ASSERT_EQ(fast.first, slow.first);
        ASSERT_EQ(fast.taps, slow.taps);
        for (std::uint32_t j = 0; j < fast.taps; ++j)
          ASSERT_NEAR(fast.weights[j], slow.weights[j], 2e-6) << int(q) << " " << step << " " << pos << " " << j;
      }
}

TEST(Resampler, SteadyFastReadsComeFromAPhaseTableEqualToTheEvaluatedKernel) {
  // At a steady speed above 1 the kernels move to a phase table of that cut-off once it is full;
  // a speed that changes before then never starts one. Either way a kernel agrees with the
  // evaluated one (and so with the tap-by-tap form) within the same tolerance.
  Kernel k, evaluated, reference;
  for (std::uint8_t q : {0, 1})
    for (double step : {1.06, 2.5, -3.0, 8.0}) {
      Resampler r;
      const Resampler fresh;
      for (std::uint32_t i = 0; i < 1000; ++i) r.kernel(q, 100.0 + i * 0.37, i % 2 ? step : step * 1.001, k);
      EXPECT_EQ(r.steady_table_rows(q), 0u);  // alternating speeds: no table
      for (std::uint32_t i = 0; i < 8192; ++i)  // well past the steady count and the rows
        r.kernel(q, 100.0 + i * 0.37, step, k);
      ASSERT_EQ(r.steady_table_rows(q), Resampler::kPhases) << int(q) << " " << step;
      for (double pos : {100.0, 100.001, 100.37, 100.5, 100.999, 100.9999999, 5.25}) {
        r.kernel(q, pos, step, k);
        fresh.kernel(q, pos, step, evaluated);
        fresh.reference_kernel(q, pos, step, reference);
        ASSERT_EQ(k.first, evaluated.first);
        ASSERT_EQ(k.taps, evaluated.taps);
        for (std::uint32_t j = 0; j < k.taps; ++j) {
          ASSERT_NEAR(k.weights[j], evaluated.weights[j], 2e-6) << int(q) << " " << step << " " << pos << " " << j;
          ASSERT_NEAR(k.weights[j], reference.weights[j], 2e-6) << int(q) << " " << step << " " << pos << " " << j;
        }
      }
    }
}

TEST(SourceRead, LayerReadsAtEdgesAndIntegers) {
  const auto t = ramp_track(1000, 48000);
  const Resampler& r = shared_resampler();
  // Exact sample at an integer position and speed 1.
  EXPECT_EQ(InMemorySource::read_layer(t->mix, r.kernel(0, 321, 1.0)).left, 321.0f);
  // Taps below 0 are clamped to frame 0: a linear ramp stays in order and stays finite.
  const StereoSample near_start = InMemorySource::read_layer(t->mix, r.kernel(0, 2.5, 1.0));
  EXPECT_TRUE(std::isfinite(near_start.left));
  EXPECT_GT(near_start.left, 1.0f);
  EXPECT_LT(near_start.left, 4.0f);
  // A non-finite sample inside the taps is skipped, never spread into the output.
  auto bad = ramp_track(1000, 48000);
  bad->mix.left[500] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(std::isfinite(InMemorySource::read_layer(bad->mix, r.kernel(0, 500.5, 1.0)).left));
  // Layers that are absent or shorter than the position add nothing.
  InMemorySource src{t.get()};
  std::array<float, 12> gains{};
  gains[0] = 1;
  gains[3] = 1;  // stem 2 absent
  bool stem = true;
  EXPECT_EQ(src.mixed_sample(r.kernel(0, 10, 1.0), gains, 10, stem).left, 10.0f);
  EXPECT_FALSE(stem);
  EXPECT_EQ(src.mixed_sample(r.kernel(0, 10, 1.0), gains, 5000, stem).left, 0.0f);
}

TEST(SourceRead, GroupedLayerReadsEqualTheTapByTapSum) {
  // Noise at full scale in both channels (a few non-finite samples among them): every kernel
  // shape, inside the layer and hanging over either end, reads within float rounding of the
  // tap-by-tap sum; a read over a non-finite sample is finite in both forms. The resampler's
  // one-call read (table weights made inside the sum) gives the kernel-then-read value exactly.
  auto t = ramp_track(4000, 48000);
  std::uint32_t seed = 3;
  for (std::size_t i = 0; i < 4000; ++i) {
    seed = seed * 1664525u + 1013904223u;
    t->mix.left[i] = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
    t->mix.right[i] = -t->mix.left[i] * 0.5f;
  }
  t->mix.left[3000] = std::numeric_limits<float>::infinity();
  const Resampler& r = shared_resampler();
  for (std::uint8_t q : {0, 1})
    for (double step : {1.0, 0.37, -0.8, 1.06, 3.5})
      for (double pos : {0.0, 2.5, 40.25, 63.5, 1000.0, 1000.125, 2000.5, 2999.75, 3935.9, 3990.4, 3999.0}) {
        const Kernel k = r.kernel(q, pos, step);
        const StereoSample fast = InMemorySource::read_layer(t->mix, k);
        const StereoSample plain = InMemorySource::read_layer_plain(t->mix, k);
        double scale = 0;
        for (std::uint32_t j = 0; j < k.taps; ++j) scale += std::fabs(k.weights[j]);
        ASSERT_TRUE(std::isfinite(fast.left) && std::isfinite(fast.right)) << pos;
        Kernel scratch;
        const StereoSample direct = r.read(q, pos, step, t->mix, scratch);
        EXPECT_EQ(std::memcmp(&direct, &fast, sizeof fast), 0) << int(q) << " " << step << " " << pos;
        EXPECT_NEAR(fast.left, plain.left, 2e-6 * scale) << int(q) << " " << step << " " << pos;
        EXPECT_NEAR(fast.right, plain.right, 2e-6 * scale) << int(q) << " " << step << " " << pos;
      }
}

TEST(SourceRead, ManyReadsAtOnceEqualOneReadAtATime) {
  // A scratch's worth of reads: slow and fast, forward and back, on whole frames, hanging over
  // either end and over a non-finite sample, in runs of every length. Two resamplers (whose
  // faster-than-real-time kernels keep state) see the same reads and give the same bits.
  auto t = ramp_track(6000, 48000);
  std::uint32_t seed = 9;
  for (std::size_t i = 0; i < 6000; ++i) {
    seed = seed * 1664525u + 1013904223u;
    t->mix.left[i] = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
    t->mix.right[i] = 0.25f * t->mix.left[i];
  }
  t->mix.right[4000] = std::numeric_limits<float>::quiet_NaN();
  std::vector<double> pos, step;
  double p = 20.5;
  for (std::size_t i = 0; i < 9000; ++i) {
    const double v = 2.6 * std::sin(static_cast<double>(i) * 0.004) + (i % 700 < 300 ? 0.0 : 0.9);
    step.push_back(i % 1000 < 500 ? v : 1.0);
    pos.push_back(i % 97 == 0 ? std::floor(p) : p);
    p = std::clamp(p + step.back(), -10.0, 6010.0);
  }
  for (std::uint8_t q : {0, 1}) {
    const Resampler one, many;
    Kernel k1, k2;
    std::vector<StereoSample> a(pos.size()), b(pos.size());
    for (std::size_t i = 0; i < pos.size(); ++i) a[i] = one.read(q, pos[i], step[i], t->mix, k1);
    for (std::size_t at = 0, run = 1; at < pos.size(); run = run % 64 + 1) {
      const std::size_t n = std::min(run, pos.size() - at);
      many.read_many(q, &pos[at], &step[at], n, t->mix, &b[at], k2);
      at += n;
    }
    for (std::size_t i = 0; i < pos.size(); ++i)
      ASSERT_EQ(std::memcmp(&a[i], &b[i], sizeof a[i]), 0) << int(q) << " read " << i << " at " << pos[i];
  }
}

TEST(SourceRead, BrakeSlowsToAStopInItsTime) {
  const auto t = ramp_track(200000, 48000);
  ReadState rs;
  rs.start_brake();
  std::vector<float> l(38400), rr(38400);
  // Speed at half the brake time is (1 - 0.5)^2 = 0.25.
  PullResult half = SourceReader::pull({t.get()}, rs, shared_resampler(), params(0, 1.0), {l.data(), 19200},
                                       {rr.data(), 19200});
  const double before = half.position;
  PullResult next = SourceReader::pull({t.get()}, rs, shared_resampler(), params(before, 1.0), {l.data(), 1},
                                       {rr.data(), 1});
  EXPECT_NEAR(next.position - before, 0.25, 1e-3);
  PullResult rest = SourceReader::pull({t.get()}, rs, shared_resampler(), params(next.position, 1.0),
                                       {l.data(), 19199}, {rr.data(), 19199});
  PullResult after = SourceReader::pull({t.get()}, rs, shared_resampler(), params(rest.position, 1.0),
                                        {l.data(), 100}, {rr.data(), 100});
  EXPECT_DOUBLE_EQ(after.position, rest.position);  // stopped after 38,400 frames
}

TEST(SourceRead, LoopWrapsWithADeclickFade) {
  const auto t = ramp_track(200000, 48000);
  ReadState rs;
  LoopRegion loop{true, 1.0, 2.0, 4, 0};
  ASSERT_TRUE(rs.install_loop(loop, 0, t->duration));
  EXPECT_FALSE(rs.install_loop(LoopRegion{true, 2.0, 1.0, 4, 0}, 0, t->duration));
  EXPECT_FALSE(rs.install_loop(LoopRegion{true, 1.0, 9.0, 4, 0}, 0, t->duration));
  std::vector<float> l(400), r(400);
  const double start = 1.9999 * 48000;
  PullResult res = SourceReader::pull({t.get()}, rs, shared_resampler(), params(start, 1.0), l, r);
  EXPECT_EQ(res.frames, 400u);
  EXPECT_NEAR(res.position, 48000 + (start + 400 - 96000), 1e-6);  // wrapped to just after 1 s
  // The first frames after the wrap still carry the old head (cross-fade of 192 frames).
  const std::size_t wrap = static_cast<std::size_t>(std::ceil(96000 - start));
  EXPECT_GT(l[wrap + 10], 48100.0f);
  EXPECT_NEAR(l[wrap + 300], 48000 + (wrap + 300) - (96000 - start), 1.0);
  EXPECT_EQ(declick_frames(48000), 192u);
}

TEST(SourceRead, ReverseSlipAndEnd) {
  const auto t = ramp_track(48000, 48000);
  std::vector<float> l(1000), r(1000);
  // Reverse with slip: the hidden head keeps moving forward and the head returns to it.
  ReadState rs;
  rs.slip_enabled = true;
  double pos = 10000;
  rs.last_read_valid = true;
  rs.hold(kHoldReverse, true, pos, true, 48000);
  PullResult res = SourceReader::pull({t.get()}, rs, shared_resampler(), params(pos, 1.0), l, r);
  EXPECT_NEAR(res.position, 9000, 1e-9);
  EXPECT_NEAR(rs.slip_position, 11000, 1e-9);
  pos = res.position;
  rs.hold(kHoldReverse, false, pos, true, 48000);
  EXPECT_NEAR(pos, 11000, 1e-9);
  EXPECT_FALSE(rs.slip_running);
  // Reading off the end without slip ends the block there.
  ReadState plain;
  PullResult end = SourceReader::pull({t.get()}, plain, shared_resampler(), params(47500, 1.0), l, r);
  EXPECT_TRUE(end.ended);
  EXPECT_EQ(end.frames, 500u);
  // Non-finite input produces nothing.
  PullResult bad = SourceReader::pull({t.get()}, plain, shared_resampler(), params(NAN, 1.0), l, r);
  EXPECT_TRUE(bad.ended);
  EXPECT_EQ(bad.frames, 0u);
}

TEST(SourceRead, ScratchFadeFollowsTheSpeed) {
  const auto t = ramp_track(48000, 48000);
  ReadState rs;
  PullParams p = params(1000, 0.014);
  p.scratching = true;
  std::vector<float> l(4800), r(4800);
  SourceReader::pull({t.get()}, rs, shared_resampler(), p, l, r);
  EXPECT_NEAR(rs.scratch_fade, 0.5f, 1e-3f);
}

// Reads a raw little-endian float file written by sox.
std::vector<float> read_f32(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<float> out(bytes.size() / 4);
  std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

// Decoded 44.1 kHz audio read at 48 kHz matches sox's very-high-quality rate conversion.
TEST(SourceRead, NullsAgainstSoxRateConversion) {
  const std::string src = testing::tone_file("null_44k.flac", 44100, 2.0);
  const auto ref_path = (testing::scratch_dir() / "null_48k.f32").string();
  testing::run_tool("sox " + src + " -t f32 -c 2 " + ref_path + " rate -v 48000");
  const std::vector<float> ref = read_f32(ref_path);
  auto decoded = io::decode_audio_file(src, 0);
  ASSERT_TRUE(decoded.ok());
  ASSERT_EQ(decoded.value().sample_rate, 44100u);
  auto t = std::make_shared<TrackAudioBuffer>();
  t->sample_rate = 44100;
  t->mix.left = decoded.value().left;
  t->mix.right = decoded.value().right;
  for (std::uint8_t quality : {0, 1}) {
    ReadState rs;
    const std::size_t n = ref.size() / 2;
    std::vector<float> l(n), r(n);
    PullParams p = params(0, 44100.0 / 48000.0);
    p.quality = quality;
    // Block by block, as a deck reads it.
    double pos = 0;
    for (std::size_t off = 0; off < n; off += 512) {
      const std::size_t len = std::min<std::size_t>(512, n - off);
      p.position = pos;
      pos = SourceReader::pull({t.get()}, rs, shared_resampler(), p, {l.data() + off, len}, {r.data() + off, len})
                .position;
    }
    double err = 0, sig = 0;
    for (std::size_t i = 4000; i + 4000 < n; ++i) {
      const double dl = l[i] - ref[2 * i], dr = r[i] - ref[2 * i + 1];
      err += dl * dl + dr * dr;
      sig += ref[2 * i] * ref[2 * i] + ref[2 * i + 1] * ref[2 * i + 1];
    }
    const double db = 10 * std::log10(err / sig);
    EXPECT_LT(db, quality == 0 ? -80.0 : -70.0) << "quality " << int(quality);
    RecordProperty(quality == 0 ? "null_db_q0" : "null_db_q1", std::to_string(db));
    std::printf("quality %d nulls at %.1f dB\n", quality, db);
  }
}


// Music-like material with stems, one non-finite sample in the mix and one in a stem.
std::shared_ptr<TrackAudioBuffer> stem_track() {
  auto t = std::make_shared<TrackAudioBuffer>();
  t->sample_rate = 44100;
  const std::size_t n = 60000;
  const auto fill = [n](StereoPcmLayer& l, unsigned seed) {
    l.left.resize(n);
    l.right.resize(n);
    std::uint32_t h = seed;
    for (std::size_t i = 0; i < n; ++i) {
      h = h * 1664525u + 1013904223u;
      const float hiss = static_cast<float>(h >> 8) / 16777216.0f - 0.5f;
      l.left[i] = static_cast<float>(0.4 * std::sin(0.021 * static_cast<double>(i) * (seed + 1))) + 0.2f * hiss;
      l.right[i] = static_cast<float>(0.3 * std::sin(0.017 * static_cast<double>(i))) - 0.2f * hiss;
    }
  };
  fill(t->mix, 0);
  t->mix.left[30000] = std::numeric_limits<float>::quiet_NaN();
  for (unsigned s = 0; s < 3; ++s) {
    t->stems[s].emplace();
    fill(*t->stems[s], s + 1);
  }
  t->stems[1]->right[20000] = std::numeric_limits<float>::infinity();
  t->duration = static_cast<double>(n) / t->sample_rate;
  return t;
}

struct ReadRun {
  std::vector<float> l, r;
  std::vector<double> positions;
  std::size_t frames = 0, stem_frames = 0;
};

TEST(SourceReaderFastPaths, ReadsStraightFromTheTableRowsSoundTheSameAsKernelThenSum) {
  const auto track = stem_track();
  struct Case {
    const char* name;
    std::uint8_t quality;
    double start, step;
    std::array<std::array<float, 2>, 4> gains;  // mix and the three stems, start and end of each block
  } cases[] = {
      {"slower than real time", 0, 1000.25, 0.97, {{{1, 1}}}},
      {"slower, short kernel", 1, 1000.25, 0.97, {{{1, 1}}}},
      {"faster, table built after a while", 0, 500.5, 1.06, {{{1, 1}}}},
      {"faster, short kernel", 1, 500.5, 1.06, {{{1, 1}}}},
      {"real time on whole frames", 0, 1000.0, 1.0, {{{1, 1}}}},
      {"reverse", 0, 40000.75, -0.97, {{{1, 1}}}},
      {"through the non-finite samples", 0, 19000.5, 1.03, {{{0.8f, 0.8f}, {0, 0}, {1, 1}}}},
      {"one stem alone, fading", 0, 2000.5, 0.97, {{{0, 0}, {0.5f, 0.9f}}}},
      {"two stems", 0, 2000.5, 1.06, {{{0, 0}, {0.5f, 0.9f}, {0.3f, 0.3f}}}},
      {"a gain passing through 0", 0, 2000.5, 0.97, {{{1, -1}}}},
      {"the mix held at 0 and -0 under a stem", 0, 2000.5, 0.97, {{{0, -0.0f}, {0, 0}, {0, 0}, {0.7f, 0.7f}}}},
      {"a gain that is not a number", 0, 2000.5, 0.97, {{{1, 1}, {std::numeric_limits<float>::quiet_NaN(), 0}}}},
      {"up to the end of the track", 0, 54000.5, 0.99, {{{1, 1}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadRun runs[2];
    for (int fast = 0; fast < 2; ++fast) {
      dsp::set_fast_instrument_paths(fast != 0);
      const Resampler resampler;  // each form with its own kernel tables
      const InMemorySource src{track.get()};
      ReadState rs;
      rs.reset_for_track(c.start);
      PullParams p = params(c.start, c.step);
      p.quality = c.quality;
      for (std::size_t l = 0; l < 4; ++l) p.layer_gains[l] = c.gains[l];
      ReadRun& run = runs[fast];
      std::vector<float> l(512), r(512);
      for (int b = 0; b < 12; ++b) {
        const PullResult res = SourceReader::pull(src, rs, resampler, p, l, r);
        run.l.insert(run.l.end(), l.begin(), l.end());
        run.r.insert(run.r.end(), r.begin(), r.end());
        run.positions.push_back(res.position);
        run.frames += res.frames;
        run.stem_frames += res.stem_frames;
        if (res.ended) break;
        p.position = res.position;
      }
    }
    dsp::set_fast_instrument_paths(true);
    using test_support::same_bits;
    EXPECT_TRUE(same_bits(runs[1].l, runs[0].l)) << "first at " << test_support::first_difference(runs[1].l, runs[0].l);
    EXPECT_TRUE(same_bits(runs[1].r, runs[0].r)) << "first at " << test_support::first_difference(runs[1].r, runs[0].r);
    EXPECT_EQ(runs[1].positions, runs[0].positions);
    EXPECT_EQ(runs[1].frames, runs[0].frames);
    EXPECT_EQ(runs[1].stem_frames, runs[0].stem_frames);
  }
}

}  // namespace
}  // namespace kavrel::engine
