// The deck's instrument stages with their fast forms against the plain sample-by-sample forms:
// scratch routines planned a run of frames ahead with their reads two at a time, and the
// pseudo-stem split, groove circuit and extended FX in runs. Two decks get the same material
// and moves, one with the fast forms and one without, and must sound the same bit for bit.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "dsp/extended_fx.h"
#include "dsp/fast_paths.h"
#include "stage_fixtures.h"
#include "../support/bit_compare.h"

namespace kavrel::engine::testing {
namespace {

using kavrel::test_support::same_bits;

using kavrel::test_support::first_difference;

// Music-like material: two tones, noise and a pause.
float material(std::size_t i) {
  std::uint32_t h = static_cast<std::uint32_t>(i) * 2654435761u;
  h ^= h >> 15;
  const float n = static_cast<float>(h >> 9) / 8388608.0f - 0.5f;
  if (i % 96000 >= 90000) return 0.0f;
  return sine(110.0, i, 0.4f) + sine(1870.0, i, 0.1f) + 0.15f * n;
}

struct Routine {
  std::uint16_t number;
  float intensity;
  bool hamster;
};

struct RoutineRun {
  std::vector<float> l, r;
  std::vector<double> positions;
  double slip = 0;
};

// One routine on a deck: it starts, plays blocks of varying length (through its entry fade),
// stops, and the exit cross-fade runs over the resumed source.
RoutineRun play_routine(bool fast, const Routine& c, bool stems, double tempo,
                        std::array<float, 2> full_gain = {1.0f, 1.0f}) {
  dsp::set_fast_instrument_paths(fast);
  StageDeck d;
  auto track = make_track(20.0, 126.0, 0.05, material);
  if (stems) {
    for (std::size_t s = 0; s < 3; ++s) {
      StereoPcmLayer layer;
      layer.left.resize(track->mix.frames());
      layer.right.resize(track->mix.frames());
      for (std::size_t i = 0; i < layer.left.size(); ++i)
        layer.left[i] = layer.right[i] = 0.5f * material(i + 1000 * (s + 1));
      track->stems[s] = std::move(layer);
    }
    track->stems_ready = 1;
  }
  d.load(track);
  d.deck.playing = true;
  d.deck.render_state.layer_pairs[0] = full_gain;
  d.deck.tempo_ratio = tempo;
  d.deck.position_frames = 3.3 * kRate;
  d.deck.stem_mode = stems;
  for (std::size_t s = 0; s < 6; ++s) d.deck.render_state.layer_pairs[1 + s] = {0.9f, s == 1 ? 0.2f : 0.9f};
  d.deck.scratch_routine = c.number;
  d.deck.scratch_intensity = c.intensity;
  d.deck.scratch_hamster = c.hamster;
  RoutineRun out;
  const std::size_t sizes[] = {512, 100, 1024, 37, 512, 4096, 256};
  for (std::size_t b = 0; b < 40; ++b) {
    const std::size_t n = sizes[b % 7];
    if (b == 20) d.deck.scratch_intensity = c.intensity >= 0.98f ? 0.8f : 1.1f;  // the other variant, same clock
    if (b == 38) d.deck.scratch_routine = 0;
    auto& w = *d.deck.work;
    std::fill_n(w.source_l.begin(), n, 0.125f);
    std::fill_n(w.source_r.begin(), n, -0.125f);
    if (d.deck.scratch_routine_running()) d.deck.render_scratch_routine(n, 0.0);
    d.deck.render_scratch_routine_exit(n);
    out.l.insert(out.l.end(), w.source_l.begin(), w.source_l.begin() + static_cast<std::ptrdiff_t>(n));
    out.r.insert(out.r.end(), w.source_r.begin(), w.source_r.begin() + static_cast<std::ptrdiff_t>(n));
    out.positions.push_back(d.deck.position_frames);
  }
  out.slip = d.deck.read_state.slip_position;
  dsp::set_fast_instrument_paths(true);
  return out;
}

TEST(DeckStageFastPaths, ScratchRoutinesPlannedAheadSoundTheSameAsFrameByFrame) {
  // Every routine with its own pattern, in both variants and with the reversed fader, and
  // generic ones of each cycle length.
  std::vector<Routine> routines;
  for (std::uint16_t n : {32, 33, 34, 35, 36, 37, 38, 39, 40, 113, 115, 116, 128, 174, 175, 176, 177, 178, 179, 183,
                          212, 214, 217, 220})
    routines.push_back({n, n % 2 ? 1.1f : 0.8f, n % 3 == 0});
  for (std::uint16_t n : {1, 114, 122, 123, 150, 223}) routines.push_back({n, 0.9f, false});
  for (const Routine& c : routines) {
    SCOPED_TRACE(c.number);
    const RoutineRun plain = play_routine(false, c, false, 1.0);
    const RoutineRun fast = play_routine(true, c, false, 1.0);
    ASSERT_TRUE(same_bits(fast.l, plain.l)) << "first at " << first_difference(fast.l, plain.l);
    ASSERT_TRUE(same_bits(fast.r, plain.r)) << "first at " << first_difference(fast.r, plain.r);
    ASSERT_EQ(fast.positions, plain.positions);
    ASSERT_EQ(fast.slip, plain.slip);
  }
}

TEST(DeckStageFastPaths, ScratchRoutinesUnderAMovingFullMixGainSoundTheSame) {
  // The full mix's gain ramps across every block.
  for (const auto& gain : {std::array<float, 2>{0.8f, 0.3f}, std::array<float, 2>{0.2f, 1.1f}}) {
    for (std::uint16_t n : {33, 35}) {
      SCOPED_TRACE(::testing::Message() << n << " gain " << gain[0] << ".." << gain[1]);
      const Routine c{n, 1.1f, false};
      const RoutineRun plain = play_routine(false, c, false, 1.0, gain);
      const RoutineRun fast = play_routine(true, c, false, 1.0, gain);
      ASSERT_TRUE(same_bits(fast.l, plain.l)) << "first at " << first_difference(fast.l, plain.l);
      ASSERT_TRUE(same_bits(fast.r, plain.r)) << "first at " << first_difference(fast.r, plain.r);
    }
  }
}

TEST(DeckStageFastPaths, ScratchRoutinesOnStemsAndOffTempoSoundTheSame) {
  // Stem reads, and a tempo whose normal step is above 1 (the entry fade's reads go through the
  // faster-than-real-time kernels).
  for (const auto& [stems, tempo] : {std::pair{true, 1.0}, std::pair{false, 1.07}, std::pair{true, 0.93}}) {
    for (std::uint16_t n : {32, 40, 214}) {
      SCOPED_TRACE(::testing::Message() << n << (stems ? " stems" : "") << " tempo " << tempo);
      const Routine c{n, 1.1f, false};
      const RoutineRun plain = play_routine(false, c, stems, tempo);
      const RoutineRun fast = play_routine(true, c, stems, tempo);
      ASSERT_TRUE(same_bits(fast.l, plain.l)) << "first at " << first_difference(fast.l, plain.l);
      ASSERT_TRUE(same_bits(fast.r, plain.r)) << "first at " << first_difference(fast.r, plain.r);
      ASSERT_EQ(fast.positions, plain.positions);
    }
  }
}

struct SplitCase {
  const char* name;
  std::array<float, 6> stem_gains;
  std::uint8_t groove_mode, pattern;
  float roll, trans;
  std::uint8_t fx, mask;
};

// The split stage over a set: the material through pseudo-stems, the groove circuit and an
// effect routed by stem mask or on the whole signal, with a pause in the signal, a release and
// the effect switched off while its tail rings.
StageDeck& play_split(StageDeck& d, bool fast, const SplitCase& c) {
  dsp::set_fast_instrument_paths(fast);
  d.load(make_track(30.0, 124.0, 0.0, material));
  d.deck.playing = true;
  d.deck.stem_gains = c.stem_gains;
  DeckInstruments& in = d.in();
  in.groove.set_mode(c.groove_mode, c.pattern);
  in.groove.set_gain_roll(1.0f, c.roll);
  in.groove.set_trans_release(c.trans, 0);
  if (c.fx != 0) in.fx->set_extended_fx(c.fx, 0.8f);
  in.fx->set_division(0.5f, c.mask);
  // A pause in the deck's signal lets the effect's repeats and tail sound on their own.
  const auto gen = [](std::size_t i) {
    if (i >= 30000 && i < 45000) return std::pair{0.0f, 0.0f};
    return std::pair{material(i), 0.8f * material(i + 333)};
  };
  const std::size_t sizes[] = {512, 511, 64, 1024, 1, 300};
  for (std::size_t b = 0; b < 160; ++b) {
    if (b == 90) in.groove.set_trans_release(0.0f, 2);  // echo release on the drum band
    if (b == 120 && c.fx != 0) in.fx->set_extended_fx(c.fx, 0.0f);
    d.block(sizes[b % 6], gen, true);
  }
  dsp::set_fast_instrument_paths(true);
  return d;
}

TEST(DeckStageFastPaths, StemSplitGrooveAndFxInRunsSoundTheSameAsSampleBySample) {
  const SplitCase cases[] = {
      {"drums down, groove added, echo on the drums", {1, 0.5f, 1, 1, 1, 1}, 2, 0, 0.25f, 0.5f, dsp::kFxEcho, 2},
      {"groove replacing, flanger on vocals and bass", {1, 1, 1, 1, 1, 1}, 1, 4, 0.0f, 0.25f, dsp::kFxFlanger, 5},
      {"pseudo-stems only, reverb on everything", {0.3f, 1, 1.4f, 0.7f, 1, 1}, 0, 0, 0.0f, 0.0f, dsp::kFxReverb, 15},
      {"groove with roll, no effect", {1, 1, 1, 1, 1, 1}, 2, 7, 0.5f, 0.0f, 0, 15},
      {"tremolo routed to other", {1, 1, 1, 0.5f, 1, 1}, 0, 0, 0.0f, 0.0f, dsp::kFxTremolo, 8},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    StageDeck plain_deck, fast_deck;
    const StageDeck& plain = play_split(plain_deck, false, c);
    const StageDeck& fast = play_split(fast_deck, true, c);
    ASSERT_TRUE(same_bits(fast.out_l, plain.out_l)) << "first at " << first_difference(fast.out_l, plain.out_l);
    ASSERT_TRUE(same_bits(fast.out_r, plain.out_r)) << "first at " << first_difference(fast.out_r, plain.out_r);
    ASSERT_TRUE(same_bits(fast.send_l, plain.send_l)) << "first at " << first_difference(fast.send_l, plain.send_l);
    ASSERT_TRUE(same_bits(fast.send_r, plain.send_r)) << "first at " << first_difference(fast.send_r, plain.send_r);
  }
}

}  // namespace
}  // namespace kavrel::engine::testing
