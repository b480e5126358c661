#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "situation_fixture.h"
#include "transition/situations/anchors.h"

namespace kavrel::engine::transition {
namespace anchor_candidates_test {

using test::anchor;
using test::plain_track;
using test::section;
namespace ms = mix_situations;
using M = TransitionMove;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Situation situation(double exit, double arrival, double overlap, std::uint8_t arrival_kind,
                    std::uint8_t exit_kind = point_outro) {
  Situation s;
  s.exit = anchor("exit", exit, exit_phrase, false);
  s.exit_point = CuePoint{"exit point", exit, 1, exit_kind};
  s.arrival = anchor("arrival", arrival, arrival_kind);
  s.overlap = overlap;
  s.arrival_score = 4.0;
  s.score = 0.5;
  return s;
}

std::vector<double> shifts(const std::vector<AnchorCandidate>& list) {
  std::vector<double> out;
  for (const AnchorCandidate& c : list) out.push_back(c.shift);
  return out;
}

TEST(CandidatesTest, OverlapMovesUseTheOverlapAndItsHalf) {
  const TrackStructure out = plain_track(256), in = plain_track(256);
  struct Case {
    double overlap;
    std::vector<double> want;
  } cases[] = {{64, {64, 32}}, {40, {40, 20}}, {24, {24}}, {36, {36}}, {0, {}}};
  for (const Case& c : cases) {
    const auto list = ms::candidates(M::fade, situation(192, 96, c.overlap, point_phrase), out, in, 2, 16);
    EXPECT_EQ(shifts(list), c.want) << c.overlap;
    for (const AnchorCandidate& a : list) {
      EXPECT_EQ(a.score, 4.5);
      EXPECT_EQ(a.out_start, 192 - a.shift);
      EXPECT_EQ(a.in_start, 96 - a.shift);
      EXPECT_EQ(a.exit_label, "exit point");
      EXPECT_EQ(a.exit_flag, 1);
      EXPECT_EQ(a.exit_kind, point_outro);
      EXPECT_FALSE(a.loop_used);
    }
  }
  // An arrival that is not phrase-aligned, a limit of 0, or an arrival problem for the move:
  // nothing.
  Situation s = situation(192, 96, 64, point_phrase);
  s.arrival.phrase_aligned = false;
  EXPECT_TRUE(ms::candidates(M::fade, s, out, in, 2, 16).empty());
  EXPECT_TRUE(ms::candidates(M::fade, situation(192, 96, 64, point_phrase), out, in, 0, 16).empty());
  TrackStructure holed = in;
  holed.bar_levels[24] = -40;
  EXPECT_TRUE(ms::candidates(M::fade, situation(192, 96, 64, point_phrase), out, holed, 2, 16).empty());
  // The incoming track cannot start more than 16 beats before its first beat.
  EXPECT_EQ(shifts(ms::candidates(M::fade, situation(192, 40, 64, point_phrase), out, in, 2, 16)),
            (std::vector<double>{32}));
}

TEST(CandidatesTest, LoopNeededNearTheOutgoingEnd) {
  TrackStructure out = plain_track(196);  // the exit at 192 leaves 4 beats, the tail wants 16
  const TrackStructure in = plain_track(256);
  const Situation s = situation(192, 96, 32, point_phrase);
  EXPECT_TRUE(ms::candidates(M::fade, s, out, in, 2, 16).empty());  // no loop points at all
  out.loop_points = {120, 150};
  auto list = ms::candidates(M::fade, s, out, in, 2, 16);
  ASSERT_EQ(shifts(list), (std::vector<double>{32, 16}));
  for (const AnchorCandidate& c : list) {
    EXPECT_TRUE(c.loop_used);
    EXPECT_EQ(c.loop_start_milli, 150000);
    EXPECT_EQ(c.loop_bars, 8u);
    EXPECT_EQ(c.score, 2.5);
  }
  out.loop_points = {120, 140};  // 140 is within 32 beats of the 32-beat blend only
  EXPECT_EQ(shifts(ms::candidates(M::fade, s, out, in, 2, 16)), (std::vector<double>{32}));
  // An inherited loop costs nothing; enough tail needs none.
  Situation looped = s;
  looped.loop_used = true;
  looped.loop_start_milli = 176000;
  looped.loop_bars = 4;
  list = ms::candidates(M::fade, looped, out, in, 2, 16);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].loop_start_milli, 176000);
  EXPECT_EQ(list[0].score, 4.5);
  EXPECT_EQ(ms::candidates(M::fade, s, out, in, 2, 4).size(), 2u);
}

