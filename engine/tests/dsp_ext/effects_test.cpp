// Every extended effect type at 120 BPM on generated signals: the timings and shapes each type
// promises, and what every type shares (bounded output, a reset that forgets all audio).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "dsp/extended_fx.h"
#include "ext_fx_test_util.h"

namespace dsp = kavrel::engine::dsp;
using namespace ext_test;

// Every type: bounded output, audible change, and a reset that sounds exactly like clearing the
// rings, although it clears nothing.
TEST(ExtFxTypes, EveryTypeIsBoundedAndResetForgetsAllAudio) {
  for (int type = 1; type < dsp::kFxTypeCount; ++type) {
    SCOPED_TRACE(dsp::extended_fx_name(uint8_t(type)));
    Deck a, b;
    for (Deck* d : {&a, &b}) {
      d->fx->set_params(0.8f, 0.6f);
      d->fx->set_colour(2, 0.4f);  // a colour echo on top keeps the main rings busy
      d->render(13000, chirp_gen());
      d->fx->set_extended_fx(uint8_t(type), 0.9f);
    }
    const Rendered first = a.render(20000, chirp_gen());
    b.render(20000, chirp_gen());
    double change = 0.0;
    for (size_t i = 0; i < first.size(); ++i) {
      const auto x = chirp_gen()(13000 + i);
      ASSERT_TRUE(std::isfinite(first.ml[i]) && std::fabs(first.ml[i]) <= 6.0f);
      ASSERT_TRUE(std::isfinite(first.tr[i]) && std::fabs(first.tr[i]) <= 6.0f);
      change = std::max(change, double(std::fabs(first.ml[i] - x.l)));
    }
    EXPECT_GT(change, 1e-3);

    // b plays the old reset: rings zero-filled and all of their memory taken as written.
    a.fx->reset();
    b.fx->reset();
    for (dsp::FxRing* r : {&b.fx->ring, &b.fx->short_ring, &b.fx->capture}) {
      std::fill_n(r->l.get(), r->mask + 1, 0.0f);
      std::fill_n(r->r.get(), r->mask + 1, 0.0f);
      r->filled = r->mask + 1;
    }
    a.fx->set_extended_fx(uint8_t(type), 0.9f);
    b.fx->set_extended_fx(uint8_t(type), 0.9f);
    const Rendered ra = a.render(14000, chirp_gen());
    const Rendered rb = b.render(14000, chirp_gen());
    for (size_t i = 0; i < ra.size(); ++i) {
      ASSERT_EQ(ra.ml[i], rb.ml[i]) << i;
      ASSERT_EQ(ra.mr[i], rb.mr[i]) << i;
      ASSERT_EQ(ra.tl[i], rb.tl[i]) << i;
    }
  }
}

TEST(ExtFxTypes, HostileInputStaysGuarded) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (int type = 1; type < dsp::kFxTypeCount; ++type) {
    Deck d;
    d.fx->set_colour(uint8_t(type % 6 + 1), 0.7f);
    d.fx->set_merge(0, 0.5f);
    d.fx->set_extended_fx(uint8_t(type), 1.0f);
    auto gen = [&](uint64_t i) {
      const float v[] = {nan, inf, -inf, 1e30f, 1e-30f, 0.9f, -0.9f, 7.0f};
      return Pair{v[i % 8], v[(i / 8) % 8]};
    };
    const Rendered r = d.render(6000, gen, nan);
    for (size_t i = 0; i < r.size(); ++i) {
      ASSERT_TRUE(std::isfinite(r.ml[i]) && std::fabs(r.ml[i]) <= 6.0f) << type;
      ASSERT_TRUE(std::isfinite(r.tl[i]) && std::fabs(r.tl[i]) <= 6.0f) << type;
    }
    // Positions and tempos no track has.
    for (double beat : {1e300, -1e300, double(nan), -0.3}) {
      for (double bpm : {double(nan), -5.0, 1e9}) {
        const auto s = d.fx->process_extended_fx_with_tail(0.5f, -0.5f, 0.5f, beat, bpm);
        ASSERT_TRUE(std::isfinite(s.main_l) && std::fabs(s.main_l) <= 6.0f) << type;
      }
    }
  }
}

