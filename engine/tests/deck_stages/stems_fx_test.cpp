// The deck's beat clock, pseudo-stem split, groove circuit, extended FX routing and scheduled FX
// starts, run as the deck's render stages on a deck of its own.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "stage_fixtures.h"

namespace kavrel::engine::testing {
namespace {

std::pair<float, float> noise_pair(std::size_t i) {
  // A deterministic broadband stereo signal: two detuned sines and a hash-noise component.
  std::uint32_t x = static_cast<std::uint32_t>(i) * 2654435761u;
  x ^= x >> 15;
  const float n = static_cast<float>(x & 0xFFFF) / 65536.0f - 0.5f;
  return {sine(97.0, i, 0.3f) + 0.2f * n, sine(3100.0, i, 0.3f) - 0.1f * n};
}

TEST(DeckStems, UnityGainsLeaveTheSourceBitForBit) {
  struct Case {
    const char* name;
    std::size_t stem;  // stem whose gain moves away from 1 (6: none)
  };
  // A gain on a stem the split does not produce (guitar) still runs the split; the four parts it
  // makes come back as the input itself.
  for (const Case c : {Case{"no split", 6}, Case{"split", 4}}) {
    SCOPED_TRACE(c.name);
    StageDeck d;
    if (c.stem < 6) d.deck.stem_gains[c.stem] = 0.5f;
    const std::uint64_t capture_before = d.in().fx->capture_pos;
    d.run(4800, noise_pair);
    for (std::size_t i = 0; i < d.out_l.size(); ++i) {
      const auto [l, r] = noise_pair(i);
      ASSERT_EQ(d.out_l[i], l) << i;
      ASSERT_EQ(d.out_r[i], r) << i;
      ASSERT_EQ(d.send_l[i], 0.0f);
    }
    EXPECT_FALSE(d.deck.block_gains.extended_fx_active);
    EXPECT_EQ(d.in().fx->capture_pos - capture_before, 4800u);  // the FX capture is fed either way
  }
}

TEST(DeckStems, DrumsGainZeroTakesTheHighBandAndKeepsTheBass) {
  StageDeck d;
  d.deck.stem_gains[1] = 0.0f;
  const auto gen = [](std::size_t i) {
    const float v = sine(60.0, i, 0.4f) + sine(9000.0, i, 0.2f);
    return std::pair{v, v};
  };
  d.run(48000, gen);
  std::vector<float> in(d.out_l.size());
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = gen(i).first;
  const std::size_t from = 24000;
  EXPECT_GT(tone_level(d.out_l, 60.0, from) / tone_level(in, 60.0, from), 0.85);
  EXPECT_LT(tone_level(d.out_l, 9000.0, from) / tone_level(in, 9000.0, from), 0.35);
}

// The echo of the extended FX hears only the parts its stem mask selects: after the input stops,
// what still sounds is the echo of those parts.
TEST(DeckStems, StemMaskedEchoRepeatsOnlyTheMaskedParts) {
  struct Case {
    const char* name;
    std::uint8_t mask;
    double echoed_hz, dry_hz;
  };
  const Case cases[] = {
      {"bass", 4, 60.0, 6000.0},
      {"drums", 2, 6000.0, 60.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StageDeck d;
    d.in().fx->set_extended_fx(dsp::kFxEcho, 1.0f);
    d.in().fx->set_division(0.25f, c.mask);
    const std::size_t stop = 48000;
    const auto gen = [&](std::size_t i) {
      const float v = i < stop ? sine(60.0, i, 0.4f) + sine(6000.0, i, 0.3f) : 0.0f;
      return std::pair{v, v};
    };
    d.run(stop + 24000, gen);
    EXPECT_TRUE(d.deck.block_gains.extended_fx_active);
    std::vector<float> heard(d.out_l.size());
    for (std::size_t i = 0; i < heard.size(); ++i) heard[i] = d.out_l[i] + d.send_l[i];
    const double echoed = tone_level(heard, c.echoed_hz, stop + 2400, stop + 24000);
    const double dry = tone_level(heard, c.dry_hz, stop + 2400, stop + 24000);
    EXPECT_GT(echoed, 0.01);
    EXPECT_GT(echoed, 10.0 * dry);
  }
}

TEST(DeckStems, VocalMaskEchoesTheCentreOnly) {
  // A centred 1 kHz tone is the vocal part; the same tone in anti-phase has none.
  double echoed[2];
  for (int side = 0; side < 2; ++side) {
    StageDeck d;
    d.in().fx->set_extended_fx(dsp::kFxEcho, 1.0f);
    d.in().fx->set_division(0.25f, 1);
    const std::size_t stop = 48000;
    d.run(stop + 24000, [&](std::size_t i) {
      const float v = i < stop ? sine(1000.0, i, 0.4f) : 0.0f;
      return std::pair{v, side ? -v : v};
    });
    std::vector<float> heard(d.out_l.size());
    for (std::size_t i = 0; i < heard.size(); ++i) heard[i] = d.out_l[i] + d.send_l[i];
    echoed[side] = tone_level(heard, 1000.0, stop + 2400, stop + 24000);
  }
  EXPECT_GT(echoed[0], 10.0 * echoed[1]);

}

TEST(DeckStems, DrumMaskSendsOnlyTheDrumsThroughTheEffectWithHalvedVocalsDry) {
  // The deck's result against the split done by hand: a twin splitter and a twin effect unit
  // with the same settings, fed the drum part alone.
  StageDeck d;
  d.deck.stem_gains[0] = 0.5f;
  d.in().fx->set_extended_fx(dsp::kFxEcho, 0.8f);
  d.in().fx->set_division(0.5f, 2);
  PseudoStemSplitter split;
  split.prepare(kRate);
  dsp::ExtendedDeckFx twin(kRate);
  twin.set_extended_fx(dsp::kFxEcho, 0.8f);
  twin.set_division(0.5f, 2);
  double worst = 0;
  for (int b = 0; b < 40; ++b) {
    d.block(512, noise_pair);
    const std::size_t at = d.out_l.size() - 512;
    for (std::size_t i = 0; i < 512; ++i) {
      const auto [l, r] = noise_pair(at + i);
      const PseudoStems s = split.split(l, r);
      const dsp::ExtFxSample o = twin.process_extended_fx_with_tail(s.drums[0], s.drums[1], 1.0f,
                                                                    d.deck.block_clock.beat_at(i), 0.0);
      const float dry_l = s.vocals * 0.5f + s.bass[0] + s.other[0];
      worst = std::max(worst, static_cast<double>(std::fabs(d.out_l[at + i] - (dry_l + o.main_l))));
      worst = std::max(worst, static_cast<double>(std::fabs(d.send_l[at + i] - o.tail_l)));
    }
  }
  EXPECT_LT(worst, 1e-5);
}

TEST(DeckBeatClock, FollowsThePlayheadTheGridAndALiveGrid) {
  StageDeck d;
  d.deck.position_frames = 1.0 * kRate;
  d.deck.advance_block_beat_clock(512, 0.0);
  EXPECT_DOUBLE_EQ(d.deck.block_clock.beat_length_s, 0.5);  // no track
  EXPECT_NEAR(d.deck.block_clock.beat_position, 2.0 / 3.0, 1e-12);

  d.load(make_track(4.0, 120.0, 0.5, [](std::size_t) { return 0.0f; }));
  d.deck.position_frames = 1.75 * kRate;
  d.deck.tempo_ratio = 1.5;
  d.deck.advance_block_beat_clock(512, 0.0);
  EXPECT_NEAR(d.deck.block_clock.beat_position, 2.5, 1e-12);
  EXPECT_NEAR(d.deck.block_clock.beat_fraction, 0.5f, 1e-6f);
  EXPECT_NEAR(d.deck.block_clock.beat_length_s, 60.0 / 180.0, 1e-12);
  EXPECT_NEAR(d.deck.block_clock.beats_per_sample, 180.0 / 60.0 / kRate, 1e-15);

  auto zero_bpm = make_track(4.0, 0.0, 0.0, [](std::size_t) { return 0.0f; });
  d.load(zero_bpm);
  d.deck.tempo_ratio = 1.25;
  d.deck.set_live_beatgrid(128.0, 0.25);
  d.deck.position_frames = 1.25 * kRate;
  d.deck.advance_block_beat_clock(512, 0.0);
  EXPECT_NEAR(d.deck.block_clock.beat_length_s, 60.0 / (128.0 * 1.25), 1e-12);
  EXPECT_NEAR(d.deck.block_clock.beat_position, 128.0 / 60.0, 1e-12);
}

// Frames where |x| first rises above the threshold after at least `quiet` frames below it.
std::vector<std::size_t> onsets(const std::vector<float>& x, float threshold, std::size_t quiet) {
  std::vector<std::size_t> out;
  std::size_t below = quiet;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (std::fabs(x[i]) > threshold) {
      if (below >= quiet) out.push_back(i);
      below = 0;
    } else {
      ++below;
    }
  }
  return out;
}

TEST(DeckGroove, DrumMachineKicksOnTheDeckBeatAt126Bpm) {
  StageDeck d;
  d.load(make_track(8.0, 126.0, 0.1, [](std::size_t) { return 0.0f; }));
  d.deck.playing = true;
  d.in().groove.set_mode(1, 0);
  d.run(static_cast<std::size_t>(3.0 * kRate), [](std::size_t) { return std::pair{0.0f, 0.0f}; }, true);
  // The kick is the low part: a one-pole low-pass at 150 Hz keeps it and drops hats and snares.
  std::vector<float> low(d.out_l.size());
  const float a = static_cast<float>(1.0 - std::exp(-2.0 * std::numbers::pi * 150.0 / kRate));
  float y = 0;
  for (std::size_t i = 0; i < low.size(); ++i) low[i] = y += a * (d.out_l[i] - y);
  const auto hits = onsets(low, 0.4f, 4000);
  const double beat = 60.0 / 126.0 * kRate;
  ASSERT_EQ(hits.size(), 7u);  // beats 0..6 of three seconds; the off-beat percussion stays below
  for (std::size_t k = 0; k < hits.size(); ++k)
    EXPECT_NEAR(static_cast<double>(hits[k]), 0.1 * kRate + static_cast<double>(k) * beat, 100.0) << k;  // the kick peaks a quarter period in
}

TEST(DeckGroove, ReleaseEndsTheCircuitAndTheSplitStops) {
  StageDeck d;
  d.deck.playing = true;
  d.in().groove.set_mode(2, 3);
  d.in().groove.set_trans_release(0.0f, 2);
  EXPECT_TRUE(d.in().groove.active());
  d.run(static_cast<std::size_t>(0.3 * kRate), noise_pair, true);
  EXPECT_GT(d.in().groove.release_amount, 0.0f);
  d.run(static_cast<std::size_t>(12.0 * kRate), noise_pair, true);  // a = 1 decays below 1e-4 in 6 s
  EXPECT_FALSE(d.in().groove.active());
  EXPECT_EQ(d.in().groove.mode, 0);
  // Back on the capture-only path: the source passes untouched.
  const std::size_t at = d.out_l.size();
  d.run(512, noise_pair, true);
  EXPECT_EQ(d.out_l[at + 100], noise_pair(at + 100).first);
}

TEST(ScheduledFxStarts, DueStartsEnableTheirSlotsAndTwoBrakesSendOneBrake) {
  StageDeck d;
  d.load(make_track(20.0, 120.0, 0.0, [](std::size_t) { return 0.0f; }));
  d.deck.playing = true;
  d.deck.read_state.quantize_beats = 1.0;
  d.deck.quantized_fx_starts = {QuantizedFxStart{4.0, 0.7f, kFxTypeBrake, 1}, QuantizedFxStart{4.0, 0.5f, kFxTypeBrake, 2},
                                QuantizedFxStart{8.0, 0.3f, 2, 3}};
  const auto at_beat = [&](double beat) {
    d.deck.position_frames = beat * 0.5 * kRate;
    d.deck.advance_block_beat_clock(512, 0.0);
    d.deck.run_scheduled_fx_starts(512, 0.0);
  };
  at_beat(3.9);
  EXPECT_FALSE(d.deck.fx_slots[0].enabled);
  EXPECT_EQ(d.deck.last_transport.code, 0);

  at_beat(4.0 - 0.5e-4);  // within 1e-4 of the start beat counts as reached
  for (std::size_t s = 0; s < 2; ++s) {
    EXPECT_TRUE(d.deck.fx_slots[s].enabled) << s;
    EXPECT_EQ(d.deck.fx_slots[s].type, kFxTypeBrake);
    EXPECT_EQ(d.deck.quantized_fx_starts[s].state, 255);
  }
  EXPECT_EQ(d.deck.fx_slots[0].amount, 0.7f);
  EXPECT_EQ(d.deck.fx_owners[0], 1);
  EXPECT_EQ(d.deck.fx_owners[1], 2);
  EXPECT_EQ(d.deck.last_transport.code, 15);
  EXPECT_EQ(d.deck.last_transport.flag, 1);
  EXPECT_EQ(d.deck.quantized_fx_starts[2].state, 3);  // beat 8 has not come

  // A stopped deck starts nothing; without a quantise grid a start is due at once.
  d.deck.last_transport = {};
  d.deck.playing = false;
  d.deck.read_state.quantize_beats = 0.0;
  at_beat(5.0);
  EXPECT_EQ(d.deck.quantized_fx_starts[2].state, 3);
  d.deck.playing = true;
  at_beat(5.0);
  EXPECT_TRUE(d.deck.fx_slots[2].enabled);
  EXPECT_EQ(d.deck.fx_owners[2], 3);
  EXPECT_EQ(d.deck.last_transport.code, 0);  // no brake among them
}

}  // namespace
}  // namespace kavrel::engine::testing