TEST(CandidatesTest, CutStyleMovesAndAlternatives) {
  const TrackStructure out = plain_track(256);
  TrackStructure in = plain_track(256);
  in.anchors = {anchor("early drop", 32, point_drop), anchor("own", 64, point_drop),
                anchor("echo", 64.25, point_groove), anchor("phrase", 80, point_phrase),
                anchor("late groove", 128, point_groove)};
  const Situation s = situation(192, 64, 0, point_drop);
  auto labels = [](const std::vector<AnchorCandidate>& l) {
    std::string out;
    for (const AnchorCandidate& c : l) out += c.anchor.label + ";";
    return out;
  };
  const auto cut = ms::candidates(M::cut, s, out, in, 5, 16);
  EXPECT_EQ(labels(cut), "arrival;early drop;late groove;");  // within 0.5 of its own: left out
  EXPECT_EQ(cut[1].score, 4.5 - 2.0);
  EXPECT_EQ(cut[2].score, 4.5 - 4.0);
  EXPECT_EQ(labels(ms::candidates(M::cut, s, out, in, 2, 16)), "arrival;early drop;");

  // Picked by the rules: its own arrival only.
  Situation ruled = s;
  ruled.rule_pick = true;
  EXPECT_EQ(labels(ms::candidates(M::fx_exit, ruled, out, in, 5, 16)), "arrival;");

  // drop_swap needs a build-end exit and takes drops only.
  EXPECT_TRUE(ms::candidates(M::drop_swap, situation(192, 64, 0, point_drop, point_part_end), out, in, 5, 16)
                  .empty());
  EXPECT_EQ(labels(ms::candidates(M::drop_swap, situation(192, 64, 0, point_drop, point_build_end), out,
                                  in, 5, 16)),
            "arrival;early drop;");

  // A level hole under the own arrival: only the alternatives, the near one included.
  TrackStructure holed = in;
  holed.bar_levels[16] = -20;
  holed.anchors[2].beat = 63.2;
  EXPECT_EQ(labels(ms::candidates(M::fx_exit, situation(192, 63.6, 0, point_drop), out, holed, 5, 16)),
            "echo;early drop;late groove;");
}

TEST(AnchorCandidatesTest, ExitsArrivalsAndTries) {
  TrackStructure out = plain_track(256);
  out.cue_points = {CuePoint{"outro", 192, 0, point_outro}, CuePoint{"build end", 160, 0, point_build_end},
                    CuePoint{"part end", 224, 0, point_part_end}, CuePoint{"early", 4, 0, point_phrase}};
  out.earliest_exit = 32;
  TrackStructure in = plain_track(256);
  in.anchors = {anchor("drop", 64, point_drop, true, 1.0), anchor("off-grid groove", 96, point_groove, false, 0.5)};

  // Cut: the single try 0, build end and part end skipped, scored by strength, distance to the
  // preferred exit and the outro bonus.
  auto list = ms::anchor_candidates(M::cut, out, in, {32}, 0, 192, 16, false, std::nullopt, 5);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].exit_label, "outro");
  EXPECT_EQ(list[0].anchor.label, "drop");
  EXPECT_EQ(list[0].shift, 0.0);
  EXPECT_EQ(list[0].score, 4.0 + 3.0);
  EXPECT_EQ(list[1].anchor.label, "off-grid groove");
  EXPECT_EQ(list[1].score, 2.0 + 3.0);

  // drop_swap: only the build end, +3.
  list = ms::anchor_candidates(M::drop_swap, out, in, {}, 0, 192, 16, false, std::nullopt, 5);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].exit_label, "build end");
  EXPECT_EQ(list[0].score, 4.0 - 2.0 + 3.0);

  // Overlap moves: phrase-aligned arrivals only, every try in order, every cue at or after the
  // earliest exit.
  list = ms::anchor_candidates(M::fade, out, in, {32, 16, -4, kNaN}, 0, 192, 16, false, std::nullopt, 10);
  std::vector<std::pair<std::string, double>> got;
  for (const AnchorCandidate& c : list) got.emplace_back(c.exit_label, c.shift);
  const std::vector<std::pair<std::string, double>> want{
      {"outro", 32}, {"outro", 16}, {"build end", 32}, {"build end", 16}, {"part end", 32}, {"part end", 16}};
  EXPECT_EQ(got, want);
  EXPECT_EQ(list[0].score, 4.0 + 3.0);
  EXPECT_EQ(list[2].score, 4.0 - 2.0 + 2.0);
  EXPECT_EQ(list[4].score, 4.0 - 2.0 + 1.5);
  EXPECT_EQ(list[0].out_start, 160.0);
  EXPECT_EQ(list[0].in_start, 32.0);

  // The earliest blend start and the incoming start bound the tries.
  list = ms::anchor_candidates(M::fade, out, in, {32, 16}, 170, 192, 16, false, std::nullopt, 10);
  ASSERT_EQ(list.size(), 3u);  // 192-16, 224-32, 224-16
}