// Echo family: one division of delay (clamped), heard as the first repeat of an impulse.
TEST(ExtFxTypes, EchoRepeatsArriveAfterOneDivision) {
  struct Case {
    uint8_t type;
    float division;
    double bpm;
    long left, right;  // first repeat per channel
  } cases[] = {
      {dsp::kFxEcho, 0.5f, 120, 12000, 12000},     {dsp::kFxDelay, 1.0f, 120, 24000, 24000},
      {dsp::kFxEchoOut, 0.5f, 120, 12000, 12000},  {dsp::kFxPingPong, 0.5f, 120, 12000, 24000},
      {dsp::kFxDelay, 0.0625f, 240, 750, 750},     {dsp::kFxDelay, 16.0f, 60, 262136, 262136},
      {dsp::kFxDelay, 0.5f, 10, 12000, 12000},  // a deck tempo below 20 counts as 120
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.type) << " div " << c.division << " bpm " << c.bpm);
    Deck d;
    d.bpm = c.bpm;
    d.fx->set_division(c.division, 0);
    d.fx->set_extended_fx(c.type, 1.0f);
    const Rendered r = d.render(size_t(c.right) + 10, impulse_at(0));
    EXPECT_EQ(first_above(r.ml, 1), c.left);
    EXPECT_EQ(first_above(r.mr, 1), c.right);
    EXPECT_NEAR(r.ml[size_t(c.left)], 1.0, 1e-4);
  }
}

TEST(ExtFxTypes, EchoFeedbackFollowsParam) {
  // p1 = 1 feeds back at 0.9; Echo Out keeps at least 0.68 even at p1 = 0.
  struct Case {
    uint8_t type;
    float p1;
    double second;
  } cases[] = {{dsp::kFxDelay, 1.0f, 0.9}, {dsp::kFxDelay, 0.0f, 0.18}, {dsp::kFxEchoOut, 0.0f, 0.68}};
  for (const auto& c : cases) {
    Deck d;
    d.fx->set_params(c.p1, 0.5f);
    d.fx->set_extended_fx(c.type, 1.0f);
    const Rendered r = d.render(24010, impulse_at(0));
    EXPECT_NEAR(r.ml[24000], c.second, 1e-4) << int(c.type);
  }
}

TEST(ExtFxTypes, ReverbAndModulationTapsSitWhereStated) {
  struct Case {
    uint8_t type;
    long lo, hi;  // first wet sample on the left
  } cases[] = {{dsp::kFxReverb, 1553, 1553},
               {dsp::kFxHallReverb, 2562, 2562},
               {dsp::kFxSpace, 1941, 1941},
               {dsp::kFxFlanger, long(2.2 * 48), long(4.2 * 48) + 1},
               {dsp::kFxChorus, long(12.0 * 48), long(19.5 * 48) + 1}};
  for (const auto& c : cases) {
    Deck d;
    d.fx->set_extended_fx(c.type, 1.0f);
    const Rendered r = d.render(6000, impulse_at(0));
    const long at = first_above(r.ml, 1, 1e-7f);
    EXPECT_GE(at, c.lo) << int(c.type);
    EXPECT_LE(at, c.hi) << int(c.type);
  }
}

