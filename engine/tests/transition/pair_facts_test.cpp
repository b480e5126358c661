/*
 * Checks how two tracks and a planned exit and arrival are reduced to the facts used for choosing
 * a move. pair_terms compares the tracks directly, out_side and in_side describe each track around
 * its own beat, and facts merges these three results into one PairFacts. The tests follow that
 * order, with many table rows placed just on either side of a limit. The last test covers the
 * settings that a MoveContext takes over from a LinkRequest.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "situation_fixture.h"
#include "transition/guards/planner.h"
#include "transition/situations/pair_facts.h"

namespace kavrel::engine::transition {
namespace pair_facts_test {

using test::anchor;
using test::plain_track;
using test::section;
namespace pf = pair_facts;
// NaN makes ordinary comparisons false, so code that tests a bad value in just one direction can
// let it through. The rows using it require a defined fallback.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

KeyFacts key(std::uint8_t pc, bool minor, double confidence = 0.9) {
  KeyFacts k;
  k.key_present = 1;
  k.pitch_class = pc;
  k.key_mode = minor ? 1 : 0;
  k.key_confidence = confidence;
  return k;
}

// The exit is a beat of the outgoing track and the arrival a beat of the incoming one. Equal
// default tempos keep the tempo terms out of tests about something else.
PairTermsInput at(double exit, double arrival, double current = 128, double target = 128) {
  PairTermsInput p;
  p.exit_beat = exit;
  p.arrival_beat = arrival;
  p.current_bpm = current;
  p.target_bpm = target;
  return p;
}

TEST(PairTermsTest, TempoLanding) {
  // The gap is measured against the incoming tempo: (128 - 124) / 124. A far landing stays within
  // 1 percent of that tempo, so a target of 126 gives 124 * 1.01 = 125.24 and a target of 100
  // gives 124 * 0.99 = 122.76. A bad current or incoming tempo zeroes the gap and leaves no
  // landing, while a bad target removes just the landing.
  struct Case {
    double current, incoming, target;
    std::optional<double> near, far;
    double gap;
  } cases[] = {
      {128, 124, 126, 126.5, std::nullopt, 4.0 / 124},
      {128, 124, 127, 127, std::nullopt, 4.0 / 124},
      {140, 124, 126, std::nullopt, 125.24, 16.0 / 124},
      {140, 124, 100, std::nullopt, 122.76, 16.0 / 124},
      {105, 100, 102, std::nullopt, 101, 0.05},  // gap within 6 % but the near window is empty
      {1, 0.5, 1, 1, std::nullopt, 0},            // an incoming tempo below 1 reads as 1
      {0, 124, 126, std::nullopt, std::nullopt, 0},
      {128, kNaN, 126, std::nullopt, std::nullopt, 0},
      {128, 124, kNaN, std::nullopt, std::nullopt, 4.0 / 124},
      {128, 124, -5, std::nullopt, std::nullopt, 4.0 / 124},
  };
  const TrackStructure out = plain_track(256);
  for (const Case& c : cases) {
    TrackStructure in = plain_track(256);
    in.structure_bpm = c.incoming;
    const PairTerms t = pf::pair_terms(out, in, at(192, 64, c.current, c.target));
    EXPECT_NEAR(t.tempo_gap, c.gap, 1e-12) << c.current << " " << c.incoming;
    // Both presence checks must stop the test on a mismatch, because the optionals are
    // dereferenced below.
    ASSERT_EQ(t.near_landing.has_value(), c.near.has_value()) << c.current << " " << c.target;
    ASSERT_EQ(t.far_landing.has_value(), c.far.has_value()) << c.current << " " << c.target;
    if (c.near) {
      EXPECT_NEAR(*t.near_landing, *c.near, 1e-9);
    }
    if (c.far) {
      EXPECT_NEAR(*t.far_landing, *c.far, 1e-9);
    }
    EXPECT_FALSE(t.spare_term);
  }
}

TEST(PairTermsTest, KeyScores) {
  // Camelot: 8A = A minor (9), 9A = E minor (4), 10A = B minor (11), 6A = G minor (7),
  // 7A = D minor (2), 8B = C major (0), 9A from 8B, 11B = A major (9), 12A = C# minor (1).
  struct Case {
    KeyFacts out, in;
    int want;
  } cases[] = {
      {key(9, true), key(9, true), 25},  {key(9, true), key(4, true), 21},
      {key(9, true), key(11, true), 10}, {key(9, true), key(7, true), 6},
      {key(9, true), key(2, true), 19},  {key(9, true), key(0, false), 18},
      {key(0, false), key(4, true), 10}, {key(9, true), key(9, false), 10},
      {key(9, true), key(1, true), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(pf::key_score(c.out, c.in), c.want) << int(c.in.pitch_class);
  // Equal pitch and mode do not help when a key is marked absent, and a mode other than 0 or 1
  // makes a key unusable; both score 0.
  KeyFacts none = key(9, true);
  none.key_present = 0;
  EXPECT_EQ(pf::key_score(none, key(9, true)), 0);
  KeyFacts modeless = key(9, true);
  modeless.key_mode = 2;
  EXPECT_EQ(pf::key_score(key(9, true), modeless), 0);
}

TEST(PairTermsTest, KeyLiftAsHeard) {
  // The lift compares the keys as they sound, after deck rate and key shift. A rate of 1.06 raises
  // the pitch by 12 * log2(1.06), about 1.01 semitones, unless key lock holds it. Wrapping works
  // modulo 12: 11 + 2.4 = 13.4 becomes 1.4 and rounds to 1. Lifts of one or two semitones count,
  // three do not.
  struct Case {
    const char* name;
    KeyFacts in_key;
    DeckState out_deck, in_deck;
    bool lift;
    int steps;
  } cases[] = {
      {"two up by key shift", key(0, false), {1, 0, false, 0}, {1, 2, false, 0}, true, 2},
      {"minor incoming", key(0, true), {1, 0, false, 0}, {1, 2, false, 0}, false, 0},
      {"rate 1.06 without key lock", key(0, false), {1, 0, false, 0}, {1.06, 0, false, 0}, true, 1},
      {"rate 1.06 with key lock", key(0, false), {1, 0, false, 0}, {1.06, 0, true, 0}, false, 0},
      {"a semitone by key", key(1, false), {1, 0, false, 0}, {1, 0, false, 0}, true, 1},
      {"three up", key(3, false), {1, 0, false, 0}, {1, 0, false, 0}, false, 0},
      {"wraps around", key(11, false), {1, 0, false, 0}, {1, 2.4, false, 0}, true, 1},
      {"outgoing shifted up", key(2, false), {1, 1, false, 0}, {1, 0, false, 0}, true, 1},
      {"zero rate", key(2, false), {0, 0, false, 0}, {1, 0, false, 0}, false, 0},
      {"shift not finite", key(2, false), {1, 0, false, 0}, {1, kNaN, false, 0}, false, 0},
  };
  for (const Case& c : cases) {
    TrackStructure out = plain_track(256), in = plain_track(256);
    out.intel.key_facts = key(0, false);
    in.intel.key_facts = c.in_key;
    PairTermsInput p = at(192, 64);
    p.out_deck = c.out_deck;
    p.in_deck = c.in_deck;
    const PairTerms t = pf::pair_terms(out, in, p);
    EXPECT_EQ(t.lift, c.lift) << c.name;
    // The step count is compared for rows with a lift; in the others the table's 0 is just a
    // filler.
    if (c.lift) {
      EXPECT_EQ(t.lift_steps, c.steps) << c.name;
    }
  }
}

TEST(PairTermsTest, EnergyStylesAndConfidences) {
  TrackStructure out = plain_track(256), in = plain_track(256);
  out.intel.energy = 0.6;
  out.intel.energy_confidence = 0.5;
  in.intel.energy = 0.9;
  in.intel.energy_confidence = 0.8;
  // A confidence that is not a number reads as 0, yet the keys still count as known, since that
  // depends on the key itself and not on how sure it is.
  out.intel.key_facts = key(9, true, kNaN);
  in.intel.key_facts = key(9, true, 0.7);
  out.intel.style_tag = StyleTag{1.0, 3};
  in.intel.style_tag = StyleTag{0.5, 4};
  PairTerms t = pf::pair_terms(out, in, at(192, 64));
  EXPECT_EQ(t.out_energy, 0.6);
  EXPECT_EQ(t.in_energy, 0.9);
  EXPECT_EQ(t.out_key_confidence, 0.0);
  EXPECT_EQ(t.in_key_confidence, 0.7);
  EXPECT_TRUE(t.keys_known);
  EXPECT_TRUE(t.styles_differ);

  // 0.5 was still enough for the energy confidence, 0.49 is not. The two style tags continue to
  // differ, but a weight of 0 on the incoming one stops the difference from counting.
  out.intel.energy_confidence = 0.49;  // one untrusted energy zeroes both
  in.intel.style_tag->style_weight = 0;
  t = pf::pair_terms(out, in, at(192, 64));
  EXPECT_EQ(t.out_energy, 0.0);
  EXPECT_EQ(t.in_energy, 0.0);
  EXPECT_FALSE(t.styles_differ);
}

TEST(TeaseTest, BarLineBeforeADrop) {
  TrackStructure in = plain_track(256);
  in.intel.vocal.vocal_confidence = 0.9;
  in.intel.vocal.vocal_presence = 1;
  in.intel.vocal.beat_prob.assign(256, 0.8f);
  in.intel.usable_end = 96;
  in.anchors = {anchor("groove", 40, point_groove), anchor("drop", 97, point_drop)};
  EXPECT_EQ(pf::tease_beat(in), 64.0);  // 97 - 32 = 65 lies nearest the bar line at 64

  // The tease needs 32 usable beats from its start: 64 + 32 = 96, so an end at 95.9 is too early.
  TrackStructure short_body = in;
  short_body.intel.usable_end = 95.9;
  EXPECT_FALSE(pf::tease_beat(short_body));
  TrackStructure quiet = in;
  // The vocals must last through the tease. Here the second half of the window, beats 80 to 95,
  // drops to 0.2 and the start at 64 is refused.
  for (std::size_t b = 80; b < 96; ++b) quiet.intel.vocal.beat_prob[b] = 0.2f;
  EXPECT_FALSE(pf::tease_beat(quiet));
  TrackStructure shifted = in;
  shifted.intel.grid_origin = 1;  // bar lines at 1, 5, ...: 65 itself
  shifted.intel.usable_end = 97;
  EXPECT_EQ(pf::tease_beat(shifted), 65.0);
  TrackStructure no_grid = in;
  no_grid.intel.grid_origin = kNaN;
  EXPECT_FALSE(pf::tease_beat(no_grid));
  // A second drop gets its turn when the first does not fit.
  TrackStructure two = in;
  two.intel.usable_end = 256;
  // The first drop would put the tease at 20 - 32 = -12, before the track begins; the second gives
  // 160 - 32 = 128.
  two.anchors = {anchor("early", 20, point_drop), anchor("drop", 160, point_drop)};
  EXPECT_EQ(pf::tease_beat(two), 128.0);

  // The tease needs the outgoing vocals to be known and clear of the 32 beats before the exit.
  TrackStructure out = plain_track(256);
  out.vocal_ranges_known = true;
  EXPECT_TRUE(pf::pair_terms(out, in, at(192, 64)).tease_possible);
  // With the exit at 192 the window is 160 to 192. A vocal ending at 160 merely touches it, while
  // 170 to 180 lies inside.
  out.vocal_ranges = {{150, 160}};
  EXPECT_TRUE(pf::pair_terms(out, in, at(192, 64)).tease_possible);
  out.vocal_ranges = {{150, 160}, {170, 180}};
  EXPECT_FALSE(pf::pair_terms(out, in, at(192, 64)).tease_possible);
  out.vocal_ranges.clear();
  // Unknown ranges are not the same as an empty list: without knowledge of the vocals the tease is
  // refused.
  out.vocal_ranges_known = false;
  EXPECT_FALSE(pf::pair_terms(out, in, at(192, 64)).tease_possible);
}

TEST(SidesTest, AnchorFlagsAtTheArrival) {
  TrackStructure in = plain_track(256);
  // An anchor counts as being at the arrival when it is within about 0.01 beat, so 64.01 and 63.99
  // match and 64.02 does not. The kind then decides: a drop passes the drop and level tests, a
  // groove passes level and clear, a phrase passes clear alone, and a vocal entry passes none.
  struct Case {
    double beat;
    std::uint8_t kind;
    bool drop_ok, level_ok, clear;
  } cases[] = {
      {64.01, point_drop, true, true, false},   {64.02, point_drop, false, false, false},
      {63.99, point_groove, false, true, true}, {64.02, point_groove, false, false, false},
      {64, point_vocal_in, false, false, false}, {64, point_phrase, false, false, true},
  };
  for (const Case& c : cases) {
    in.anchors = {anchor("a", c.beat, c.kind)};
    const InSide s = pf::in_side(in, DeckState{}, 64);
    EXPECT_EQ(s.drop_arrival_ok, c.drop_ok) << c.beat << " " << int(c.kind);
    EXPECT_EQ(s.level_ok, c.level_ok) << c.beat << " " << int(c.kind);
    EXPECT_EQ(s.anchor_clear, c.clear) << c.beat << " " << int(c.kind);
  }
  // A vocal that starts in the four beats before the anchor and still sounds a beat before it.
  in.anchors = {anchor("a", 64, point_groove)};
  // The range starts after beat 60 and is still sounding at 63. Ending at 62.5 instead leaves the
  // last beat before the anchor free.
  in.vocal_ranges = {{61, 63.5}};
  EXPECT_FALSE(pf::in_side(in, DeckState{}, 64).anchor_clear);
  in.vocal_ranges = {{61, 62.5}};
  EXPECT_TRUE(pf::in_side(in, DeckState{}, 64).anchor_clear);
  // A strong anchor far under its section fails the level test.
  in.vocal_ranges.clear();
  in.structure_sections = {section(0, 128, section_drop)};
  // Bar 16 holds the arrival, as 64 / 4 = 16. One dB decides between -15, which is too far below
  // the section, and -14.
  in.bar_levels[16] = -15;
  EXPECT_FALSE(pf::in_side(in, DeckState{}, 64).level_ok);
  in.bar_levels[16] = -14;
  EXPECT_TRUE(pf::in_side(in, DeckState{}, 64).level_ok);
}

TEST(SidesTest, GridStateBandsAndStems) {
  TrackStructure t = plain_track(256);
  t.intel.grid_state = 3;
  struct Case {
    std::int32_t blend_bars;
    std::uint8_t grid, want;
  } cases[] = {{0, 3, 1}, {8, 3, 3}, {0, 0, 0}, {8, 0, 0}};
  // No blend bars cap the grid state at 1 but do not raise it: 3 becomes 1 and 0 stays 0. Outgoing
  // and incoming sides follow the same rule.
  for (const Case& c : cases) {
    t.intel.max_blend_bars = c.blend_bars;
    t.intel.grid_state = c.grid;
    EXPECT_EQ(pf::out_side(t, DeckState{}, 64).grid_state, c.want);
    EXPECT_EQ(pf::in_side(t, DeckState{}, 64).grid_state, c.want);
  }

  // One row covers a bar of four beats, so beat 2 reads row 0 and beat 4 reads row 1. Beats
  // outside the table use the nearest row: -8 falls back to row 0, and 400 to row 1, whose middle
  // value makes it unusable. A beat that is not a number has no row.
  t.bar_bands = {{0.3, 0.5, 0.2}, {0.3, 1.2, 0.1}};
  EXPECT_EQ(pf::out_side(t, DeckState{}, 2).bands, (BarBands{0.3, 0.5, 0.2}));
  EXPECT_FALSE(pf::out_side(t, DeckState{}, 4).bands);  // mid above 1
  EXPECT_FALSE(pf::out_side(t, DeckState{}, 400).bands);  // the last row, capped
  EXPECT_EQ(pf::out_side(t, DeckState{}, -8).bands, (BarBands{0.3, 0.5, 0.2}));
  EXPECT_FALSE(pf::out_side(t, DeckState{}, kNaN).bands);

  DeckState deck;
  // Stems on the deck count once the track is flagged as having them too; readiness alone gives 0.
  deck.stems_ready = 1;
  EXPECT_EQ(pf::out_side(t, deck, 64).deck_stems, 0);
  t.intel.stem_flag = 1;
  EXPECT_EQ(pf::out_side(t, deck, 64).deck_stems, 1);
}

TEST(SidesTest, VocalsHooksAndSections) {
  TrackStructure out = plain_track(256);
  // The cue at 20 lies before the earliest exit at 32, the one at 128 after it, so the second is a
  // build end that an exit could use.
  out.cue_points = {CuePoint{"early build", 20, 0, point_build_end},
                    CuePoint{"build end", 128, 0, point_build_end}};
  out.earliest_exit = 32;
  out.structure_sections = {section(0, 64, section_intro), section(192, 220, section_outro),
                            section(220, 256, section_outro)};
  out.intel.hooks = {{170, 4}};
  OutSide o = pf::out_side(out, DeckState{}, 192);
  EXPECT_TRUE(o.build_end_cue);
  EXPECT_TRUE(o.build_end_vocals);  // vocal ranges unknown: no verdict counts as vocals
  EXPECT_TRUE(o.long_outro);        // the last outro, 36 beats
  EXPECT_TRUE(o.hook_before);       // 170..186 reaches into 176..192
  EXPECT_EQ(o.vocal_window, VocalWindow::unknown);

  out.vocal_ranges_known = true;
  out.vocal_ranges = {{100, 128}};
  // A hook is given as start beat and length in bars: one bar from 170 ends at 174, before the
  // window that opens at 176. Moving the last outro to 230 leaves it 26 beats, too short to be
  // long, even though the outro before it has 28.
  out.intel.hooks = {{170, 1}};
  out.structure_sections.back().start = 230;
  o = pf::out_side(out, DeckState{}, 192);
  EXPECT_FALSE(o.build_end_vocals);  // the vocal ends where the build does
  EXPECT_FALSE(o.long_outro);
  EXPECT_FALSE(o.hook_before);
  EXPECT_EQ(o.vocal_window, VocalWindow::clear);
  // The vocal window reaches past the exit: a vocal starting at 199, 7 beats after it, still
  // overlaps.
  out.vocal_ranges.push_back({199, 210});
  EXPECT_EQ(pf::out_side(out, DeckState{}, 192).vocal_window, VocalWindow::overlap);
  // A range that ends before it starts makes the verdict unknown, even though the valid range
  // before it already overlaps.
  out.vocal_ranges.push_back({220, 210});
  EXPECT_EQ(pf::out_side(out, DeckState{}, 192).vocal_window, VocalWindow::unknown);

  TrackStructure in = plain_track(256);
  in.vocal_ranges_known = true;
  // The anchor without a usable beat comes first in the list and must be skipped, or the drop at
  // 96 would not be found.
  in.anchors = {anchor("nan", kNaN, point_drop), anchor("drop", 96, point_drop)};
  in.vocal_ranges = {{127, 140}};
  // The second intro is 68 beats long but has no say in long_intro. The hook section is found
  // because its start at 70 follows the arrival at 64.
  in.structure_sections = {section(0, 32, section_intro), section(32, 100, section_intro),
                           section(70, 90, section_hook)};
  const InSide i = pf::in_side(in, DeckState{}, 64);
  EXPECT_TRUE(i.drop_vocals);  // 127 is within 32 beats of the drop at 96
  EXPECT_TRUE(i.long_intro);   // the first intro alone decides: 32 beats
  EXPECT_TRUE(i.hook_after);
  EXPECT_EQ(i.vocal_window, VocalWindow::clear);
}

TEST(FactsTest, DerivedFields) {
  // These three inputs carry over from block to block, so a later check sees what earlier ones
  // left set.
  OutSide o;
  InSide i;
  PairTerms t;
  // A clash is 0.5 when it cannot be judged, through unknown keys or a confidence as low as 0.59.
  // A poor score of 6 gives a full clash at a weaker confidence of 0.85, but none at 0.7.
  struct Case {
    bool keys_known;
    double out_conf, in_conf;
    int score;
    double clash;
  } clashes[] = {{false, 0.9, 0.9, 25, 0.5}, {true, 0.9, 0.85, 6, 1.0}, {true, 0.9, 0.85, 21, 0.0},
                 {true, 0.7, 0.9, 6, 0.0},    {true, 0.59, 0.9, 25, 0.5}};
  for (const Case& c : clashes) {
    t.keys_known = c.keys_known;
    t.out_key_confidence = c.out_conf;
    t.in_key_confidence = c.in_conf;
    t.key_score = c.score;
    const PairFacts f = pf::facts(o, i, t);
    EXPECT_EQ(f.key_clash, c.clash) << c.score << " " << c.out_conf;
    EXPECT_EQ(f.key_confidence, std::min(c.out_conf, c.in_conf));
  }

  // In these rows the pair is lively when the incoming energy is high against the outgoing one, or
  // when both are at least 0.65. The last row has neither: 0.6 is too low and a step of 0.11 too
  // small. Two high energies need more than 0.71 on the incoming side.
  struct Energy {
    double out, in;
    bool high, both, lively;
  } energies[] = {{0.5, 0.8, true, false, true}, {0.75, 0.76, false, true, true},
                  {0.65, 0.7, false, false, true}, {0.9, 0.71, false, false, true},
                  {0.6, 0.71, false, false, false}};
  for (const Energy& e : energies) {
    t.out_energy = e.out;
    t.in_energy = e.in;
    const PairFacts f = pf::facts(o, i, t);
    EXPECT_EQ(f.in_energy_high, e.high) << e.out << " " << e.in;
    EXPECT_EQ(f.energy_high_both, e.both) << e.out << " " << e.in;
    EXPECT_EQ(f.energy_lively, e.lively) << e.out << " " << e.in;
    EXPECT_NEAR(f.energy_step, e.in - e.out, 1e-12);
  }

  // Vocals are trusted only with confident, measured vocals on both sides.
  o.vocal_confidence = i.vocal_confidence = 0.8;
  o.vocal_peak = 0.2;
  i.vocal_peak = 0.3;
  o.vocal_window = VocalWindow::clear;
  i.vocal_window = VocalWindow::overlap;
  EXPECT_FALSE(pf::facts(o, i, t).vocals_untrusted);
  // One condition is broken at a time and put back before the next. An overlapping window still
  // counts as measured, whereas a missing peak, an unknown window or a confidence of 0.69 loses
  // the trust.
  i.vocal_peak = std::nullopt;
  EXPECT_TRUE(pf::facts(o, i, t).vocals_untrusted);
  i.vocal_peak = 0.3;
  i.vocal_window = VocalWindow::unknown;
  EXPECT_TRUE(pf::facts(o, i, t).vocals_untrusted);
  i.vocal_window = VocalWindow::clear;
  o.vocal_confidence = 0.69;
  EXPECT_TRUE(pf::facts(o, i, t).vocals_untrusted);

  // Same key, usable keys and bands.
  o.key = key(9, true, 0.5);
  i.key = key(9, true, 0.4);
  PairFacts f = pf::facts(o, i, t);
  EXPECT_TRUE(f.same_key);
  EXPECT_EQ(f.out_key, o.key);
  i.key.key_quality = 8;
  EXPECT_FALSE(pf::facts(o, i, t).same_key);
  i.key = key(9, true, 0.39);
  EXPECT_FALSE(pf::facts(o, i, t).same_key);
  i.key.key_mode = 2;
  f = pf::facts(o, i, t);
  EXPECT_FALSE(f.in_key);
  EXPECT_FALSE(f.same_key);

  o.bands = BarBands{0.22, 0.4, 0.0};
  i.bands = BarBands{0.3, 0.1, 0.1};
  f = pf::facts(o, i, t);
  EXPECT_TRUE(f.heavy_low_both);
  EXPECT_TRUE(f.busy_top_both);
  // Without bands on one side, neither claim about both tracks can hold.
  i.bands = std::nullopt;  // as for a row such as (0.3, 1.2, 0.1)
  f = pf::facts(o, i, t);
  EXPECT_FALSE(f.heavy_low_both);
  EXPECT_FALSE(f.busy_top_both);

  o.deck_stems = 1;
  i.deck_stems = 3;
  o.grid_state = 2;
  i.grid_state = 1;
  o.max_blend_bars = 8;
  i.max_blend_bars = 16;
  o.hook_before = i.hook_after = true;
  o.build_end_vocals = true;
  // Limits take the smaller side: grid state 1 of 2 and 1, and 8 blend bars of 8 and 16. Stems of
  // 1 and 3 combine to 3, yet a 0 on either deck means there are none for the pair, as the last
  // check shows for the outgoing one. Vocals at the outgoing build end are enough to set
  // drop_vocals.
  f = pf::facts(o, i, t);
  EXPECT_EQ(f.stems_both, 3);
  EXPECT_EQ(f.grid_state, 1);
  EXPECT_EQ(f.max_blend_bars, 8);
  EXPECT_TRUE(f.hooks_collide);
  EXPECT_TRUE(f.drop_vocals);
  o.deck_stems = 0;
  EXPECT_EQ(pf::facts(o, i, t).stems_both, 0);
}

TEST(MoveContextTest, FromRequestCopiesTheSettings) {
  LinkRequest request;
  // This is a reference into the request, so the settings below, and the style changed in the
  // loop, are what from_request reads.
  MoveContext& r = request.chooser;
  r.cap_beats = 7;  // replaced by the bound
  r.extra_cap_beats = 24;
  r.steering[3] = 1.5;
  r.drought_links = 9;
  r.recent_links = {{ExitFX::echo, TransitionMove::fx_exit}};
  r.ruled_out_moves = {TransitionMove::cut};
  r.allowed_moves = std::vector<TransitionMove>{TransitionMove::fade};
  r.energy_step = 0;
  r.set_minutes = 42;
  r.harmonic_weight = 0.25;
  // With all 64 bits set, a copy that passes through a narrower integer or a double would not
  // compare equal.
  r.seed = 0xFFFF'FFFF'FFFF'FFFFull;
  r.harmonic_mode = 2;
  r.preferred_family = 5;
  r.energy_step_level = 2;
  r.call = std::pair{ExitFX::wash, TransitionMove::fx_exit};
  r.at_peak = r.urgent = r.favor_drops = true;
  r.grid_checks = r.set_budget = r.short_record_rules = r.pick_exit_fx = r.prefer_wash = false;
  r.critic_on = false;
  // Style codes are translated rather than copied: 1 and 2 trade places, and the other codes
  // tried, 255 included, become 0.
  const std::pair<std::uint8_t, std::uint8_t> styles[] = {{0, 0}, {1, 2}, {2, 1}, {3, 0}, {255, 0}};
  for (const auto& [code, rank] : styles) {
    r.style = code;
    // The second argument is the bound that takes the place of the cap of 7 set above; the extra
    // cap of 24 passes through unchanged.
    const MoveContext c = MoveContext::from_request(request, 96);
    EXPECT_EQ(c.style, rank) << int(code);
    EXPECT_EQ(c.cap_beats, 96.0);
    EXPECT_EQ(c.extra_cap_beats, 24.0);
    EXPECT_EQ(c.steering[3], 1.5);
    EXPECT_EQ(c.drought_links, 9u);
    EXPECT_EQ(c.recent_links, r.recent_links);
    EXPECT_EQ(c.ruled_out_moves, r.ruled_out_moves);
    EXPECT_EQ(c.allowed_moves, r.allowed_moves);
    EXPECT_EQ(c.energy_step, 0);
    EXPECT_EQ(c.set_minutes, 42.0);
    EXPECT_EQ(c.harmonic_weight, 0.25);
    EXPECT_EQ(c.seed, r.seed);
    EXPECT_EQ(c.harmonic_mode, 2);
    EXPECT_EQ(c.preferred_family, 5);
    EXPECT_EQ(c.energy_step_level, 2);
    EXPECT_EQ(c.call, r.call);
    EXPECT_TRUE(c.at_peak && c.urgent && c.favor_drops);
    EXPECT_FALSE(c.grid_checks || c.set_budget || c.short_record_rules || c.pick_exit_fx ||
                 c.prefer_wash || c.critic_on);
  }
}

}  // namespace pair_facts_test
}  // namespace kavrel::engine::transition
