// Tails, tail send, colour and merge effects, and the release effects.

#include <gtest/gtest.h>

#include <cmath>

#include "dsp/extended_fx.h"
#include "ext_fx_test_util.h"

namespace dsp = kavrel::engine::dsp;
using namespace ext_test;

namespace {

// Runs until the deck no longer needs processing; returns the samples that took.
size_t run_until_idle(Deck& d, size_t limit) {
  size_t n = 0;
  while (d.fx->needs_processing() && n < limit) {
    d.step(0.0f, 0.0f);
    ++n;
  }
  return n;
}

}  // namespace

// An effect switched off keeps ringing from its own ring at the last delay and feedback, then
// dies once the wet peak falls below -100 dB and the deck is passed through untouched.
TEST(ExtFxTails, SwitchedOffEffectsRingOutAndDie) {
  struct Case {
    uint8_t type;
    float p1;
  } cases[] = {{dsp::kFxDelay, 1.0f}, {dsp::kFxPingPong, 1.0f}, {dsp::kFxHallReverb, 1.0f},
               {dsp::kFxSpiralUp, 0.5f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(dsp::extended_fx_name(c.type));
    Deck d;
    d.fx->set_params(c.p1, 0.5f);
    d.fx->set_extended_fx(c.type, 1.0f);
    d.render(13000, sine_gen(440, 0.5));
    d.fx->set_extended_fx(0, 0.0f);
    EXPECT_TRUE(d.fx->needs_processing());
    const Rendered tail = d.render(2000, silence());
    EXPECT_GT(rms(tail.ml, 0, 2000), 1e-3);
    const size_t took = run_until_idle(d, 40 * 48000);
    EXPECT_FALSE(d.fx->needs_processing());
    EXPECT_EQ(d.fx->tail_env, 0.0f);
    EXPECT_EQ(d.fx->tail_gain, 0.0f);
    EXPECT_LT(took, size_t(30 * 48000));
    // Dead tail: the deck passes straight through.
    const Rendered after = d.render(2000, sine_gen(440, 0.5));
    for (size_t i = 0; i < after.size(); ++i) ASSERT_EQ(after.ml[i], sine_gen(440, 0.5)(d.n - 2000 + i).l);
  }
}

TEST(ExtFxTails, EchoTailRepeatsAtLastDelayWithCappedFeedback) {
  Deck d;
  d.fx->set_params(1.0f, 0.5f);  // feedback 0.9 while on
  d.fx->set_extended_fx(dsp::kFxDelay, 1.0f);
  d.render(13000, impulse_at(0));  // first repeat (1.0) heard at 12000
  d.fx->set_extended_fx(0, 0.0f);
  const Rendered r = d.render(24010, silence());
  // 24000: written at 0.9 while on; 36000: the tail fed it back at min(0.9, 0.86).
  EXPECT_NEAR(r.ml[24000 - 13000], 0.9, 1e-5);
  EXPECT_NEAR(r.ml[36000 - 13000], 0.9 * 0.86, 1e-5);
  EXPECT_EQ(first_above(r.ml, 0), long(24000 - 13000));
}

// The tail send carries the wet signal as far as the level has fallen below its open level.
TEST(ExtFxTails, TailSendFollowsTheFader) {
  for (float closed : {1.0f, 0.0f, 0.4f}) {
    Deck d;
    d.fx->set_params(1.0f, 0.5f);
    d.fx->set_extended_fx(dsp::kFxDelay, 1.0f);
    d.render(13000, impulse_at(0), 1.0f);
    const Rendered r = d.render(11010, silence(), closed);
    EXPECT_NEAR(r.tl[11000], 0.9 * (1.0 - closed), 2e-3) << closed;
    // Main pair unchanged here: the channel strip's fader does the silencing.
    EXPECT_NEAR(r.ml[11000], 0.9, 1e-5);
  }
  // With the fader pulled below half of its open level, new input stops entering the echo.
  Deck d;
  d.fx->set_params(0.0f, 0.5f);  // feedback 0.18
  d.fx->set_extended_fx(dsp::kFxDelay, 1.0f);
  d.render(12100, sine_gen(300, 0.5), 0.8f);
  const Rendered r = d.render(24000, sine_gen(300, 0.5), 0.3f);
  // Repeats of what entered at full gain, then of what entered scaled by 0.3 until the held
  // level has decayed below twice the new level (about 575 samples), then at full gain again.
  EXPECT_GT(rms(r.ml, 200, 11800), 0.3);
  EXPECT_LT(rms(r.ml, 12100, 12500), 0.2);
  EXPECT_GT(rms(r.ml, 12100, 12500), 0.05);
  EXPECT_GT(rms(r.ml, 14000, 23000), 0.3);
}

TEST(ExtFxColour, KindsShapeTheMainPair) {
  // Below the threshold nothing happens and the deck does not process.
  {
    Deck d;
    d.fx->set_colour(3, 0.005f);
    EXPECT_FALSE(d.fx->needs_processing());
  }
  // Kind 3 at -1: a low-pass at 288 Hz; at +1 it keeps the highs.
  auto level = [](float value, double hz) {
    Deck d;
    d.fx->set_colour(3, value);
    const Rendered r = d.render(12000, sine_gen(hz, 0.2));
    return tone_level(r.ml, 6000, 12000, hz) / 0.2;
  };
  EXPECT_LT(level(-1.0f, 6000), 0.25);
  EXPECT_GT(level(-1.0f, 80), 1.0);
  EXPECT_GT(level(1.0f, 8000), 0.6);
  EXPECT_LT(level(1.0f, 80), 0.25);
  // Kind 5 at full value quantises to 2^3.5 steps per unit.
  {
    Deck d;
    d.fx->set_colour(5, -1.0f);
    const Rendered r = d.render(500, chirp_gen());
    const double q = std::exp2(3.5);
    for (size_t i = 0; i < r.size(); ++i) {
      ASSERT_NEAR(r.ml[i] * q, std::round(r.ml[i] * q), 1e-4);
    }
  }
}

TEST(ExtFxColour, EchoKindsRepeatOnTheBeat) {
  struct Case {
    uint8_t kind;
    float value;
    long first;
  } cases[] = {{2, 1.0f, 12000}, {2, -1.0f, 18000}, {6, 1.0f, 18000}};
  for (const auto& c : cases) {
    Deck d;
    d.fx->set_colour(c.kind, c.value);
    const Rendered r = d.render(size_t(c.first) + 1200, impulse_at(0));
    // The colour filter rings on the impulse itself; the echo stands out after the delay.
    EXPECT_GT(rms(r.ml, size_t(c.first), size_t(c.first) + 1200),
              20.0 * rms(r.ml, size_t(c.first) - 2400, size_t(c.first)))
        << int(c.kind) << " " << c.value;
  }
  // The diffuse space rings on after the colour is taken away.
  Deck d;
  d.fx->set_colour(1, 0.8f);
  d.render(12000, sine_gen(500, 0.4));
  d.fx->set_colour(1, 0.0f);
  const Rendered r = d.render(3000, silence());
  EXPECT_GT(rms(r.ml, 0, 3000), 1e-3);
  EXPECT_LT(run_until_idle(d, 20 * 48000), size_t(20 * 48000));
}

TEST(ExtFxMerge, RiserAndDropTone) {
  Deck d;
  d.fx->set_merge(1, 0.8f);
  const Rendered r = d.render(24000, sine_gen(80, 0.5));
  // The riser's high-pass (2424 Hz at 0.8) thins the bass.
  EXPECT_LT(tone_level(r.ml, 12000, 24000, 80), 0.25 * 0.5);

  // The drop: a falling tone on the tail send only, even with no effect active.
  Deck drop;
  drop.fx->set_merge(0, -0.2f);
  EXPECT_TRUE(drop.fx->needs_processing());
  const Rendered t = drop.render(48000, sine_gen(440, 0.3));
  for (size_t i = 0; i < t.size(); i += 101) ASSERT_EQ(t.ml[i], sine_gen(440, 0.3)(i).l);
  auto crossings = [&](size_t from, size_t len) {
    int n = 0;
    for (size_t i = from + 1; i < from + len; ++i) n += (t.tl[i - 1] < 0) != (t.tl[i] < 0);
    return n;
  };
  const int early = crossings(0, 4800), late = crossings(43200, 4800);
  EXPECT_GT(early, 2 * late);
  EXPECT_GT(rms(t.tl, 0, 4800), 0.2);
  EXPECT_LT(run_until_idle(drop, 10 * 48000), size_t(10 * 48000));
}

// Releases take over the deck output and end by themselves.
TEST(ExtFxRelease, BackspinReleaseEndsAfterItsTime) {
  struct Case {
    float division;
    double bpm, seconds;
  } cases[] = {{0.5f, 120, 0.5}, {4.0f, 60, 1.5}};
  for (const auto& c : cases) {
    Deck d;
    d.bpm = c.bpm;
    d.fx->set_division(c.division, 0);
    d.fx->set_extended_fx(dsp::kFxEcho, 0.7f);
    d.render(20000, sine_gen(440, 0.5));
    const uint64_t pos = d.fx->capture_pos;
    d.fx->trigger_release_fx(dsp::kReleaseBackspin);
    EXPECT_FALSE(d.fx->fx_active);  // the release switches the effect off
    const size_t T = size_t(c.seconds * kRate);
    const Rendered r = d.render(T - 50, sine_gen(440, 0.5));
    EXPECT_EQ(d.fx->release_type, dsp::kReleaseBackspin);
    EXPECT_EQ(d.fx->capture_pos, pos);  // frozen
    EXPECT_GT(rms(r.ml, 0, T / 2), 0.05);
    const Rendered end = d.render(100, sine_gen(440, 0.5));
    EXPECT_EQ(d.fx->release_type, 0) << c.seconds;
    EXPECT_LT(std::fabs(end.ml[45]), 0.02);
  }
}

TEST(ExtFxRelease, TriggerRulesAndTailSend) {
  Deck d;
  d.render(20000, sine_gen(440, 0.5), 0.7f);
  d.fx->trigger_release_fx(dsp::kReleaseBrake);
  d.render(4800, sine_gen(440, 0.5), 0.7f);
  const float level = d.fx->release_level;
  d.fx->trigger_release_fx(dsp::kReleaseBrake);  // running: not restarted
  EXPECT_EQ(d.fx->release_level, level);
  EXPECT_NEAR(d.fx->release_ref, 0.7f, 1e-6);
  // Closing the fader: the release reaches the tail send at the level it was triggered with.
  const Rendered r = d.render(100, sine_gen(440, 0.5), 0.0f);
  for (size_t i = 0; i < r.size(); ++i) ASSERT_NEAR(r.tl[i], 0.7f * r.ml[i], 1e-6);
  d.fx->trigger_release_fx(4);  // cancels at once
  EXPECT_EQ(d.fx->release_type, 0);
  EXPECT_FALSE(d.fx->needs_processing());
}

TEST(ExtFxRelease, BrakeAndEchoOutRunOutByThemselves) {
  // The vinyl brake plays the capture ever slower and is over within nine seconds.
  {
    Deck d;
    d.render(20000, sine_gen(1000, 0.5));
    d.fx->trigger_release_fx(dsp::kReleaseBrake);
    const Rendered r = d.render(48000, sine_gen(1000, 0.5));
    EXPECT_GT(rms(r.ml, 200, 2600), 0.3);
    EXPECT_LT(tone_level(r.ml, 24000, 28800, 1000), 0.02);
    EXPECT_LT(run_until_idle(d, 10 * 48000), size_t(9 * 48000 - 48000));
    EXPECT_EQ(d.fx->release_type, 0);
  }
  // Echo out repeats the echo already in the rings every half beat, nothing new enters.
  {
    Deck d;
    d.fx->set_extended_fx(dsp::kFxDelay, 1.0f);
    d.render(100, impulse_at(0));
    d.fx->trigger_release_fx(dsp::kReleaseEchoOut);
    const Rendered r = d.render(24100, sine_gen(300, 0.5));
    const double b1 = std::pow(1.0 - 1.0 / 36000.0, 11900.0);
    EXPECT_NEAR(r.ml[11900], b1, 1e-3);
    EXPECT_NEAR(r.ml[23900], 0.65 * b1 * std::pow(1.0 - 1.0 / 36000.0, 23900.0), 1e-3);
    EXPECT_LT(rms(r.ml, 12000, 23800), 1e-6);  // the live deck is cut
  }
}
