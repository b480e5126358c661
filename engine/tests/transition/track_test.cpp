/*
 * Checks the track record from its JSON form to the answers drawn from it. The reader and writer
 * must round-trip a structure exactly and refuse anything malformed with a precise message.
 * TrackIntel and TrackStructure then answer questions about vocals, overlap length, low end,
 * drops, levels and arrivals, giving an empty or unknown result when the data cannot support an
 * answer. Many tables put values just either side of a limit, so changing a threshold or rounding
 * rule shows up as one named case. The last part hands a shared, read-only structure to readers
 * through a provider slot.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fixture.h"
#include "transition/track.h"
#include "transition/track_json.h"

namespace kavrel::engine::transition {
namespace {

using test::fixture;
using test::fixture_text;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(TrackJsonTest, FixturesReadStrictlyAndWriteBackByteForByte) {
  for (const char* name : {"club_track.json", "late_cue.json", "excerpt_short.json",
                           "excerpt_body.json", "arrivals_track.json",
                           "many_cues.json"}) {
    const std::string text = fixture_text(name);
    ASSERT_FALSE(text.empty()) << name;
    auto s = read_structure(text);
    ASSERT_TRUE(s) << name << ": " << s.error().text();
    // Byte equality fixes the key order, spacing and number format of the writer, so a change to
    // any of them also means new fixture files.
    EXPECT_EQ(write_structure(*s), text) << name;
  }
}

TEST(TrackJsonTest, EveryFieldSurvivesTheRoundTrip) {
  // The fields below get values other than their defaults, because a field that the writer or
  // reader dropped would otherwise come back equal by accident.
  TrackStructure s = fixture("arrivals_track.json");
  s.intel.usable_start = kNaN;  // written as null, read back as NaN
  s.intel.key_facts.tuning_cents = -12.5;
  s.intel.vocal.vocal_presence = 2;
  s.intel.vocal.spans = {{8.0, 24.0, 0.75f, 1}};
  s.intel.bar_features.no_exit_bars = {false, true};
  s.intel.bar_features.chroma_windows = std::vector<Chroma>{Chroma{0.5f, 0.25f}};
  // The optional record has to exist before the next two lines write through it.
  s.intel.beat_features = BeatFeatures{};
  s.intel.beat_features->beat_ranges = {{4.0, 8.0}};
  s.intel.beat_features->onset_strength = {7.5f, 0.1f};
  s.intel.intro_outro = IntroOutro{8, 16};
  s.silence_floor_db = -48.0;
  s.protected_ranges = {{100.0, 132.0}};
  s.beat_markers = {{64.0, 3, 0x20}};
  s.level_facts.gain = 0.8;
  // The largest 64-bit value cannot be held exactly by a double, so this fails if the revision
  // passes through floating point on its way.
  s.intel.revision = std::numeric_limits<std::uint64_t>::max();
  const std::string text = write_structure(s);
  auto back = read_structure(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_TRUE(std::isnan(back->intel.usable_start));
  // NaN never equals itself, so the comparison below would fail even after a perfect round trip.
  // Both sides are set to 0 once the NaN has been checked on its own.
  back->intel.usable_start = s.intel.usable_start = 0.0;
  EXPECT_EQ(*back, s);
  EXPECT_EQ(write_structure(*back), write_structure(s));

  auto intel = read_intel(write_intel(s.intel));
  ASSERT_TRUE(intel) << intel.error().text();
  EXPECT_EQ(*intel, s.intel);
}

TEST(TrackJsonTest, MalformedStructuresFailWithTheReaderTexts) {
  const std::string text = fixture_text("club_track.json");
  // Works on a copy, so the cases stay independent of each other. The check cannot be an ASSERT,
  // since that returns without a value and this lambda returns a string.
  auto replaced = [&](const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    std::string copy = text;
    return copy.replace(at, from.size(), to);
  };
  struct Case {
    const char* name;
    std::string text;
    // A trailing '*' means that only the text before it must match, which leaves out the line and
    // column. Without it the whole message is compared, so those rows also depend on the layout of
    // the fixture.
    const char* error;
  };
  for (const Case& c : {
           Case{"repeated key", replaced("\"bpm\": 128.0,", "\"bpm\": 128.0,\n    \"bpm\": 128.0,"),
                "duplicate field `bpm` at line 15 column 17"},
           Case{"missing field", replaced("    \"title\": \"Club track\",\n", ""),
                "missing field `title` at line 2 column 12"},
           Case{"wrong type", replaced("\"bpm\": 128.0", "\"bpm\": \"128\""),
                "invalid type: string \"128\", expected f64 at line 14 column 16"},
           Case{"nested wrong type", replaced("\"level\":3,", "\"level\":3.5,"),
                "invalid type: floating point `3.5`, expected i32 at line 20 column 62"},
           Case{"out of order",
                replaced("    \"title\": \"Club track\",\n    \"revision\": 1,",
                         "    \"revision\": 1,\n    \"title\": \"Club track\","),
                "field `title` out of record order at line 5 column 25"},
           Case{"unknown key", replaced("\"rest_beat\"", "\"rest\""),
                "unknown field `rest`*"},
           Case{"range of three", replaced("\"protected_ranges\": []", "\"protected_ranges\": [[1.0,2.0,3.0]]"),
                "invalid length 3, expected a (start, end) pair*"},
           Case{"not a record", "[]", "invalid type: sequence, expected struct TrackStructure*"},
           Case{"trailing text", text + "x", "trailing characters*"},
       }) {
    auto s = read_structure(c.text);
    ASSERT_FALSE(s) << c.name;
    const std::string error = s.error().text();
    const std::string want = c.error;
    if (!want.empty() && want.back() == '*')
      EXPECT_EQ(error.substr(0, want.size() - 1), want.substr(0, want.size() - 1)) << c.name;
    else
      EXPECT_EQ(error, want) << c.name;
  }
}

TEST(TrackIntelTest, UnknownIsTheNeutralRecord) {
  const TrackIntel t = TrackIntel::unknown("abc", 7);
  // Whatever is not set here must equal its default, so a new field that unknown() fills with
  // something else has to be added to this list.
  TrackIntel expected;
  expected.track_id = "abc";
  expected.revision = 7;
  expected.excerpt = 4;
  expected.notes = {"unanalysed"};
  expected.origin.code = 1;
  EXPECT_EQ(t, expected);
  EXPECT_FALSE(t.vocal.vocal_presence);
  EXPECT_FALSE(t.beat_features);
  // With nothing analysed the queries return no value and not 0, so that a caller can tell "not
  // known" from "no vocals" or "no room".
  EXPECT_FALSE(t.probability(true, 0, 4));
  EXPECT_EQ(t.downbeat_low_ok(0), DownbeatLow::unknown);
  EXPECT_FALSE(t.max_overlap_bars_from_exit(0));
  EXPECT_FALSE(t.max_overlap_bars_at_arrival(0));
  EXPECT_TRUE(t.drops().empty());
  EXPECT_EQ(to_text(IntelUnavailable::not_analysed), "not_analysed");
  EXPECT_EQ(to_text(IntelUnavailable::analysis_failed), "analysis_failed");
  EXPECT_EQ(to_text(IntelUnavailable::out_of_date), "out_of_date");
}

// Supplies the two things that probability() needs before it gives an answer, a high enough
// confidence and a known presence. The last two cases of the table below take them away one at a
// time.
TrackIntel vocal_intel() {
  TrackIntel t = TrackIntel::unknown("v", 1);
  t.vocal.vocal_confidence = 0.9;
  t.vocal.vocal_presence = 1;
  return t;
}

TEST(TrackIntelTest, VocalProbability) {
  // One value per beat, sixteen in all. Beats 10 to 12 stand out from the 0.1 around them, so the
  // answer shows which elements were read.
  std::vector<float> per_beat(16, 0.1f);
  per_beat[10] = 0.7f;
  per_beat[11] = 0.3f;
  per_beat[12] = 0.9f;
  struct Case {
    const char* name;
    void (*setup)(TrackIntel&);
    double from, to;
    // The expected values are float literals widened to double, just like the stored series.
    // Writing 0.7 in place of 0.7f would miss by more than EXPECT_DOUBLE_EQ allows.
    std::optional<double> answer;
  };
  // The setup functions are plain function pointers, so their lambdas cannot capture a local
  // variable. They can use a static one.
  static std::vector<float> series;
  series = per_beat;
  const Case cases[] = {
      {"inside one element", [](TrackIntel& t) { t.vocal.beat_prob = series; }, 10.2, 10.3, 0.7f},
      {"range over elements", [](TrackIntel& t) { t.vocal.beat_prob = series; }, 11.0, 12.5, 0.9f},
      {"empty range", [](TrackIntel& t) { t.vocal.beat_prob = series; }, 10.0, 10.0, std::nullopt},
      {"past the series", [](TrackIntel& t) { t.vocal.beat_prob = series; }, 20.0, 24.0,
       std::nullopt},
      {"flagged span left out",
       [](TrackIntel& t) {
         // Over several elements the highest value wins, as in the range case above, where 0.3 and
         // 0.9 give 0.9. Here the flagged span removes beat 12, so beat 11 is left with 0.3.
         t.vocal.beat_prob = series;
         t.vocal.spans = {{12.0, 13.0, 0.9f, 1}};
       },
       11.0, 13.0, 0.3f},
      {"per-bar series",
       [](TrackIntel& t) { t.vocal.bar_prob = {0.2f, 0.6f, 0.4f}; }, 5.0, 6.0, 0.6f},
      {"spans only",
       [](TrackIntel& t) { t.vocal.spans = {{0.0, 8.0, 0.4f, 0}, {8.0, 16.0, 0.8f, 1}}; }, 6.0,
       10.0, 0.4f},
      {"spans only, none overlapping",
       [](TrackIntel& t) { t.vocal.spans = {{0.0, 8.0, 0.4f, 0}}; }, 8.0, 10.0, 0.0},
      {"nothing at all", [](TrackIntel&) {}, 0.0, 4.0, std::nullopt},
      {"value out of range",
       [](TrackIntel& t) { t.vocal.bar_prob = {1.5f}; }, 0.0, 4.0, std::nullopt},
      {"broken span",
       [](TrackIntel& t) {
         t.vocal.beat_prob = series;
         // A span of no length makes the whole vocal record unusable, even though the beats asked
         // for, 0 to 4, do not touch it.
         t.vocal.spans = {{8.0, 8.0, 0.5f, 0}};
       },
       0.0, 4.0, std::nullopt},
      {"low confidence",
       [](TrackIntel& t) {
         t.vocal.beat_prob = series;
         // 0.69 is already too low although the series itself is intact, so the confidence is
         // tested apart from the data.
         t.vocal.vocal_confidence = 0.69;
       },
       10.0, 11.0, std::nullopt},
      {"presence absent",
       [](TrackIntel& t) {
         t.vocal.beat_prob = series;
         t.vocal.vocal_presence.reset();
       },
       10.0, 11.0, std::nullopt},
  };
  for (const Case& c : cases) {
    TrackIntel t = vocal_intel();
    c.setup(t);
    const auto p = t.probability(true, c.from, c.to);
    // This has to stop the test on a mismatch, since the comparison below reads both optionals.
    ASSERT_EQ(p.has_value(), c.answer.has_value()) << c.name;
    if (p) {
      EXPECT_DOUBLE_EQ(*p, *c.answer) << c.name;
    }
  }
}

TEST(TrackIntelTest, OverlapCaps) {
  // The usable body runs from 16 to 400. An exit is measured up to its end and an arrival back to
  // its start, in whole bars of four beats, and the result is then capped.
  TrackIntel t = TrackIntel::unknown("o", 1);
  t.usable_start = 16;
  t.usable_end = 400;
  t.max_blend_bars = 16;
  t.phrase_confidence = 0.5;
  t.phrase_lines = {{200.0, 0.9, 3, 2, 1}};
  struct Case {
    double beat;
    bool exit;
    std::optional<std::uint32_t> bars;
  };
  // At 398 only 2 beats are left, less than a bar, so the answer is 0. At 392.00000000005 the
  // remaining 7.99999999995 beats would round down to 1 bar without the tolerance. An arrival at
  // 40 has 24 beats, or 6 bars, and is cut to 4 because no confirmed line is near.
  for (const Case& c : {
           Case{200.04, true, 16},               // a confirmed line within 0.05 keeps the cap
           Case{200.06, true, 4},                // low phrase confidence caps at 4 bars
           Case{400 - 7.99999999995, true, 2},   // the 1e-9 tolerance
           Case{398.0, true, 0},
           Case{200.0, false, 16},
           Case{40.0, false, 4},                 // 24 beats after the start, capped at 4
           Case{kNaN, true, std::nullopt},
       }) {
    const auto bars =
        c.exit ? t.max_overlap_bars_from_exit(c.beat) : t.max_overlap_bars_at_arrival(c.beat);
    EXPECT_EQ(bars, c.bars) << c.beat;
  }
  // The track's own limit still applies on a confirmed line: 200 beats would leave 50 bars, but
  // the answer is 1.
  t.max_blend_bars = 1;
  EXPECT_EQ(t.max_overlap_bars_from_exit(200.0), 1u);
  // The beat asked for is still valid, so the missing answer comes from the phrase data alone.
  t.phrase_lines[0].beat = kNaN;  // no line with a finite beat
  EXPECT_FALSE(t.max_overlap_bars_from_exit(200.0));
}

TEST(TrackIntelTest, DownbeatLowEnd) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> reference, at_beat;
    double beat;
    DownbeatLow answer;
  };
  // The limit lies between 52 and 53 against a median of 70, which fits three quarters, or 52.5.
  // Taking the lower middle value, 60, would put three quarters at 45 and let 52 pass.
  const std::vector<std::uint8_t> ref{0, 0, 40, 80, 60, 50, 70, 90, 200, 200};
  // The quiet row is weak although its beat reads 200, so a reference this low fails whatever the
  // beat holds. The rows with 45 would be weak if they were judged, so unknown shows that a
  // missing beat or window is not taken for a weak one.
  for (const Case& c : {
           // window indices 2..7: 40 80 60 50 70 90, median 70 (the upper middle value)
           Case{"strong", ref, {53, 0}, 0.0, DownbeatLow::ok},
           Case{"weak against the median", ref, {52, 0}, 0.0, DownbeatLow::weak},
           Case{"quiet reference", {0, 0, 10, 20, 30, 34}, {200}, 0.0, DownbeatLow::weak},
           Case{"near a beat", ref, {53, 0}, 0.06, DownbeatLow::ok},
           Case{"off the beat", ref, {45, 0}, 0.07, DownbeatLow::unknown},
           Case{"no window", ref, {45, 0}, 8.0, DownbeatLow::unknown},
           Case{"beat not in the series", ref, {45}, 1.0, DownbeatLow::unknown},
       }) {
    TrackIntel t = TrackIntel::unknown("d", 1);
    // The features must be created first, because unknown() leaves them empty and the next lines
    // write into them.
    t.beat_features = BeatFeatures{};
    t.beat_features->low_reference = c.reference;
    t.beat_features->low_at_beat = c.at_beat;
    EXPECT_EQ(t.downbeat_low_ok(c.beat), c.answer) << c.name;
  }
}

TEST(TrackIntelTest, DropSections) {
  TrackIntel t = TrackIntel::unknown("s", 1);
  // Each rejected row fails for one reason only, so loosening a single condition lets exactly that
  // row through. Confidence passes at 0.5 and fails at 0.49, and the label is matched without
  // regard to case, as the last row has no matching kind.
  t.sections = {
      {"Drop A", 0, 64, 0.9, 0, 0},    // by label
      {"", 64, 128, 0.5, 4, 0},        // by kind
      {"dro", 128, 192, 0.9, 0, 0},    // label too short
      {"drop", 192, 256, 0.49, 4, 0},  // low confidence
      {"drop", 256, 320, 0.9, 4, 13},  // never evidence
      {"drop", kNaN, 320, 0.9, 4, 0},  // no start
      {"drop", 384, 384, 0.9, 4, 0},   // empty
      {"DROP b", 400, 464, 0.9, 2, 0},
  };
  std::vector<double> starts;
  for (const IntelSection* s : t.drops()) starts.push_back(s->start);
  EXPECT_EQ(starts, (std::vector<double>{0, 64, 400}));
}

// Ten bars over 40 beats, with one section covering bars 2 to 5 and another only half a bar long.
// Beats 0 to 8 belong to no section.
TrackStructure levels_structure() {
  TrackStructure s;
  s.intel = TrackIntel::unknown("l", 1);
  s.last_beat = 40;
  s.bar_levels = {-10, -11, -12, -13, -14, -20, -8, -6, -10, -10};
  s.structure_sections = {{"a", 8, 24, 0.9, 0, 0}, {"b", 24, 26, 0.9, 0, 0}};
  return s;
}

TEST(TrackStructureTest, ActiveLevel) {
  const TrackStructure s = levels_structure();
  struct Case {
    double beat;
    std::optional<double> level;
  };
  // The level is the median, taking the upper middle value of an even count: -20 -14 -13 -12 gives
  // -13. The ten bars sorted give -10 at the sixth place. At 23.995 the next section already
  // counts, so the answer jumps to its only bar, -8.
  for (const Case& c : {
           Case{0.0, -10},   // before every section: bars 0..9, median of ten
           Case{8.0, -13},   // bars 2..5: -20 -14 -13 -12
           Case{23.9, -13},
           Case{23.995, -8},  // within 0.01 of the next section's start
           Case{25.0, -8},   // shorter than a bar: one bar (6)
           Case{kNaN, std::nullopt},
       })
    EXPECT_EQ(s.active_level(c.beat), c.level) << c.beat;
  TrackStructure holes = s;
  // Bar 3 lies inside the section asked about. One unreadable bar withdraws the answer, since a
  // median of the rest could be misleading.
  holes.bar_levels[3] = kNaN;
  EXPECT_FALSE(holes.active_level(8.0));
  holes.bar_levels.clear();
  EXPECT_FALSE(holes.active_level(8.0));
}

TEST(TrackStructureTest, ArrivalProblems) {
  TrackStructure s;
  s.intel = TrackIntel::unknown("a", 1);
  s.last_beat = 128;
  // 32 bars of four beats fill the 128 beats. The two holes leave the median at -8, and they sit
  // at beats 16 and 32, which the cases below use.
  s.bar_levels.assign(32, -8.0);
  s.bar_levels[4] = -11.5;  // 3.5 dB under the median
  s.bar_levels[8] = -18.0;  // 10 dB under
  // The series covers beats 0 to 79. The drop mix at beat 80 is therefore one past its end and
  // comes back as unknown, not as weak.
  std::vector<float> onset(80, 8.0f);
  onset[20] = 5.0f;
  using M = TransitionMove;
  struct Case {
    const char* name;
    M move;
    double beat;
    bool features;
    std::optional<ArrivalProblem> problem;
  };
  // The number beside the kind is the depth of a hole in dB and stays 0 for the other kinds.
  const ArrivalProblem unknown{ArrivalProblem::downbeat_unknown, 0};
  // The move decides how strict the check is. A cut is refused over a 3.5 dB hole that a fade or
  // effect exit may cross, yet a fade is refused at 10 dB. The weak onset at beat 20 stops a cut
  // but not a phrase blend.
  for (const Case& c : {
           Case{"cut into a 3.5 dB hole", M::cut, 16, true, ArrivalProblem{ArrivalProblem::level_hole, 3.5}},
           Case{"fade over the same hole", M::fade, 16, true, std::nullopt},
           Case{"fx exit over the same hole", M::fx_exit, 16, true, std::nullopt},
           Case{"fade into a 10 dB hole", M::fade, 32, true, ArrivalProblem{ArrivalProblem::level_hole, 10}},
           Case{"drop swap near a beat", M::drop_swap, 63.95, true, std::nullopt},
           Case{"drop swap off the beat", M::drop_swap, 63.9, true, unknown},
           Case{"drop mix on a weak onset", M::drop_mix, 80, true, unknown},
           Case{"cut on a weak onset", M::cut, 20, true, ArrivalProblem{ArrivalProblem::weak_downbeat, 0}},
           Case{"cut without beat features", M::cut, 64, false, unknown},
           Case{"blend needs no downbeat", M::phrase_blend, 20, true, std::nullopt},
       }) {
    // A fresh copy for each case keeps the features of one row from reaching the next, which
    // matters for the row that must have none.
    TrackStructure t = s;
    if (c.features) {
      t.intel.beat_features = BeatFeatures{};
      t.intel.beat_features->onset_strength = onset;
    }
    EXPECT_EQ(t.arrival_problem(c.move, c.beat), c.problem) << c.name;
  }
}

TEST(TrackStructureTest, CloneIsADeepCopy) {
  const TrackStructure original = fixture("arrivals_track.json");
  TrackStructure copy = original.clone();
  EXPECT_EQ(copy, original);
  // One change goes through an element and one through a whole container, both nested, so storage
  // shared with the original would show in either check below.
  copy.anchors[0].label = "changed";
  copy.intel.sections.clear();
  EXPECT_EQ(original.anchors[0].label, "first phrase");
  EXPECT_FALSE(original.intel.sections.empty());
  EXPECT_EQ(original.hook_anchors().size(), 0u);
}

// A provider that knows one analysed track and reports a reason for the others.
class OneTrackProvider : public IntelProvider {
 public:
  // Takes the structure by value and moves it into shared, constant storage, so readers can hold
  // it without being able to change it.
  explicit OneTrackProvider(TrackStructure s)
      : structure_(std::make_shared<const TrackStructure>(std::move(s))) {}
  contracts::Expected<std::shared_ptr<const TrackStructure>, IntelUnavailable> structure_for(
      std::string_view track_id) const override {
    // Returns another reference to the one stored record. An unknown id is a normal result
    // carrying a reason, not an exception or a null pointer.
    if (track_id == structure_->intel.track_id) return structure_;
    if (track_id == "old") return contracts::unexpected(IntelUnavailable::out_of_date);
    return contracts::unexpected(IntelUnavailable::not_analysed);
  }

 private:
  std::shared_ptr<const TrackStructure> structure_;
};

TEST(IntelProviderTest, SlotStartsEmptyAndHandsOutSharedStructures) {
  IntelProviderSlot slot;
  EXPECT_EQ(slot.provider(), nullptr);
  // The slot takes the provider through a pointer to const, which is why structure_for() has to be
  // a const method.
  slot.install(std::make_shared<const OneTrackProvider>(fixture("club_track.json")));
  const auto provider = slot.provider();
  ASSERT_NE(provider, nullptr);
  auto a = provider->structure_for("club");
  auto b = provider->structure_for("club");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->get(), b->get());  // one shared record, not a copy per reader
  EXPECT_EQ((*a)->intel.title, "Club track");
  auto old = provider->structure_for("old");
  ASSERT_FALSE(old);
  EXPECT_EQ(to_text(old.error()), "out_of_date");
  // Installing null empties the slot again, so a caller has to check for null each time it asks
  // for the provider.
  slot.install(nullptr);
  EXPECT_EQ(slot.provider(), nullptr);
}

}  // namespace
}  // namespace kavrel::engine::transition