TEST(AnchorCandidatesTest, StrictAndRelaxedExits) {
  TrackStructure out = plain_track(256);
  out.cue_points = {CuePoint{"outro", 192, 0, point_outro}, CuePoint{"late", 260, 0, point_outro}};
  out.vocal_ranges = {{180, 200}};
  out.protected_ranges = {{150, 170}};
  TrackStructure in = plain_track(256);
  in.anchors = {anchor("drop", 64, point_drop)};

  // Inside a vocal: no fade exit there in strict mode; the cut ignores vocals.
  EXPECT_TRUE(ms::anchor_candidates(M::fade, out, in, {16}, 0, 192, 16, false, std::nullopt, 5).empty());
  EXPECT_EQ(ms::anchor_candidates(M::cut, out, in, {}, 0, 192, 16, false, std::nullopt, 5).size(), 1u);
  // A 32-beat blend would cross the protected range.
  out.vocal_ranges.clear();
  EXPECT_EQ(shifts(ms::anchor_candidates(M::fade, out, in, {32, 16}, 0, 192, 16, false, std::nullopt, 5)),
            (std::vector<double>{16}));
  // Relaxed with a given list: protected and vocal tests are off, the beat must still be finite
  // and inside the track.
  out.vocal_ranges = {{180, 200}};
  const std::vector<CuePoint> given{CuePoint{"bar", 192, 0, 13}, CuePoint{"nan", kNaN, 0, 13},
                                    CuePoint{"past", 300, 0, 13}};
  const auto relaxed = ms::anchor_candidates(M::fade, out, in, {32, 16}, 0, 192, 4, true, given, 3);
  EXPECT_EQ(shifts(relaxed), (std::vector<double>{32, 16}));
  EXPECT_EQ(relaxed[0].exit_label, "bar");

  // Beat ranges of the outgoing track block the window before the exit in strict mode.
  out.vocal_ranges.clear();
  out.protected_ranges.clear();
  out.intel.beat_features->beat_ranges = {{186, 187}};
  EXPECT_TRUE(ms::anchor_candidates(M::cut, out, in, {}, 0, 192, 16, false, std::nullopt, 5).empty());
  EXPECT_EQ(ms::anchor_candidates(M::cut, out, in, {}, 0, 192, 16, true, std::nullopt, 5).size(), 1u);
}