TEST(ExtFxTypes, FiltersShapeTheSpectrum) {
  struct Case {
    uint8_t type;
    float p2;
    double low_hz, high_hz;
    bool keeps_low;
  } cases[] = {
      {dsp::kFxFilter, 0.0f, 60, 5000, true},      // low-pass at 120 Hz
      {dsp::kFxFilter, 0.5f, 100, 8000, false},    // high-pass from p2 = 0.5
      {dsp::kFxDistortion, 0.0f, 200, 12000, true},
  };
  for (const auto& c : cases) {
    auto level_of = [&](double hz) {
      Deck d;
      d.fx->set_params(0.0f, c.p2);
      d.fx->set_extended_fx(c.type, 1.0f);
      const Rendered r = d.render(24000, sine_gen(hz, 0.1));
      return tone_level(r.ml, 12000, 24000, hz);
    };
    const double lo = level_of(c.low_hz), hi = level_of(c.high_hz);
    if (c.keeps_low) {
      EXPECT_GT(lo, 10.0 * hi) << int(c.type);
    } else {
      EXPECT_GT(hi, 10.0 * lo) << int(c.type);
    }
  }
}

// The swept filters follow the beat LFO: at its top (phase 0.25) the cutoff is at its highest,
// at its bottom (phase 0.75) at its lowest. One division is one beat here (24000 samples).
TEST(ExtFxTypes, SweptFiltersFollowTheBeat) {
  struct Case {
    uint8_t type;
    double hz;
  } cases[] = {{dsp::kFxLfoFilter, 5000}, {dsp::kFxSweep, 5000}, {dsp::kFxWah, 2800}};
  for (const auto& c : cases) {
    Deck d;
    d.fx->set_division(1.0f, 0);
    d.fx->set_extended_fx(c.type, 1.0f);
    const Rendered r = d.render(48000, sine_gen(c.hz, 0.3));
    const double top = rms(r.ml, 24000 + 5500, 24000 + 6500);
    const double bottom = rms(r.ml, 24000 + 17500, 24000 + 18500);
    EXPECT_GT(top, 4.0 * bottom) << dsp::extended_fx_name(c.type);
  }
  // Noise rises on a silent deck.
  Deck d;
  d.fx->set_extended_fx(dsp::kFxNoise, 1.0f);
  const Rendered r = d.render(4800, silence());
  EXPECT_GT(rms(r.ml, 0, 4800), 1e-3);
  EXPECT_NE(r.ml, r.mr);  // two draws: a stereo noise
}

TEST(ExtFxTypes, AmplitudeShapers) {
  // Crush with p1 = 0 refreshes every sample at 10 bits.
  {
    Deck d;
    d.fx->set_params(0.0f, 0.5f);
    d.fx->set_extended_fx(dsp::kFxCrush, 1.0f);
    const Rendered r = d.render(2000, chirp_gen());
    for (size_t i = 0; i < r.size(); ++i) {
      ASSERT_EQ(r.ml[i], float(std::round(double(chirp_gen()(i).l) * 1024.0) / 1024.0)) << i;
    }
  }
  // Tremolo follows the beat LFO exactly.
  {
    Deck d;
    d.fx->set_extended_fx(dsp::kFxTremolo, 0.6f);
    const Rendered r = d.render(24000, sine_gen(300));
    for (size_t i = 0; i < r.size(); i += 997) {
      const double phase = std::fmod(double(i) / 12000.0, 1.0);
      const double lfo01 = 0.5 * std::sin(2 * kPi * phase) + 0.5;
      EXPECT_NEAR(r.ml[i], sine_gen(300)(i).l * (1 - (1 - lfo01) * 0.6), 1e-5) << i;
    }
  }
  // Trans at full amount: open for the first half of each division, silent (bass too, p2 = 1)
  // for the second; Transform follows its 24-step pattern.
  {
    Deck d;
    d.fx->set_params(0.5f, 1.0f);
    d.fx->set_extended_fx(dsp::kFxTrans, 1.0f);
    const Rendered r = d.render(24000, sine_gen(500));
    EXPECT_GT(rms(r.ml, 100, 5900), 0.3);
    EXPECT_EQ(rms(r.ml, 6100, 11900), 0.0);
    EXPECT_GT(rms(r.ml, 12100, 17900), 0.3);
  }
  {
    Deck d;
    d.fx->set_params(0.5f, 1.0f);
    d.fx->set_extended_fx(dsp::kFxTransform, 1.0f);
    const Rendered r = d.render(12000, sine_gen(500));
    EXPECT_EQ(rms(r.ml, 2450, 2480), 0.0);     // phase 0.2, step 4: closed
    EXPECT_GT(rms(r.ml, 9050, 9450), 0.3);     // phase 0.75, step 18: open
  }
  // With the bass kept (p2 below 0.95) a closed Trans still passes the low end.
  {
    Deck d;
    d.fx->set_params(0.5f, 0.0f);
    d.fx->set_extended_fx(dsp::kFxTrans, 1.0f);
    const Rendered r = d.render(12000, sine_gen(60));
    EXPECT_GT(rms(r.ml, 7000, 11900), 0.15);
  }
}

