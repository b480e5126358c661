/*
 * Two planning stages are tested in the order they run: an offline director sorts crate rows by
 * energy and cuts them into chapters, then a guided director turns those chapters into a track
 * order with start times and link scores. The guided cases mostly go through guide, which builds
 * the chapters itself, so a change in the chapter cuts can move their results too. Chapters name
 * tracks by id, while a finished path names them by crate index. Context settings such as jitter,
 * tempo tolerance and the avoid mask are changed on a local copy before the call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "beam_fixture.h"
#include "set_plan/director/guided_director.h"
#include "set_plan/director/offline_director.h"

namespace kavrel::engine::set_plan {
namespace director_test {

using test::beam_context;
using test::beam_row;

// A single point has to serve the whole set, so targets stay level. The default length of 1e6 s is
// far beyond what these small crates can fill at 300 s a track, so a set ends for another reason
// unless a test passes a shorter arc.
SetArc flat_arc(double length_s = 1e6, double play_s = 300.0) {
  SetArc arc;
  arc.length_s = length_s;
  ArcPoint p = test::beam_point(0.0);
  p.play_length_s = play_s;
  arc.points.push_back(p);
  return arc;
}

OfflineChapterPlan chapters_of(const CrateArrays& crate, const SetArc& arc = flat_arc()) {
  return OfflineDeterministicDirector::plan_from_arrays(crate, PlanBrief{}, arc);
}

std::vector<std::size_t> chapter_sizes(const OfflineChapterPlan& plan) {
  std::vector<std::size_t> sizes;
  for (const auto& c : plan.chapters) sizes.push_back(c.track_keys.size());
  return sizes;
}

// The index is padded to three digits so that id order equals index order. Equal energies are
// sorted by id, and without the padding "t10" would come before "t2".
std::vector<CrateRow> rows_with_energies(const std::vector<float>& energies) {
  std::vector<CrateRow> rows;
  for (std::size_t i = 0; i < energies.size(); ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "t%03zu", i);
    rows.push_back(beam_row(id, 124.0f, energies[i]));
  }
  return rows;
}

TEST(OfflineDirector, ChapterCuts) {
  auto excluded = beam_row("x");
  excluded.excluded = true;
  // The only row is excluded, so the crate counts as empty although it was built from one row.
  const auto empty = chapters_of(CrateArrays::from_rows({excluded}));
  EXPECT_TRUE(empty.chapters.empty());
  EXPECT_EQ(empty.summary, "single-arc");
  EXPECT_EQ(empty.note, "empty catalog");

  const auto one = chapters_of(CrateArrays::from_rows({beam_row("a")}));
  ASSERT_EQ(one.chapters.size(), 1u);
  EXPECT_EQ(one.chapters[0].name, "Warmup");
  // Alternatives come from tracks outside the chapter, and a lone track leaves none.
  EXPECT_TRUE(one.chapters[0].alternatives.empty());

  const auto five = chapters_of(CrateArrays::from_rows(rows_with_energies({0.1f, 0.2f, 0.3f, 0.4f, 0.5f})));
  // Five tracks over four chapters give 5 / 4 = 1 each, and the last chapter takes the remainder:
  // 1 + 1 = 2.
  EXPECT_EQ(chapter_sizes(five), (std::vector<std::size_t>{1, 1, 1, 2}));
  EXPECT_EQ(five.chapters[3].name, "Reset & Close");
  EXPECT_TRUE(five.chapters[3].reset_before);
  // Chapter 0 holds t000, so its alternatives start at t001. Chapter 2 holds t002, which is why
  // t002 is the id skipped in the list below.
  EXPECT_EQ(five.chapters[0].alternatives, (std::vector<std::string>{"t001", "t002", "t003"}));
  EXPECT_EQ(five.chapters[2].alternatives, (std::vector<std::string>{"t000", "t001", "t003"}));
  EXPECT_EQ(five.moments[2].label, "target 0.56");  // 0.5 × 0.82 + 0.5 × 0.3
  EXPECT_EQ(five.note, "deterministic-offline-plan");

  std::vector<float> many;
  for (int i = 0; i < 200; ++i) many.push_back(static_cast<float>(i) / 200.0f);
  const auto big = chapters_of(CrateArrays::from_rows(rows_with_energies(many)));
  // An even split of 200 would be 50 each, but a chapter stops at 45. Four chapters then cover 180
  // tracks, t000 to t179 in rising energy.
  EXPECT_EQ(chapter_sizes(big), (std::vector<std::size_t>{45, 45, 45, 45}));
  EXPECT_EQ(big.chapters[3].track_keys.back(), "t179");  // the 20 loudest belong to no chapter
}

TEST(OfflineDirector, EqualEnergiesSortById) {
  const auto plan = chapters_of(CrateArrays::from_rows(
      {beam_row("b0", 124, 0.5f), beam_row("abc", 124, 0.5f), beam_row("a1", 124, 0.5f), beam_row("ab", 124, 0.5f)}));
  std::vector<std::string> order;
  // The chapters are joined in sequence so that the check covers the sort order whatever the
  // chapter sizes are.
  for (const auto& c : plan.chapters) order.insert(order.end(), c.track_keys.begin(), c.track_keys.end());
  // Plain string order decides: "a1" precedes "ab" because a digit sorts before a letter, and "ab"
  // precedes "abc" because it is a prefix of it.
  EXPECT_EQ(order, (std::vector<std::string>{"a1", "ab", "abc", "b0"}));
}

TEST(OfflineDirector, TargetsAndSummary) {
  struct Case {
    float energy;
    float bpm;
    double target_energy;
    double target_bpm;
  };
  // The opening target mixes 0.38 and the track energy in equal parts: 0.19 + 0.45 = 0.64 for 0.9,
  // and 0.19 + 0.25 = 0.44 for 0.5. Energy 0 is not mixed in, which would give 0.19, but leaves
  // 0.38 as it is. Tempo targets are held to 60..200, so 45 becomes 60 and 230 becomes 200.
  for (const Case c : {Case{0.9f, 124, 0.64, 124}, Case{0.0f, 45, 0.38, 60}, Case{0.5f, 230, 0.44, 200}}) {
    const auto plan = chapters_of(CrateArrays::from_rows({beam_row("a", c.bpm, c.energy)}));
    EXPECT_NEAR(plan.chapters[0].target_energy, c.target_energy, 1e-6) << c.energy;
    EXPECT_NEAR(*plan.chapters[0].target_bpm, c.target_bpm, 1e-4) << c.bpm;
  }
  SetArc arc;
  // The NaN sits between two real values so that a peak search which lets it take over, or
  // restarts after it, can be told from one that skips it.
  for (const double e : {0.4, std::nan(""), 0.9}) {
    ArcPoint p;
    p.target_energy = e;
    arc.points.push_back(p);
  }
  PlanBrief brief;
  brief.prompt = "late";
  const auto plan = OfflineDeterministicDirector::plan_from_arrays(
      CrateArrays::from_rows(rows_with_energies({0.1f, 0.2f, 0.3f, 0.4f})), brief, arc);
  EXPECT_EQ(plan.summary, "late -> peak 0.90 (4 chapters)");
  // An arc without points has no peak, so the summary drops that part instead of printing a zero.
  EXPECT_EQ(OfflineDeterministicDirector::plan_from_arrays(CrateArrays::from_rows({beam_row("a")}), brief, SetArc{}).summary,
            "late (1 chapters)");
}

// Records which candidates reached the sketcher.
class RecordingSketcher final : public LinkSketching {
 public:
  // Holds tempo gaps as fractions (0.08 for 8 %), not tempos. It is mutable because sketch is
  // const, and being a set it counts distinct gaps, not calls.
  mutable std::set<float> seen_bpm;
  // The work is passed on to the default sketcher, so recording does not change which path is
  // found.
  LinkSketch sketch(const SketchSides& out, const SketchSides& in, const BeamPair& pair) const override {
    seen_bpm.insert(pair.tempo_gap);
    return DefaultLinkSketcher().sketch(out, in, pair);
  }
};

// The chapters are built on the default flat arc even when a test passes its own; that arc reaches
// only the guided search. The default arc and sketcher are temporaries that live until the end of
// the calling expression.
stems::AiResult<BeamPath> guide(const CrateArrays& crate, const ScoreContext& ctx, SetDirector director = {},
                                std::optional<std::int32_t> start = std::nullopt, const SetArc& arc = flat_arc(),
                                const LinkSketching& sketcher = DefaultLinkSketcher()) {
  return director.plan_guided(chapters_of(crate), start, crate, 0.0, arc, ctx, sketcher, std::nullopt);
}

TEST(GuidedDirector, Refusals) {
  const auto crate = CrateArrays::from_rows({beam_row("a")});
  const auto ctx = beam_context();
  const SetDirector d;
  const DefaultLinkSketcher sk;
  const auto none = d.plan_guided(OfflineChapterPlan{}, std::nullopt, crate, 0.0, flat_arc(), ctx, sk, std::nullopt);
  // Stops here on success, since the error is read next and exists only in a failed result.
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(),
            "gate or safety constraint rejected candidate: cannot execute plan_guided with empty chapters or empty catalog");
  // Index 5 is past the end of a one-track crate and must be refused before it is used to read a
  // row.
  EXPECT_EQ(guide(crate, ctx, {}, 5).error().text, "startTrackId is outside the crate");

  auto banned = beam_row("b");
  banned.lane = StyleLane::Techno;
  auto excluded = beam_row("x");
  excluded.excluded = true;
  const auto crate2 = CrateArrays::from_rows({beam_row("a"), banned, excluded});
  auto ctx2 = beam_context();
  // The mask bars row 1 by its lane, while row 2 is barred by its own excluded flag. Both give the
  // same message.
  ctx2.avoid_mask = lane_bit(StyleLane::Techno);
  EXPECT_EQ(guide(crate2, ctx2, {}, 1).error().text, "startTrackId is excluded by the lane policy");
  EXPECT_EQ(guide(crate2, ctx2, {}, 2).error().text, "startTrackId is excluded by the lane policy");

  auto only_banned = beam_row("b");
  only_banned.lane = StyleLane::Techno;
  // The offline plan does not see the avoid mask, so it still has a chapter for this track. The
  // refusal therefore comes from the choice of opener, not from the check for empty chapters.
  EXPECT_EQ(guide(CrateArrays::from_rows({only_banned}), ctx2).error().text, "no opener passes the lane policy");
}

TEST(GuidedDirector, SingleTrackAndTies) {
  const auto ctx = beam_context();
  const auto alone = guide(CrateArrays::from_rows({beam_row("a")}), ctx);
  ASSERT_TRUE(alone);
  EXPECT_EQ(alone->order, (std::vector<std::int32_t>{0}));
  EXPECT_TRUE(alone->link_scores.empty());
  // With no links the mean is defined as 0 instead of a division by zero.
  EXPECT_EQ(alone->mean_link_score, 0.0);

  // Without jitter, twin tracks score alike: the lower index opens and is placed first.
  auto flat = beam_context();
  flat.config.opener_jitter = 0.0;
  flat.config.jitter_base = 0.0;
  auto x = beam_row("x");
  auto twin1 = beam_row("t1");
  auto twin2 = beam_row("t2");
  x.energy = 0.2f;
  x.energy_confidence = twin1.energy_confidence = twin2.energy_confidence = 0.3f;
  const auto crate = CrateArrays::from_rows({x, twin1, twin2});
  const auto path = guide(crate, flat);
  ASSERT_TRUE(path);
  // Row 0 has the lowest index but a different energy and comes last, so the index decides only
  // between equal scores.
  EXPECT_EQ(path->order, (std::vector<std::int32_t>{1, 2, 0}));
  // Each start is the previous start plus the 300 s play length of the flat arc.
  EXPECT_EQ(path->start_s, (std::vector<double>{0, 300, 600}));
  EXPECT_EQ(path->chapter_of_track, (std::vector<std::uint32_t>{0, 1, 2}));
  ASSERT_EQ(path->link_scores.size(), 2u);
  EXPECT_NEAR(path->mean_link_score, (path->link_scores[0].score + path->link_scores[1].score) / 2.0, 1e-9);
}

TEST(GuidedDirector, TempoToleranceZeroTempoAndSongHashes) {
  RecordingSketcher sk;
  auto ctx = beam_context();
  ctx.bpm_tolerance = 4.0;
  auto zero = beam_row("zero", 0.0f);
  // The gap is measured against the slower tempo here: 124 / 114.81 - 1 = 0.08, whereas dividing
  // by 124 would give about 0.074. The 5 % row and the row without a tempo must be dropped before
  // sketching.
  const auto crate = CrateArrays::from_rows(
      {beam_row("a", 124.0f), beam_row("five", 124.0f / 1.05f), beam_row("eight", 124.0f / 1.08f), zero});
  const auto path = guide(crate, ctx, {}, 0, flat_arc(), sk);
  ASSERT_TRUE(path);
  // Only the 8 % candidate was offered to the sketcher (and then refused by the tempo gate).
  ASSERT_EQ(sk.seen_bpm.size(), 1u);
  EXPECT_NEAR(*sk.seen_bpm.begin(), 0.08f, 1e-5);
  // Running out of usable candidates is not an error: the path succeeds with the opener alone.
  EXPECT_EQ(path->order, (std::vector<std::int32_t>{0}));

  // Neither row has a song hash. Marked as unknown they may follow each other; marked as known the
  // second one is refused.
  for (const bool known : {false, true}) {
    auto a = beam_row("a");
    auto b = beam_row("b");
    a.song_hashes.clear();
    b.song_hashes.clear();
    a.identity_known = b.identity_known = known;
    const auto p = guide(CrateArrays::from_rows({a, b}), beam_context(), {}, 0);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->order.size(), known ? 1u : 2u) << known;
  }
  auto shared = beam_row("b");
  // The rows share only 777, the second entry of each list, so one common hash anywhere is enough
  // to treat them as the same song.
  shared.song_hashes = {12345, 777};
  auto first = beam_row("a");
  first.song_hashes = {999, 777};
  const auto p = guide(CrateArrays::from_rows({first, shared, beam_row("c")}), beam_context(), {}, 0);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->order, (std::vector<std::int32_t>{0, 2}));
}

TEST(GuidedDirector, ArcLengthEndsTheSet) {
  const auto crate = CrateArrays::from_rows(rows_with_energies({0.5f, 0.5f, 0.5f, 0.5f}));
  const auto path = guide(crate, beam_context(), {}, std::nullopt, flat_arc(600.0));
  ASSERT_TRUE(path);
  // The tracks start at 0 and 300 s. A third would start at 600 s, exactly the arc length, and is
  // not placed.
  EXPECT_EQ(path->order.size(), 2u);
  EXPECT_EQ(path->start_s.back(), 300.0);
}

TEST(GuidedDirector, TempoPivotSteersTheTarget) {
  std::vector<CrateRow> rows;
  for (int i = 0; i < 6; ++i) rows.push_back(beam_row("t" + std::to_string(i), 120.0f + static_cast<float>(i)));
  const auto crate = CrateArrays::from_rows(rows);
  SetDirector d;
  d.tempo_pivot_bpm = 128.0;
  d.pivot_tracks = 4;
  const auto path = guide(crate, beam_context(), d, 0);
  ASSERT_TRUE(path);
  ASSERT_GE(path->arc_points.size(), 5u);
  // The target climbs from the opener's 120 to the pivot in equal steps: (128 - 120) / 4 = 2 BPM a
  // track, so 122 after one track and 128 after four.
  EXPECT_DOUBLE_EQ(path->arc_points[1].target_bpm, 122.0);
  EXPECT_DOUBLE_EQ(path->arc_points[4].target_bpm, 128.0);
  // The pivot moves the targets only; the tempo stored for a placed track is still that track's
  // own outgoing tempo.
  for (std::size_t i = 1; i < path->order.size(); ++i)
    EXPECT_EQ(path->tempo_bpm[i], crate.bpm_out[static_cast<std::size_t>(path->order[i])]);
}

TEST(GuidedDirector, QuickCutRelaxesOnlyTheFirstLink) {
  // Both steps are about 8 % (10 / 124 and 11 / 134), so the difference between the first and
  // second link comes from the flag and not from the size of the jump.
  const auto crate = CrateArrays::from_rows({beam_row("a", 124.0f), beam_row("b", 134.0f), beam_row("c", 145.0f)});
  const auto plain = guide(crate, beam_context(), {}, 0);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->order, (std::vector<std::int32_t>{0}));  // no tempo landing on a young run
  SetDirector quick;
  quick.quick_cut_first_link = true;
  const auto cut = guide(crate, beam_context(), quick, 0);
  ASSERT_TRUE(cut);
  ASSERT_EQ(cut->order, (std::vector<std::int32_t>{0, 1}));  // the second link is gated as usual
  // The relaxed link is not free: the tempo gate it passed is kept as a penalty of -30 in its
  // score.
  EXPECT_EQ(cut->link_scores[0].gate_penalty, -30.0);
}

TEST(GuidedDirector, PlayLength) {
  auto preview = beam_row("p");
  preview.is_preview = true;
  preview.duration_s = 30.0f;
  auto long_track = beam_row("l");
  long_track.duration_s = 400.0f;
  auto no_duration = beam_row("n");
  no_duration.duration_s = 0.0f;
  const auto crate = CrateArrays::from_rows({preview, long_track, no_duration});
  ArcPoint point;
  point.play_length_s = 180.0;
  // A preview ignores the arc's 180 s and gets 45 s, even though its file lasts only 30 s.
  EXPECT_EQ(SetDirector::play_length(crate, 0, point), 45.0);
  EXPECT_EQ(SetDirector::play_length(crate, 1, point), 180.0);
  // Duration 0 means unknown, so the arc's play length is used and not a length of zero.
  EXPECT_EQ(SetDirector::play_length(crate, 2, point), 180.0);
}

}  // namespace director_test
}  // namespace kavrel::engine::set_plan
