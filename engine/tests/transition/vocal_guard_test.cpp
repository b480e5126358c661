#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "plan_fixture.h"
#include "transition/guards/guards.h"

namespace kavrel::engine::transition {
namespace vocal_guard_test {

TrackStructure track(double beats, double confidence = 0.9, std::vector<float> beat_levels = {}) {
  TrackStructure s;
  s.length_beats = beats;
  s.last_beat = beats;
  s.intel.vocal.vocal_confidence = confidence;
  s.intel.vocal.vocal_presence = 1;
  s.intel.vocal.beat_prob = std::move(beat_levels);
  return s;
}

// A map of `beats` beats whose every slot holds the same levels.
VocalMap flat_map(double beats, float lead, float secondary, double certainty = 0.9) {
  VocalMap m;
  m.slots = static_cast<std::uint64_t>(beats * 4);
  m.lead.assign(m.slots, lead);
  m.secondary.assign(m.slots, secondary);
  m.certainty.assign(m.slots, certainty);
  m.certain.assign(m.slots, certainty >= 0.7 ? 1 : 0);
  m.base_certainty = certainty;
  return m;
}

using test::lane;

// Both decks fully open over `beats` plan beats; the incoming track starts at its beat 0.
TransitionPlan overlap(double beats) {
  TransitionPlan p;
  p.move = TransitionMove::phrase_blend;
  p.tempo.out_bpm = 120;
  p.end_beat = beats;
  p.arrival_beat = beats / 2;
  p.cues = {{0, 0}};
  p.outgoing.keys = {lane(0)};
  p.incoming.keys = {lane(0)};
  return p;
}

TEST(VocalMapTest, TitleFactor) {
  const struct {
    const char* title;
    double factor;
  } cases[] = {
      {"Night Drive (Instrumental)", 0.3}, {"Dub Tool", 0.3},      {"Sunrise (Club Mix)", 1.4},
      {"Vocals Only", 1.0},                {"Song feat. Someone", 1.4}, {"VOCAL", 1.4},
      {"Dubstep Anthem", 1.0},             {"Club-Mix", 1.0},      {"", 1.0},
  };
  for (const auto& c : cases) EXPECT_EQ(VocalMap::title_factor(c.title), c.factor) << c.title;
}

TEST(VocalMapTest, WithoutUsableAnalysisEverySlotGetsItsPrior) {
  TrackStructure s = track(32, 0.9);
  s.intel.vocal.vocal_presence = 13;
  s.intel.title = "Sunrise (Club Mix)";
  s.structure_sections = {{"hook", 0, 16, 1, section_hook, 0}, {"intro", 0, 32, 1, section_intro, 0}};
  const VocalMap m = VocalMap::build(s);
  EXPECT_EQ(m.base_certainty, 0.2);
  ASSERT_EQ(m.slots, 128u);
  EXPECT_FLOAT_EQ(m.lead[0], 0.85f);  // 0.7 x 1.4, capped
  EXPECT_FLOAT_EQ(m.lead[64], static_cast<float>(0.15 * 1.4));
  EXPECT_EQ(m.certainty[100], 0.2);
  EXPECT_FALSE(m.certain[100]);
  EXPECT_FALSE(m.is_vocal_free(20, 24));
  EXPECT_TRUE(VocalGuard::needs_vocal_safe(&m, &m, 0, 8, 0, 8));

  // Confidence 0 or no source: the same fallback.
  for (TrackStructure t : {track(8, 0.0), track(8, NAN)}) {
    t.intel.vocal.beat_prob.assign(8, 0.0f);
    EXPECT_EQ(VocalMap::build(t).base_certainty, 0.2);
  }
  TrackStructure no_source = track(8);
  no_source.intel.vocal.vocal_presence.reset();
  EXPECT_EQ(VocalMap::build(no_source).lead[0], 0.4f);
}

TEST(VocalMapTest, MeasuredLevelsSpansAndLength) {
  // 200 beats, beat levels for the first 100 only.
  const VocalMap m = VocalMap::build(track(200, 0.9, std::vector<float>(100, 0.8f)));
  ASSERT_EQ(m.slots, 800u);
  EXPECT_FLOAT_EQ(m.lead[399], 0.8f);
  EXPECT_EQ(m.lead[400], 0.0f);
  EXPECT_EQ(m.certainty[400], 0.9);
  EXPECT_TRUE(m.is_vocal_free(100, 200));
  EXPECT_FALSE(m.is_vocal_free(96, 120));
  EXPECT_TRUE(m.is_vocal_free(120.0, 120.1));  // no slot centre inside
  EXPECT_FALSE(m.is_vocal_free(130, 120));
  EXPECT_FALSE(m.is_vocal_free(NAN, 120));

  // A negative or non-finite level falls back to the prior with low certainty.
  TrackStructure odd = track(4, 0.9, {0.5f, -1.0f, NAN, 7.0f});
  const VocalMap o = VocalMap::build(odd);
  EXPECT_FLOAT_EQ(o.lead[0], 0.5f);
  EXPECT_FLOAT_EQ(o.lead[4], 0.4f);
  EXPECT_EQ(o.certainty[8], 0.2);
  EXPECT_FLOAT_EQ(o.lead[12], 1.0f);

  // With measured levels only a secondary span applies: it moves its slots' level across.
  TrackStructure backing = track(8, 0.9, std::vector<float>(8, 0.6f));
  backing.intel.vocal.spans = {{2, 4, 0.3f, 1}, {4, 6, 1.0f, 0}};
  const VocalMap b = VocalMap::build(backing);
  EXPECT_EQ(b.lead[8], 0.0f);
  EXPECT_FLOAT_EQ(b.secondary[8], 0.6f);
  EXPECT_FLOAT_EQ(b.lead[16], 0.6f);  // the lead span changes nothing
  EXPECT_FLOAT_EQ(b.lead[7], 0.6f);

  // Without levels the spans raise lead and secondary; bar levels stand in for beat levels.
  TrackStructure spans = track(8, 0.9);
  spans.intel.vocal.spans = {{0, 2, 0.7f, 0}, {1, 3, 0.4f, 1}, {5, 4, 1.0f, 0}};
  const VocalMap sp = VocalMap::build(spans);
  EXPECT_FLOAT_EQ(sp.lead[0], 0.7f);
  EXPECT_FLOAT_EQ(sp.secondary[6], 0.4f);
  EXPECT_EQ(sp.lead[18], 0.0f);
  TrackStructure bars = track(0, 0.9);
  bars.intel.vocal.bar_prob = {0.2f, 0.9f};
  const VocalMap br = VocalMap::build(bars);
  ASSERT_EQ(br.slots, 32u);
  EXPECT_FLOAT_EQ(br.lead[15], 0.2f);
  EXPECT_FLOAT_EQ(br.lead[16], 0.9f);

  // A very long track is cut at 262,144 slots; its later beats lie beyond the map.
  const VocalMap longest = VocalMap::build(track(70'000, 0.9));
  EXPECT_EQ(longest.slots, VocalMap::max_slots);
  EXPECT_EQ(longest.lead.size(), VocalMap::max_slots);
  EXPECT_TRUE(longest.is_vocal_free(65'000, 70'000));
}

TEST(VocalGuardTest, NeedsVocalSafeWhenUncertain) {
  const VocalMap sure = flat_map(16, 0, 0, 0.9), unsure = flat_map(16, 0, 0, 0.5);
  EXPECT_FALSE(VocalGuard::needs_vocal_safe(&sure, &sure, 0, 8, 0, 8));
  EXPECT_TRUE(VocalGuard::needs_vocal_safe(&sure, &unsure, 0, 8, 0, 8));
  EXPECT_TRUE(VocalGuard::needs_vocal_safe(nullptr, &sure, 0, 8, 0, 8));
  EXPECT_TRUE(VocalGuard::needs_vocal_safe(&sure, &sure, 8, 0, 0, 8));
  EXPECT_TRUE(VocalGuard::needs_vocal_safe(&sure, &sure, 0, 8, NAN, 8));
  // A range past the map's end takes the map's own certainty into account.
  EXPECT_TRUE(VocalGuard::needs_vocal_safe(&sure, &unsure, 0, 8, 8, 40));
}

TEST(VocalGuardTest, ClashesAlongThePlan) {
  const VocalMap lead = flat_map(16, 0.5, 0), second = flat_map(16, 0, 0.5),
                 unsure = flat_map(16, 0.5, 0, 0.5);
  const TransitionPlan p = overlap(4);
  const struct {
    const char* what;
    const VocalMap& out;
    const VocalMap& in;
    bool lead_only;
    double clash;
  } cases[] = {
      {"lead against lead", lead, lead, true, 4.0},
      {"lead against secondary", lead, second, false, 4.0},
      {"lead against secondary, lead only", lead, second, true, 0.0},
      {"secondary against lead", second, lead, false, 4.0},
      {"secondary against secondary", second, second, false, 0.0},
      {"uncertain data", lead, unsure, false, 0.0},
  };
  for (const auto& c : cases) {
    const VocalRisk r = VocalGuard::risk_in_key(p, &c.out, &c.in, c.lead_only);
    EXPECT_EQ(r.clash_beats, c.clash) << c.what;
    EXPECT_DOUBLE_EQ(r.risk, 16 * 0.25 * 0.25) << c.what;  // 16 slots of 0.5 x 0.5
    EXPECT_EQ(VocalGuard::entry_hold_in_key(p, &c.out, &c.in, c.lead_only), c.clash > 0) << c.what;
  }
  EXPECT_FALSE(VocalGuard::risk_in_key(p, &lead, &lead, true).vocal_safe);
  EXPECT_TRUE(VocalGuard::risk_in_key(p, &lead, &unsure, true).vocal_safe);

  // Mids and highs at -12 and -6 dB with unity gain: no vocal reaches the room. The entry hold
  // does not look at the incoming deck.
  TransitionPlan muted = p;
  muted.incoming.keys = {lane(0, 1, -12, -6)};
  EXPECT_EQ(VocalGuard::risk_in_key(muted, &lead, &lead, true).clash_beats, 0.0);
  EXPECT_EQ(VocalGuard::risk_in_key(muted, &lead, &lead, true).risk, 0.0);
  EXPECT_TRUE(VocalGuard::entry_hold_in_key(muted, &lead, &lead, true));
  TransitionPlan gone = p;
  gone.outgoing.stop_beat = 1.0;
  EXPECT_EQ(VocalGuard::risk_in_key(gone, &lead, &lead, true).clash_beats, 1.0);
  gone.outgoing.keys = {lane(0, 0)};
  EXPECT_FALSE(VocalGuard::entry_hold_in_key(gone, &lead, &lead, true));
  // A stem mode without the vocal stem silences the vocal.
  TransitionPlan drums = p;
  drums.incoming.keys[0].stems = stem_drums;
  EXPECT_EQ(VocalGuard::risk_in_key(drums, &lead, &lead, true).clash_beats, 0.0);

  // Unbounded plans carry no risk.
  TransitionPlan broken = p;
  broken.end_beat = NAN;
  const VocalRisk r = VocalGuard::risk_in_key(broken, &lead, &lead, false);
  EXPECT_EQ(r.clash_beats, 0.0);
  EXPECT_EQ(r.risk, 0.0);
  EXPECT_FALSE(VocalGuard::entry_hold_in_key(broken, &lead, &lead, false));
}

KeyFacts key(std::uint8_t pc, double confidence = 0.9) {
  KeyFacts k;
  k.key_present = 1;
  k.pitch_class = pc;
  k.key_mode = 1;
  k.key_confidence = confidence;
  return k;
}

TEST(AudibleKeyGuardTest, ExposureCountsBothDecksTonal) {
  TransitionPlan p = overlap(8);
  namespace G = TransitionAudibleKeyGuard;
  EXPECT_EQ(G::tonal_exposure_from(p, -INFINITY), 8.0);
  EXPECT_EQ(G::tonal_exposure_from(p, 6.0), 2.0);
  TransitionPlan stopped = p;
  stopped.outgoing.stop_beat = 3.0;
  EXPECT_EQ(G::tonal_exposure_from(stopped, -INFINITY), 3.0);
  TransitionPlan drums = p;
  drums.outgoing.keys[0].stems = stem_drums | stem_bass;
  EXPECT_EQ(G::tonal_exposure_from(drums, -INFINITY), 0.0);
  TransitionPlan dim = p;
  dim.incoming.keys = {lane(0, 1, -10, -10), lane(4, 1, -10, -10), lane(4, 1, 0, -20)};
  EXPECT_EQ(G::tonal_exposure_from(dim, -INFINITY), 4.0);
}

TEST(AudibleKeyGuardTest, ArmCheck) {
  namespace G = TransitionAudibleKeyGuard;
  const TransitionPlan six = overlap(6), one = overlap(1), ten = overlap(10);
  // Three semitones up on the outgoing deck turn one key into a third: 4 beats allowed.
  EXPECT_EQ(G::check_arm(six, key(9), false, key(9), false, 1, 3, 1, 0),
            "audible pitch allows 4.0 beats; plan needs 6.0");
  EXPECT_EQ(G::check_arm(one, key(9), false, key(9), false, 1, 3, 1, 0), std::nullopt);
  // An arm that changes nothing never yields a text, whatever the keys.
  EXPECT_EQ(G::check_arm(six, key(9), false, key(2), true, 1, 0, 1.5, 0), std::nullopt);
  // The same key within 25 cents: no limit; beyond, 1 beat.
  EXPECT_EQ(G::check_arm(six, key(9), false, key(9), false, 1, 0.2, 1, 0), std::nullopt);
  EXPECT_EQ(G::check_arm(six, key(9), false, key(9), false, 1, 0.3, 1, 0),
            "audible pitch allows 1.0 beats; plan needs 6.0");
  // Untrusted keys allow 8 beats.
  EXPECT_EQ(G::check_arm(six, key(9, 0.3), false, key(9), false, 1, 3, 1, 0), std::nullopt);
  EXPECT_EQ(G::check_arm(ten, key(9, 0.3), false, key(9), false, 1, 3, 1, 0),
            "audible pitch allows 8.0 beats; plan needs 10.0");
  // Below 0.6 confidence a T2 pair (two steps) holds 16 beats.
  EXPECT_EQ(G::check_arm(ten, key(9, 0.5), false, key(9), false, 1, 2, 1, 0), std::nullopt);
}

}  // namespace vocal_guard_test
}  // namespace kavrel::engine::transition