// Rolls replay the division captured when they were armed, while the capture stays frozen.
TEST(ExtFxTypes, RollsLoopTheArmedDivision) {
  struct Case {
    uint8_t type;
    float division;
    double bpm;
    size_t len;
  } cases[] = {{dsp::kFxRoll, 0.5f, 120, 12000},
               {dsp::kFxLoopRoll, 1.0f, 120, 24000},
               {dsp::kFxStutter, 1.0f, 120, 6000},  // a quarter beat at most
               {dsp::kFxRoll, 0.0625f, 240, 750},
               {dsp::kFxRoll, 16.0f, 60, 131072}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.type));
    Deck d;
    d.bpm = c.bpm;
    d.fx->set_division(c.division, 0);
    d.render(c.len + 5000, chirp_gen());
    const uint64_t armed_at = d.n;
    const uint64_t pos = d.fx->capture_pos;
    d.fx->set_extended_fx(c.type, 1.0f);
    const Rendered r = d.render(2 * c.len + 10, chirp_gen());
    EXPECT_EQ(d.fx->loop_len, c.len);
    EXPECT_EQ(d.fx->capture_pos, pos);  // frozen
    const size_t xf = std::min<size_t>(c.len / 4, 96);
    for (size_t k = xf; k < c.len - xf; k += 37) {
      ASSERT_EQ(r.ml[k], chirp_gen()(armed_at - c.len + k).l) << k;
      ASSERT_EQ(r.ml[k + c.len], r.ml[k]) << k;
    }
    // Switching off returns the live deck at once.
    d.fx->set_extended_fx(0, 0.0f);
    EXPECT_FALSE(d.fx->needs_processing());
  }
}

// The roll's seams: no step when it starts nor when it wraps, on a full capture whose oldest
// audio (silence here) is unrelated to the loop.
TEST(ExtFxTypes, RollSeamsAreSmooth) {
  auto music = [](uint64_t i) {
    const float v = static_cast<float>(0.4 + 0.1 * std::sin(2 * kPi * 441 * double(i) / kRate));
    return Pair{v, v};
  };
  const double max_step = 2 * kPi * 441 / kRate * 0.1;  // the signal's own steepest step
  for (uint8_t type : {dsp::kFxRoll, dsp::kFxStutter}) {
    Deck d;
    d.render(dsp::kMainRingLen - 20000, silence());
    d.render(30000, music);
    d.fx->set_extended_fx(type, 1.0f);
    const Rendered r = d.render(30000, music);
    double worst = 0.0;
    for (size_t i = 1; i < r.size(); ++i) worst = std::max(worst, double(std::fabs(r.ml[i] - r.ml[i - 1])));
    EXPECT_LT(worst, 1.5 * max_step) << int(type);
  }
}