TEST(AnchorCandidatesTest, TailLoopLevelDipAndDrop) {
  TrackStructure out = plain_track(256);
  out.cue_points = {CuePoint{"x", 192, 0, point_phrase}};
  TrackStructure in = plain_track(256);
  in.anchors = {anchor("drop", 64, point_drop)};

  struct Case {
    double tail;
    bool empty;
  } tails[] = {{-1, true}, {kNaN, true}, {0, false}, {64, false}, {65, true}};
  for (const Case& c : tails)
    EXPECT_EQ(ms::anchor_candidates(M::fade, out, in, {16}, 0, 192, c.tail, false, std::nullopt, 5).empty(),
              c.empty)
        << c.tail;
  EXPECT_TRUE(ms::anchor_candidates(M::fade, out, in, {16}, kNaN, 192, 0, false, std::nullopt, 5).empty());
  EXPECT_TRUE(ms::anchor_candidates(M::fade, out, in, {16}, 0, kNaN, 0, false, std::nullopt, 5).empty());

  // A tail past the end needs a loop point within 32 beats of the blend start: -2.
  out.loop_points = {150};
  auto list = ms::anchor_candidates(M::fade, out, in, {16}, 0, 192, 65, false, std::nullopt, 5);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0].loop_used);
  EXPECT_EQ(list[0].loop_start_milli, 150000);
  EXPECT_EQ(list[0].score, 4.0 - 2.0);

  // The mix dips under the outgoing level before the blend: 0.8 per dB beyond 1.5.
  TrackStructure dipped = out;
  dipped.bar_levels[46] = -20;  // the outgoing bar in the middle of the blend
  list = ms::anchor_candidates(M::fade, dipped, in, {16}, 0, 192, 0, false, std::nullopt, 5);
  ASSERT_EQ(list.size(), 1u);
  const double mix = 10 * std::log10(std::pow(10, -2.0) + std::pow(10, -1.4));
  EXPECT_NEAR(list[0].score, 4.0 - 0.8 * (-8 - mix - 1.5), 1e-12);
  EXPECT_LT(list[0].score, 3.0);
  // A blend that starts inside an outgoing drop: -10.
  out.structure_sections = {section(128, 184, section_drop)};
  list = ms::anchor_candidates(M::fade, out, in, {16}, 0, 192, 0, false, std::nullopt, 5);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].score, 4.0 - 10.0);
}

AnchorCandidate at(double out_start, double exit_beat) {
  AnchorCandidate c;
  c.out_start = out_start;
  c.exit_beat = exit_beat;
  return c;
}

TEST(PlannerFiltersTest, PlayheadMargin) {
  const double p = 100.25;
  struct Case {
    M move;
    double out_start;
    bool kept;
  } cases[] = {{M::cut, p + 18, true},       {M::cut, p + 17.99, false},   {M::drop_swap, p + 18, true},
               {M::double_drop, p + 17.99, false}, {M::fx_exit, p + 18, true},
               {M::fade, p + 10, true},      {M::fade, p + 9.99, false},   {M::drop_mix, p + 10, true},
               {M::fade, kNaN, false}};
  for (const Case& c : cases) {
    std::vector<AnchorCandidate> list{at(c.out_start, c.out_start + 16)};
    ms::keep_playhead_margin(list, c.move, p);
    EXPECT_EQ(list.size(), c.kept ? 1u : 0u) << c.move.name() << " " << c.out_start - p;
  }
  std::vector<AnchorCandidate> list{at(120, 0), at(100, 1), at(130, 2)};
  ms::keep_playhead_margin(list, M::fade, p);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].exit_beat, 0.0);
  EXPECT_EQ(list[1].exit_beat, 2.0);
}

TEST(PlannerFiltersTest, ProtectedRanges) {
  TrackStructure out = plain_track(256);
  out.protected_ranges = {{100, 120}};
  struct Case {
    M move;
    double out_start, exit;
    bool kept;
  } cases[] = {
      {M::cut, 110, 110, false},     {M::cut, 119.995, 119.995, true}, {M::drop_mix, 90, 100.005, true},
      {M::fx_exit, 80, 119.98, false}, {M::fade, 80, 110, false},       {M::fade, 120, 136, true},
      {M::fade, 119.98, 136, false}, {M::double_drop, 110, 110, true},
  };
  for (const Case& c : cases) {
    std::vector<AnchorCandidate> list{at(c.out_start, c.exit)};
    ms::drop_protected(list, c.move, out);
    EXPECT_EQ(list.size(), c.kept ? 1u : 0u) << c.move.name() << " " << c.exit;
  }
  out.protected_ranges.clear();
  std::vector<AnchorCandidate> list{at(110, 110)};
  ms::drop_protected(list, M::cut, out);
  EXPECT_EQ(list.size(), 1u);
}

TEST(PlannerFiltersTest, StickyExits) {
  std::vector<Situation> s(4);
  s[0].exit_point.beat = 128;
  s[1].exit_point.beat = 192.5;
  s[2].exit_point.beat = 192.51;
  s[3].exit_point.beat = 191.7;
  s[3].exit.beat = 300;  // the named point counts, not the exit anchor
  EXPECT_EQ(ms::sticky_exits(s, 192), (std::vector<std::size_t>{1, 3}));
  EXPECT_TRUE(ms::sticky_exits(s, kNaN).empty());
}

}  // namespace anchor_candidates_test
}  // namespace kavrel::engine::transition
