// The device render path: block validation, the channel gain matrix and its ramp, the heard tap
// and the parameter smoother.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "devices/device_render.h"
#include "dsp/silent_blocks.h"

using namespace kavrel::engine;

namespace {

// A device with K output channels and a renderer whose graph writes a distinct constant into
// each of the six sources (0.1 master L, 0.2 master R, 0.3 cue L, ... 0.6 booth R).
struct Rig {
  RoutingPlan plan = no_channel_map_plan();
  bool render = true;
  int calls = 0;
  DeviceRenderer renderer{[this](RenderIo& io) -> std::uint64_t {
    ++calls;
    if (!render) {
      io.rendered = false;
      return 0;
    }
    for (std::size_t s = 0; s < 6; ++s)
      for (auto& x : io.outputs[s]) x = 0.1f * static_cast<float>(s + 1);
    io.routing = plan;
    return io.frames;
  }};
  std::vector<std::vector<float>> out;

  std::optional<std::string_view> run(std::size_t channels, std::size_t frames, double rate = 48000) {
    out.assign(channels, std::vector<float>(frames, 9.0f));
    std::vector<std::span<float>> spans;
    for (auto& o : out) spans.emplace_back(o);
    return renderer.render_with_input_sources({}, {}, spans, rate, 0);
  }
};

RoutingPlan map_with(std::uint8_t master_tag, std::uint8_t ml, std::uint8_t mr, std::uint8_t cue_tag,
                     std::uint8_t cl = 0, std::uint8_t cr = 0, std::uint8_t booth_tag = 0, std::uint8_t bl = 0,
                     std::uint8_t br = 0, bool split = false) {
  RoutingPlan p{};
  p[32] = master_tag;
  p[33] = ml;
  p[34] = mr;
  p[35] = cue_tag;
  p[36] = cl;
  p[37] = cr;
  p[38] = booth_tag;
  p[39] = bl;
  p[40] = br;
  p[41] = split ? 1 : 0;
  return p;
}

TEST(DeviceRenderer, DefaultMappingByChannelCount) {
  Rig rig;
  ASSERT_FALSE(rig.run(1, 16));
  EXPECT_FLOAT_EQ(rig.out[0][5], 0.15f);  // mono device: (L + R) / 2
  Rig six;
  ASSERT_FALSE(six.run(6, 16));
  for (std::size_t c = 0; c < 6; ++c) EXPECT_FLOAT_EQ(six.out[c][0], 0.1f * (c + 1));
  Rig eight;
  ASSERT_FALSE(eight.run(8, 16));
  EXPECT_EQ(eight.out[6][0], 0.0f);
}

TEST(DeviceRenderer, SplitMonoOnStereoAndExplicitPairs) {
  Rig rig;
  rig.plan = map_with(1, 0, 1, 1, 0, 1, 0, 0, 0, true);
  ASSERT_FALSE(rig.run(2, 8));
  EXPECT_FLOAT_EQ(rig.out[0][0], 0.35f);  // mono cue
  EXPECT_FLOAT_EQ(rig.out[1][0], 0.15f);  // mono master

  Rig pairs;
  pairs.plan = map_with(1, 2, 3, 2, 4, 5, 1, 6, 7);  // cue absent: the booth stays unmapped too
  ASSERT_FALSE(pairs.run(8, 8));
  for (std::size_t c = 0; c < 8; ++c) {
    const float expect = c == 2 ? 0.1f : c == 3 ? 0.2f : 0.0f;
    EXPECT_FLOAT_EQ(pairs.out[c][0], expect) << c;
  }
}

// Moving the master from 0/1 to 2/3 fades over 5 ms instead of cutting.
TEST(DeviceRenderer, RoutingChangeRampsOver240Frames) {
  Rig rig;
  rig.plan = map_with(1, 0, 1, 0);
  ASSERT_FALSE(rig.run(4, 256));
  EXPECT_FLOAT_EQ(rig.out[0][0], 0.1f);
  rig.plan = map_with(1, 2, 3, 0);
  ASSERT_FALSE(rig.run(4, 256));  // the block that brings the new routing ramps to it
  EXPECT_NEAR(rig.out[0][0], 0.1f * 239.0f / 240.0f, 1e-6);
  EXPECT_NEAR(rig.out[2][0], 0.1f / 240.0f, 1e-6);
  EXPECT_NEAR(rig.out[0][120], 0.1f * 119.0f / 240.0f, 1e-5);
  EXPECT_EQ(rig.out[0][239], 0.0f);
  EXPECT_FLOAT_EQ(rig.out[2][239], 0.1f);
  EXPECT_FLOAT_EQ(rig.out[2][255], 0.1f);
}

// Once the matrix holds, each output is summed source by source over the whole block; the samples
// must be those of the frame-by-frame mix, bit for bit, through routing ramps, sums past full
// scale, and sources that carry NaN or infinity.
TEST(DeviceRenderer, BlockMixMatchesTheFrameMix) {
  struct Noisy {
    RoutingPlan plan = no_channel_map_plan();
    std::uint32_t seed = 7;
    int block = 0;
    // Some blocks leave every source or some of them silent (+0 or -0), as an idle graph does.
    DeviceRenderer renderer{[this](RenderIo& io) -> std::uint64_t {
      const int quiet = block++ % 4;
      for (std::size_t s = 0; s < 6; ++s)
        for (auto& x : io.outputs[s]) {
          seed = seed * 1664525u + 1013904223u;
          x = 1.6f * (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f);
          if ((seed & 0x3ff) == 1) x = std::nanf("");
          if ((seed & 0x3ff) == 2) x = -INFINITY;
          if (quiet == 1 || (quiet == 2 && s % 2 == 0)) x = (seed & 1) ? -0.0f : 0.0f;
        }
      io.routing = plan;
      return io.frames;
    }};
  };
  for (const std::size_t channels : {1, 2, 6, 8}) {
    Noisy block, frame;
    frame.renderer.set_block_mixing(false);
    const RoutingPlan plans[] = {no_channel_map_plan(), map_with(1, 0, 1, 1, 0, 1, 0, 0, 0, true),
                                 map_with(1, 2, 3, 2, 4, 5, 1, 6, 7), map_with(1, 0, 1, 1, 2, 3, 1, 4, 5)};
    for (int b = 0; b < 40; ++b) {
      block.plan = frame.plan = plans[(b / 3) % 4];  // a new routing every third block ramps
      const std::size_t frames = b % 5 == 4 ? 37 : 512;
      std::vector<std::vector<float>> a(channels, std::vector<float>(frames)), f = a;
      std::vector<std::span<float>> as, fs;
      for (std::size_t c = 0; c < channels; ++c) {
        as.emplace_back(a[c]);
        fs.emplace_back(f[c]);
      }
      ASSERT_FALSE(block.renderer.render_with_input_sources({}, {}, as, 48000, 0));
      ASSERT_FALSE(frame.renderer.render_with_input_sources({}, {}, fs, 48000, 0));
      for (std::size_t c = 0; c < channels; ++c)
        ASSERT_EQ(std::memcmp(a[c].data(), f[c].data(), frames * sizeof(float)), 0)
            << channels << " channels, block " << b << ", channel " << c;
    }
  }
}

TEST(DeviceRenderer, RefusesBadBlocksWithSilence) {
  Rig rig;
  const auto err = rig.run(2, 64, 0.0);
  ASSERT_TRUE(err);
  EXPECT_EQ(*err, kBadRenderDimensions);
  EXPECT_EQ(rig.out[0][0], 0.0f);
  EXPECT_TRUE(rig.run(2, 64, std::nan("")));
  EXPECT_TRUE(rig.run(2, 4097));
  EXPECT_EQ(rig.calls, 0);
  rig.render = false;  // a busy graph: silence, not an error
  EXPECT_FALSE(rig.run(2, 64));
  EXPECT_EQ(rig.out[1][3], 0.0f);
}

TEST(NativeTrampoline, LeavesDeviceBuffersAloneOnBadRecords) {
  Rig rig;
  std::vector<float> buf(64, 7.0f);
  KavrelCaRenderInfo info{};
  info.outputs[0] = buf.data();
  info.output_count = 1;
  info.frames = 64;
  info.sample_rate = 48000;
  for (auto mutate : std::initializer_list<void (*)(KavrelCaRenderInfo&)>{
           [](KavrelCaRenderInfo& i) { i.frames = 4097; }, [](KavrelCaRenderInfo& i) { i.output_count = 33; },
           [](KavrelCaRenderInfo& i) { i.input_count = 9; }, [](KavrelCaRenderInfo& i) { i.input_count = 1; }}) {
    KavrelCaRenderInfo bad = info;
    mutate(bad);
    native_render_trampoline(&rig.renderer, &bad);
    EXPECT_EQ(buf[0], 7.0f);
  }
  native_render_trampoline(nullptr, &info);
  EXPECT_EQ(rig.calls, 0);
  native_render_trampoline(&rig.renderer, &info);
  EXPECT_FLOAT_EQ(buf[0], 0.15f);
}

TEST(NativeTrampoline, AFaultInsideRenderingGivesSilence) {
  DeviceRenderer thrower([](RenderIo&) -> std::uint64_t { throw std::runtime_error("boom"); });
  std::vector<float> l(32, 3.0f), r(32, 3.0f);
  KavrelCaRenderInfo info{};
  info.outputs[0] = l.data();
  info.outputs[1] = r.data();
  info.output_count = 2;
  info.frames = 32;
  info.sample_rate = 44100;
  native_render_trampoline(&thrower, &info);
  EXPECT_EQ(l[0], 0.0f);
  EXPECT_EQ(r[31], 0.0f);
}

TEST(HeardTap, SilentBlocksAccumulateIntoZeroSlots) {
  HeardTap tap;
  tap.prepare(48000);
  const std::vector<float> silence(320, 0.0f);
  tap.push_block(std::span<const float>(silence).first(160), std::span<const float>(silence).first(160));
  EXPECT_EQ(tap.frame_accumulator(), 160.0);
  EXPECT_EQ(tap.write_index(), 0u);
  tap.push_block(std::span<const float>(silence).first(160), std::span<const float>(silence).first(160));
  EXPECT_EQ(tap.write_index(), 1u);
  EXPECT_EQ(tap.frame_accumulator(), 0.0);
}

TEST(HeardTap, LoudBlockWritesBandPeaks) {
  HeardTap tap;
  tap.prepare(48000);
  std::vector<float> l(320), r(320);
  for (std::size_t i = 0; i < l.size(); ++i) l[i] = r[i] = (i % 2 ? 0.5f : -0.5f);  // high band
  tap.push_block(l, r);
  HeardTap::Slot s;
  ASSERT_TRUE(tap.read_slot(0, s));
  EXPECT_GT(s.high, 0.3f);
  EXPECT_LT(s.low, 0.05f);
}

// The silent-block shortcut only spares the peak scan: slots, position and the band state that
// later blocks show are those of the plain scan, for blocks just under and at the threshold,
// with -0, NaN and infinity, and sound after each.
TEST(HeardTap, QuietBlocksGiveTheSameSlotsWithAndWithoutTheShortcut) {
  const auto fill = [](int kind, std::size_t i) {
    switch (kind) {
      case 0: return 0.0f;
      case 1: return -0.0f;
      case 2: return i % 3 ? 9.9e-7f : -9.9e-7f;
      case 3: return i == 100 ? 1e-6f : 0.0f;
      case 4: return i == 7 ? std::nanf("") : 0.0f;
      case 5: return i == 7 ? -INFINITY : 0.0f;
      default: return 0.4f * std::sin(0.05f * static_cast<float>(i));
    }
  };
  HeardTap plain, fast;
  plain.prepare(48000);
  fast.prepare(48000);
  for (int b = 0; b < 60; ++b) {
    const int kind = b % 2 ? 6 : (b / 2) % 6;
    const std::size_t n = b % 5 == 3 ? 37 : 512;
    std::vector<float> l(n), r(n);
    for (std::size_t i = 0; i < n; ++i) {
      l[i] = fill(kind, i);
      r[i] = fill(kind, n - 1 - i);
    }
    dsp::set_silent_block_shortcuts(false);
    plain.push_block(l, r);
    dsp::set_silent_block_shortcuts(true);
    fast.push_block(l, r);
    ASSERT_EQ(plain.write_index(), fast.write_index()) << "block " << b;
    ASSERT_EQ(plain.frame_accumulator(), fast.frame_accumulator()) << "block " << b;
  }
  for (std::size_t i = 0; i < HeardTap::kSlots; ++i) {
    HeardTap::Slot a, c;
    ASSERT_TRUE(plain.read_slot(i, a));
    ASSERT_TRUE(fast.read_slot(i, c));
    ASSERT_EQ(std::memcmp(&a, &c, sizeof a), 0) << "slot " << i;
  }
}

TEST(ParamSmoother, GlideLandsExactlyAndTimedRampJumps) {
  ParamSmoother p;
  p.value = 0.0;
  p.target = 0.0;
  p.events[0] = ParamSmoother::Event{0.0, 0.1, {}, 1.0, true, 0, 0, 0, 0};
  double v = 0;
  for (int tick = 0; tick < 25; ++tick) {
    v = p.step_tick(tick * 0.004);
    if (tick == 0) EXPECT_NEAR(v, 0.04, 1e-12);
  }
  EXPECT_EQ(v, 1.0);

  ParamSmoother r;
  r.value = 0.2;
  r.target = 0.2;
  r.events[3] = ParamSmoother::Event{1.0, 0.0, {}, 0.8, true, 1, 0, 0, 0};
  EXPECT_EQ(r.step_tick(0.5), 0.2);  // not yet due
  EXPECT_EQ(r.step_tick(0.999), 0.8);  // due within the 2 ms look-ahead, zero duration
  EXPECT_EQ(r.mode, 2);
}

TEST(ParamSmoother, TimedLinearRampInterpolates) {
  ParamSmoother r;
  r.value = 0.0;
  r.events[0] = ParamSmoother::Event{0.0, 1.0, {}, 1.0, true, 1, 0, 0, 0};
  EXPECT_NEAR(r.step_tick(0.5), 0.5, 1e-12);
  EXPECT_EQ(r.step_tick(1.5), 1.0);
}

}  // namespace