TEST(ExtFxTypes, SlipRollRestartsOnEveryBeat) {
  Deck d;
  d.fx->set_division(0.5f, 0);  // a division below 1 restarts every beat
  d.render(30000, chirp_gen());
  d.fx->set_extended_fx(dsp::kFxSlipRoll, 1.0f);
  // Beat 1.25 .. 1.25 + one beat: the slot changes at beat 2 (sample 48000).
  const Rendered r = d.render(36000, chirp_gen());
  EXPECT_EQ(d.fx->loop_len, 12000u);
  EXPECT_EQ(d.fx->loop_slot, 2);
  // Slot 1 (from sample 30000): replays 29999-12000.. ; slot 2 (from 48000): 36000.. .
  EXPECT_EQ(r.ml[500], chirp_gen()(30000 - 12000 + 500).l);
  EXPECT_EQ(r.ml[12500], chirp_gen()(30000 - 12000 + 500).l);
  EXPECT_EQ(r.ml[18000 + 500], chirp_gen()(48000 - 12000 + 500).l);
}

TEST(ExtFxTypes, PitchShiftersMoveTheTone) {
  struct Case {
    uint8_t type;
    float p1;
    double ratio;
  } cases[] = {{dsp::kFxHelix, 0.5f, 2.0},
               {dsp::kFxSpiralUp, 1.0f, std::exp2(3.5 / 12)},
               {dsp::kFxSpiralDown, 0.0f, std::exp2(-1.0 / 12)}};
  for (const auto& c : cases) {
    Deck d;
    d.fx->set_params(c.p1, 0.5f);
    d.fx->set_division(0.0625f, 0);  // short base delay
    d.fx->set_extended_fx(c.type, 1.0f);
    const double f0 = 700.0;
    const Rendered r = d.render(48000, sine_gen(f0, 0.3));
    const double shifted = tone_level(r.ml, 24000, 48000, f0 * c.ratio);
    const double orig = tone_level(r.ml, 24000, 48000, f0);
    EXPECT_GT(shifted, 3.0 * orig) << int(c.type);
  }
}

TEST(ExtFxTypes, SlicesReplayAtTheirSpeed) {
  struct Case {
    uint8_t type;
    float division;
    double speed;
    uint64_t slice;
  } cases[] = {{dsp::kFxHalftimeSlices, 0.5f, 0.5, 24000},  // still a whole beat
               {dsp::kFxSlowDownSlices, 0.5f, 0.38, 12000}};
  for (const auto& c : cases) {
    Deck d;
    d.fx->set_division(c.division, 0);
    d.render(30000, sine_gen(1000, 0.3));
    d.fx->set_extended_fx(c.type, 1.0f);
    const Rendered r = d.render(c.slice + 100, sine_gen(1000, 0.3));
    EXPECT_EQ(d.fx->loop_len, c.slice);
    EXPECT_EQ(d.fx->loop_age, 100u);  // a new slice started after `slice` samples
    EXPECT_GT(tone_level(r.ml, 1000, c.slice - 1000, 1000 * c.speed), 0.25) << int(c.type);
    EXPECT_LT(tone_level(r.ml, 1000, c.slice - 1000, 1000), 0.02) << int(c.type);
  }
}

// The brake slows the capture to a stop over its time (clamped to 4.5 s), then only the dry share
// remains.
TEST(ExtFxTypes, BrakeStopsAfterItsTime) {
  struct Case {
    float division;
    double bpm, seconds;
  } cases[] = {{0.5f, 120, 0.25}, {8.0f, 60, 4.5}};
  for (const auto& c : cases) {
    Deck d;
    d.bpm = c.bpm;
    d.fx->set_division(c.division, 0);
    d.render(10000, sine_gen(440, 0.5));
    d.fx->set_extended_fx(dsp::kFxBrake, 1.0f);
    const size_t T = size_t(c.seconds * kRate);
    const Rendered r = d.render(T + 4800, sine_gen(440, 0.5));
    EXPECT_GT(rms(r.ml, 0, 2000), 0.3);
    EXPECT_EQ(rms(r.ml, T + 10, T + 4800), 0.0) << c.seconds;
    EXPECT_GT(rms(r.ml, T - size_t(0.2 * T), T - size_t(0.15 * T)), 0.0) << c.seconds;
  }
}

