/*
 * Checks the small queries around the situation solver: arrivals made by an In rule, whether a
 * span sounds, the description of an arrival, hook ranges, the anchors a move may land on, and
 * rounding to thousandths. Most tests take a plain track, bend the fields that the query reads,
 * and compare the answer with beats worked out by hand. Some tests go on bending the same track,
 * so the order of their steps matters. Values sit on or just beside a limit, with NaN and empty
 * lists among them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "situation_fixture.h"
#include "transition/situations/mix_situations.h"

namespace kavrel::engine::transition {
namespace situation_queries_test {

using test::anchor;
using test::plain_track;
using test::section;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(RuleArrivalTest, TargetsAndAnchorSnapping) {
  TrackStructure s = plain_track(256);
  s.phrase_starts = {32.0, 96.0};
  // The first section is a drop, so the intro rule has to search for the first intro, which ends
  // at 72, and cannot just take the first section's end at 40.
  s.structure_sections = {section(0, 40, section_drop), section(40, 72, section_intro),
                          section(72, 200, section_drop)};
  s.anchors = {anchor("intro", 8, point_intro), anchor("first drop", 72, point_drop),
               anchor("second drop", 200, point_drop)};

  // First phrase: the overlap plus the first phrase start, 48 here.
  auto r = rule_arrival(4, s, 16.0);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (Anchor{"first phrase", 48.0, 0.4, true, point_phrase}));
  s.anchors.push_back(anchor("near", 48.3, point_groove));
  r = rule_arrival(4, s, 16.0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->label, "near");  // strictly within half a beat: the anchor itself
  // Exactly half a beat from 48 is already too far, so the rule's own arrival comes back.
  s.anchors.back().beat = 48.5;
  r = rule_arrival(4, s, 16.0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->label, "first phrase");
  EXPECT_EQ(r->beat, 48.0);

  // After the intro: the end of the first intro section, snapped onto the drop anchor at 72.
  for (const std::uint8_t code : {1, 5}) {
    r = rule_arrival(code, s, 0.0);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->label, "first drop");
  }
  // Codes 2 and 6: the first drop anchor unchanged.
  EXPECT_EQ(rule_arrival(2, s, 99.0)->beat, 72.0);
  // The overlap argument plays no part for the drop codes: 99 and 0 lead to the same anchor.
  EXPECT_EQ(rule_arrival(6, s, 0.0)->label, "first drop");
  // Codes without an arrival of their own, defined or not, give an empty result and not a default
  // beat.
  for (const std::uint8_t code : {0, 3, 7, 8, 200}) EXPECT_FALSE(rule_arrival(code, s, 0.0));
  EXPECT_FALSE(rule_arrival(4, s, kNaN));

  // No intro section: none, whatever the anchors are called.
  s.structure_sections = {section(0, 64, section_drop)};
  // The anchor labelled "intro" at 8 is still there, but the rule reads sections and not labels.
  EXPECT_FALSE(rule_arrival(1, s, 0.0));
  // An empty phrase list starts at 0.
  s.phrase_starts.clear();
  s.anchors.clear();
  EXPECT_EQ(rule_arrival(4, s, 16.0)->beat, 16.0);
}

TEST(SoundsTest, SpansAgainstTheSilenceFloor) {
  TrackStructure s = plain_track(64);
  s.silence_floor_db = -40.0;
  s.bar_levels = {-10, -10, -60, -10, -10};  // bar 2 (beats 8..12) is silent
  // The end of a span is exclusive: 0 to 8 stops before the silent bar, while 4 to 12 runs into
  // it. Empty and reversed spans do not sound. A span may pass the track's bounds by about 0.01
  // beat, where the upper bound is the last beat plus one bar: 64 + 4 = 68.
  struct Case {
    double from, to;
    bool want;
  } cases[] = {
      {0, 0, false},     {4, 2, false},     {0, 8, true},     {4, 12, false},  {12, 20, true},
      {-0.02, 4, false}, {-0.005, 4, true}, {60, 68.005, true}, {60, 68.02, false},
      {64, 68, true},    // bars past the level list: nothing to test
  };
  for (const Case& c : cases) EXPECT_EQ(sounds(s, c.from, c.to), c.want) << c.from << ".." << c.to;
  // With no usable floor, absent or NaN, no bar counts as silent, so the span that failed above
  // now passes.
  s.silence_floor_db = std::nullopt;
  EXPECT_TRUE(sounds(s, 4, 12));
  s.silence_floor_db = kNaN;
  EXPECT_TRUE(sounds(s, 4, 12));
  s.silence_floor_db = -40.0;
  // The reverse case: the floor is known but the bar's level is not, and the bar counts as not
  // sounding.
  s.bar_levels[0] = kNaN;
  EXPECT_FALSE(sounds(s, 0, 4));
}

TEST(ArrivalInfoTest, DescribesTheArrival) {
  TrackStructure in = plain_track(128, -20.0);
  for (std::size_t b = 16; b < in.bar_levels.size(); ++b) in.bar_levels[b] = -8.0;  // from beat 64
  in.structure_sections = {section(0, 64, section_intro), section(64, 96, section_breakdown),
                           section(96, 128, section_drop)};
  // The third value is the line's level. Level 3 is major, level 2 still counts as a phrase line,
  // and level 1 does not.
  in.intel.phrase_lines = {{0, 0.9, 3, 2, 1}, {32, 0.9, 2, 2, 1}, {64, 0.9, 1, 2, 1}};

  const ArrivalInfo intro =
      ArrivalInfo::make(test::offered(anchor("a", 32.04, point_phrase), kNaN, "r"), in, true, -8);
  // The NaN score passed in becomes 0, so it cannot upset later comparisons.
  EXPECT_EQ(intro.score, 0.0);
  EXPECT_EQ(intro.reason, "r");
  EXPECT_EQ(intro.bars_to_level, 7u);  // bar 16 from beat 32.04: 7.99 bars, truncated
  EXPECT_EQ(intro.section_kind, section_intro);
  EXPECT_FALSE(intro.on_major_phrase);  // the line at 32 is level 2
  EXPECT_TRUE(intro.on_phrase);
  EXPECT_FALSE(intro.strong);
  EXPECT_FALSE(intro.clean_entry);

  const ArrivalInfo drop =
      ArrivalInfo::make(test::offered(anchor("d", 63.99, point_drop), 3.0), in, true, -8);
  // The first loud bar starts at 64, only 0.01 beat after the arrival, which truncates to 0 bars.
  EXPECT_EQ(drop.bars_to_level, 0u);
  EXPECT_EQ(drop.section_kind, section_breakdown);  // 64 starts within 0.02 beat of 63.99
  EXPECT_FALSE(drop.on_phrase);  // level-1 line only
  EXPECT_TRUE(drop.strong);
  EXPECT_TRUE(drop.clean_entry);

  // Nothing reaches the level: the distance to the last beat, at most 64 bars.
  const ArrivalInfo quiet =
      ArrivalInfo::make(test::offered(anchor("q", 8, point_drop)), in, true, 10.0);
  // No bar reaches 10 dB, so the count runs to the last beat: (128 - 8) / 4 = 30.
  EXPECT_EQ(quiet.bars_to_level, 30u);
  TrackStructure long_track = plain_track(1024, -20.0);
  // Here the distance would be (1024 - 8) / 4 = 254 bars, which the cap cuts to 64.
  EXPECT_EQ(ArrivalInfo::make(test::offered(anchor("q", 8, point_drop)), long_track, true, 0)
                .bars_to_level,
            64u);
  // Unknown reference, negative beats and a missing level list give 0.
  EXPECT_EQ(ArrivalInfo::make(test::offered(anchor("q", 8, point_drop)), in, false, 10).bars_to_level,
            0u);
  EXPECT_EQ(ArrivalInfo::make(test::offered(anchor("q", -4, point_drop)), in, true, 10).bars_to_level,
            0u);
  // Before every section: 255.
  TrackStructure late = in;
  late.structure_sections = {section(16, 64, section_drop)};
  EXPECT_EQ(ArrivalInfo::make(test::offered(anchor("e", 8, point_drop)), late, true, 0).section_kind,
            255);
}

// The phrase kind was no clean entry in the test above, so label and excerpt flag alone decide
// here. The label must match exactly, in case and spacing, and the flag must be set.
TEST(ArrivalInfoTest, ExcerptStartIsACleanEntryOnlyOnExcerpts) {
  TrackStructure in = plain_track(128);
  struct Case {
    const char* label;
    std::uint32_t excerpt;
    bool clean;
  } cases[] = {{"excerpt start", 1, true}, {"excerpt start", 0, false},
               {"Excerpt start", 1, false}, {"excerpt  start", 1, false}};
  for (const Case& c : cases) {
    in.intel.excerpt = c.excerpt;
    const ArrivalInfo info =
        ArrivalInfo::make(test::offered(anchor(c.label, 0, point_phrase)), in, false, 0);
    EXPECT_EQ(info.clean_entry, c.clean) << c.label << " " << c.excerpt;
    EXPECT_FALSE(info.strong);
  }
}

TEST(HookRangesTest, SpansThenSections) {
  TrackStructure s = plain_track(256);
  s.intel.hooks = {{100, 4}, {50, 0}, {kNaN, 2}, {10, 2}};
  s.structure_sections = {section(0, 32, section_hook), section(40, 40, section_hook),
                          section(64, 96, section_drop), section(128, 160, section_hook)};
  // Hooks are a start beat and a length in bars: 100 + 4 * 4 = 116 and 10 + 2 * 4 = 18. Those with
  // zero bars or a NaN start are dropped, as is the empty section at 40. Hooks come first, then
  // hook sections, each in input order; nothing is sorted, and 10 to 18 is not merged into 0 to
  // 32.
  const std::vector<std::pair<double, double>> want{{100, 116}, {10, 18}, {0, 32}, {128, 160}};
  EXPECT_EQ(hook_ranges(s), want);
}

TEST(AnchorArrivalsTest, KindsPerMove) {
  TrackStructure s = plain_track(256);
  s.anchors = {anchor("i", 0, point_intro), anchor("d", 32, point_drop),
               anchor("g", 64, point_groove), anchor("h", 96, point_hook),
               anchor("p", 128, point_phrase)};
  // Joins the one-letter labels, so a single string checks both which anchors are kept and their
  // order.
  auto labels = [&](TransitionMove m) {
    std::string out;
    for (const Anchor& a : anchor_arrivals_for(s, m)) out += a.label;
    return out;
  };
  EXPECT_EQ(labels(TransitionMove::cut), "dgh");
  EXPECT_EQ(labels(TransitionMove::fx_exit), "dgh");
  EXPECT_EQ(labels(TransitionMove::drop_swap), "d");
  EXPECT_EQ(labels(TransitionMove::drop_mix), "idghp");
  EXPECT_EQ(labels(TransitionMove::fade), "idghp");
}

TEST(ToMilliTest, RoundsAndSaturates) {
  // 0.0625 is exact in binary, so this is a true tie and not a rounding accident.
  EXPECT_EQ(to_milli(0.0625), 63);  // 62.5 thousandths, half away from zero
  EXPECT_EQ(to_milli(-0.0625), -63);
  EXPECT_EQ(to_milli(kNaN), 0);
  // Casting a double beyond the integer's range is undefined in C++, so huge values have to be
  // clamped to the limits instead.
  EXPECT_EQ(to_milli(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(to_milli(-1e300), std::numeric_limits<std::int64_t>::min());
}

}  // namespace situation_queries_test
}  // namespace kavrel::engine::transition