// The backspin: frozen capture, ends itself after its time, fades back to the live deck in 4 ms
// and ignores a repeated selection until another type is chosen.
TEST(ExtFxTypes, BackspinEndsItselfAndFades) {
  Deck d;
  d.render(24000, sine_gen(440, 0.5));
  const uint64_t pos = d.fx->capture_pos;
  d.fx->set_extended_fx(dsp::kFxBackspin, 1.0f);
  const size_t T = 12000;  // clamp(0.5 x 0.5 s, 0.2, 2.5) at 120 BPM
  Rendered r = d.render(T - 100, sine_gen(440, 0.5));
  EXPECT_EQ(d.fx->capture_pos, pos);  // frozen while it spins
  const Rendered rest = d.render(500, sine_gen(440, 0.5));
  for (auto [to, from] : {std::pair{&r.ml, &rest.ml}, std::pair{&r.mr, &rest.mr}})
    to->insert(to->end(), from->begin(), from->end());
  EXPECT_FALSE(d.fx->fx_active);
  EXPECT_TRUE(d.fx->spin_latch);
  EXPECT_GT(rms(r.ml, 500, 6000), 0.05);
  // Ended on sample T - 1: the last spin samples are tapered to silence, then 192 samples of
  // crossfade into the live deck.
  EXPECT_LT(std::fabs(r.ml[T - 1]), 0.01);
  for (size_t i = T + 192; i < T + 400; ++i) ASSERT_EQ(r.ml[i], sine_gen(440, 0.5)(24000 + i).l) << i;
  EXPECT_NE(r.ml[T + 96], sine_gen(440, 0.5)(24000 + T + 96).l);
  // Latched: selecting it again does nothing; after another type it spins again.
  d.fx->set_extended_fx(dsp::kFxBackspin, 1.0f);
  EXPECT_FALSE(d.fx->fx_active);
  d.fx->set_extended_fx(dsp::kFxEcho, 1.0f);
  d.fx->set_extended_fx(dsp::kFxBackspin, 1.0f);
  EXPECT_TRUE(d.fx->fx_active);
}

TEST(ExtFxTypes, SwitchOffCrossfadeScalesWithRate) {
  for (double rate : {48000.0, 8000.0}) {
    Deck d(rate);
    d.render(4000, sine_gen(200, 0.5, rate));
    d.fx->set_extended_fx(dsp::kFxBackspin, 1.0f);
    d.render(500, sine_gen(200, 0.5, rate));
    d.fx->set_extended_fx(0, 0.0f);
    EXPECT_EQ(d.fx->spin_fade, rate == 48000.0 ? 192u : 32u);
    d.fx->set_extended_fx(dsp::kFxHalftimeSlices, 1.0f);
    d.render(500, sine_gen(200, 0.5, rate));
    d.fx->set_extended_fx(0, 0.0f);
    EXPECT_EQ(d.fx->slow_fade, rate == 48000.0 ? 192u : 32u);
    EXPECT_EQ(d.fx->slow_fade_rate, 0.5);
  }
}

TEST(ExtFxTypes, ReselectingKeepsTheRunningLoop) {
  Deck d;
  d.render(20000, chirp_gen());
  d.fx->set_extended_fx(dsp::kFxRoll, 1.0f);
  d.render(5000, chirp_gen());
  const uint64_t start = d.fx->loop_start;
  const double phase = d.fx->loop_phase;
  d.fx->set_extended_fx(dsp::kFxRoll, 0.4f);
  EXPECT_TRUE(d.fx->loop_armed);
  EXPECT_EQ(d.fx->loop_start, start);
  EXPECT_EQ(d.fx->loop_phase, phase);
  EXPECT_EQ(d.fx->fx_amount, 0.4f);
  d.fx->set_extended_fx(dsp::kFxLoopRoll, 0.4f);
  EXPECT_FALSE(d.fx->loop_armed);
}
