/*
 * Tests how a plan request becomes an arc of target points sampled over the set's length. The
 * tests start with arc lookup, go on to the curve and tempo functions in the brief namespace, and
 * end with brief_from_request, which draws on those curves. Curve functions take seconds or a 0 to
 * 1 fraction, and most expected values are written out as constants or as the formula itself, so
 * changing a curve constant means changing the test too. In the request tests M is the median
 * tempo of the crate, and a signature curve replaces the generic targets when the whole request
 * fits it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "fixture.h"
#include "set_plan/brief.h"

namespace kavrel::engine::set_plan {
namespace {

using contracts::Mood;
using contracts::Occasion;
using contracts::PhaseKind;
using contracts::PlanStyle;

TEST(SetArc, Lookup) {
  // An arc with no points still answers every lookup: it returns fixed fallback targets at the
  // asked position and takes the tempo from default_bpm.
  SetArc empty;
  empty.default_bpm = 123.0;
  ArcPoint d = empty.at(42.0);
  EXPECT_EQ(d.position_s, 42.0);
  EXPECT_EQ(d.target_energy, 0.65);
  EXPECT_EQ(d.target_bpm, 123.0);
  EXPECT_EQ(d.play_length_s, 180.0);
  EXPECT_EQ(d.vocal_target, 0.45);
  EXPECT_EQ(d.change_weight, 0.0);
  EXPECT_EQ(d.moment, 5);
  EXPECT_FALSE(d.hook_gaps);

  // Energy is position / 1000, so the value returned shows which point was picked. The middle
  // point stores tempo 0, which means unset and must come back as the default 126.
  SetArc arc;
  arc.default_bpm = 126.0;
  for (double pos : {100.0, 200.0, 300.0}) {
    ArcPoint p;
    p.position_s = pos;
    p.target_energy = pos / 1000.0;
    p.target_bpm = pos == 200.0 ? 0.0 : 120.0;
    p.hook_gaps = std::make_pair(2u, 3u);
    arc.points.push_back(p);
  }
  struct Case {
    double t;
    double energy;
    double bpm;
  };
  // Lookup steps and does not interpolate: the last point at or before t wins, so 299.9 still
  // gives the point at 200 and its energy 0.2. Times before the first point and NaN both take the
  // first point, and times past the end take the last.
  const Case cases[] = {
      {50.0, 0.1, 120.0},  {100.0, 0.1, 120.0}, {150.0, 0.1, 120.0}, {200.0, 0.2, 126.0},
      {299.9, 0.2, 126.0}, {1e9, 0.3, 120.0},   {NAN, 0.1, 120.0},
  };
  for (const Case& c : cases) {
    const ArcPoint p = arc.at(c.t);
    EXPECT_EQ(p.target_energy, c.energy) << c.t;
    EXPECT_EQ(p.target_bpm, c.bpm) << c.t;
    // The result carries the asked time and not the stored point's position. NaN equals nothing,
    // itself included, so that row has to skip the check.
    if (!std::isnan(c.t)) {
      EXPECT_EQ(p.position_s, c.t);
    }
    EXPECT_TRUE(p.hook_gaps);
  }
}

TEST(BriefCurves, Shapes) {
  struct Case {
    BriefShape shape;
    double x;
    double energy;
    int moment;
    double tempo;  // for M = 124
    double change_weight;
  };
  // The arch carries a ripple: sin(5.8π) is about -0.588, which takes 0.047 off the 0.9 plateau
  // and leaves about 0.853.
  const double arch_peak = 0.9 + 0.08 * std::sin(10.0 * std::numbers::pi * 0.58);
  // The tempos are offsets from M = 124. Arch starts 1.5 below it and adds up to 4 in a half sine,
  // the Rollercoaster dip sits 6.5 below, and Upward ends 5 above. The change weight depends on
  // the shape alone, not on x.
  const Case cases[] = {
      {BriefShape::Arch, 0.0, 0.4, 2, 122.5, 0.44},
      {BriefShape::Arch, 0.58, arch_peak, 9, 124 + 4 * std::sin(std::numbers::pi * 0.58) - 1.5, 0.44},
      {BriefShape::Arch, -3.0, 0.4, 2, 122.5, 0.44},  // clamped to 0
      {BriefShape::Rollercoaster, 0.3, 0.42, 15, 117.5, 0.72},
      {BriefShape::Stepped, 0.26, 0.56, 15, 123.5, 0.36},
      {BriefShape::Stepped, 0.4, 0.63, 5, 123.5, 0.36},
      {BriefShape::Stepped, 1.0, 0.84, 15, 127.5, 0.36},
      {BriefShape::Flat, 0.0, 0.66, 5, 124.0, 0.12},
      {BriefShape::Upward, 1.0, 0.96, 9, 129.0, 0.18},
      {BriefShape::Waves, 0.0, 0.44, 15, 121.5, 0.48},
  };
  for (const Case& c : cases) {
    const auto p = brief::shape_curve_at(c.shape, c.x, 124.0);
    EXPECT_NEAR(p.energy, c.energy, 1e-12) << int(c.shape) << " x=" << c.x;
    EXPECT_EQ(p.moment, c.moment) << int(c.shape) << " x=" << c.x;
    EXPECT_NEAR(p.tempo, c.tempo, 1e-12) << int(c.shape) << " x=" << c.x;
    EXPECT_EQ(p.change_weight, c.change_weight);
  }
  EXPECT_NEAR(arch_peak, 0.853, 0.001);
  // The dip tempo never goes below 75 BPM.
  EXPECT_EQ(brief::shape_curve_at(BriefShape::Rollercoaster, 0.3, 70.0).tempo, 75.0);
}

TEST(BriefCurves, ClubNight) {
  // 4500 s is minute 75, where the second stage begins. Energy still has the first stage's closing
  // level of 0.48 there, while the moment switches to the new stage at once.
  const auto at_boundary = brief::club_energy(4500.0);
  EXPECT_NEAR(at_boundary.energy, 0.48, 1e-6);
  EXPECT_EQ(at_boundary.moment, 3);
  // At minute 77, 120 s after the boundary, the blend is over and the result equals the raw curve
  // of stage 1: 0.55 + 0.07 × 2 / 75, about 0.5519.
  const double pure = 0.55 + 0.07 * (77.0 - 75.0) / 75.0;
  EXPECT_DOUBLE_EQ(brief::club_energy(4620.0).energy, pure);
  EXPECT_DOUBLE_EQ(brief::club_energy(4620.0).energy, brief::club_raw(1, 4620.0).energy);
  // Halfway through the blend the energy must lie strictly between the old level and the raw curve
  // of the new stage.
  const double mid = brief::club_energy(4560.0).energy;
  EXPECT_GT(mid, 0.48);
  EXPECT_LT(mid, brief::club_raw(1, 4560.0).energy);

  const auto dip = brief::club_energy(15100.0);
  EXPECT_DOUBLE_EQ(dip.energy, 0.78 + 0.078 * std::sin(-std::numbers::pi / 3.0));
  EXPECT_NEAR(dip.energy, 0.712, 0.001);
  EXPECT_EQ(dip.moment, 15);
  // Times outside the night are accepted: a negative time gets the opening moment, and 21600 s,
  // the exact end of six hours, still belongs to the closing stage.
  EXPECT_EQ(brief::club_energy(-5.0).moment, 2);
  EXPECT_NEAR(brief::club_energy(21600.0).energy, 0.52, 1e-12);
  EXPECT_EQ(brief::club_energy(21600.0).moment, 17);
}

// Each window starts where the one before it ends. The first two values are start and end in
// seconds, the third is the energy level and the last is the moment code.
std::vector<brief::Window> four_windows() {
  return {{0, 1000, 0.4, 0, 6}, {1000, 2000, 0.6, 0, 4}, {2000, 3000, 0.76, 1, 11}, {3000, 4000, 0.48, -1.5, 6}};
}

TEST(BriefCurves, Windows) {
  const auto w = four_windows();
  // Date night: a straight ramp between the levels across each window, no blend.
  const auto date = brief::window_energy(w, false, 1500.0);
  // 1500 is halfway through the second window, so the ramp from 0.4 to 0.6 gives 0.5. The first
  // window has no earlier level to ramp from and stays at 0.4, and a time past the end holds the
  // last level.
  EXPECT_DOUBLE_EQ(date.energy, 0.5);
  EXPECT_EQ(date.moment, 4);
  EXPECT_DOUBLE_EQ(brief::window_energy(w, false, 10.0).energy, 0.4);
  EXPECT_DOUBLE_EQ(brief::window_energy(w, false, 5000.0).energy, 0.48);
  // House party: blends from the previous window's level over 120 s.
  EXPECT_DOUBLE_EQ(brief::window_energy(w, true, 1000.0).energy, 0.64);
  // The blend from 0.64 is complete 120 s into the window. House party levels are its own: the
  // windows passed in say 0.4 and 0.6, yet the results are 0.64 and 0.80.
  EXPECT_DOUBLE_EQ(brief::window_energy(w, true, 1120.0).energy, 0.80);
  // 450 s into the third window is a quarter of the 1800 s wave, where the sine is 1, so the
  // energy is 0.94.
  EXPECT_DOUBLE_EQ(brief::window_energy(w, true, 2450.0).energy,
                   0.90 + 0.04 * std::sin(2.0 * std::numbers::pi * 450.0 / 1800.0));

  // Generic: a peak-time first window starts at its own energy; others ramp over 35 %.
  const std::vector<brief::Window> peak{{0, 1000, 0.92, 3, 9}};
  EXPECT_DOUBLE_EQ(brief::generic(peak, 0.0).energy, 0.92);
  const std::vector<brief::Window> warm{{0, 1000, 0.38, -1.5, 2}, {1000, 2000, 0.6, 0, 3}};
  // A first window that is not at peak level starts 0.10 under its own energy and reaches it after
  // 350 s, 35 % of 1000. In the second window 175 s is half of that ramp, so 0.38 to 0.6 gives
  // 0.49.
  EXPECT_NEAR(brief::generic(warm, 0.0).energy, 0.28, 1e-12);
  EXPECT_NEAR(brief::generic(warm, 350.0).energy, 0.38, 1e-12);
  EXPECT_NEAR(brief::generic(warm, 1175.0).energy, 0.49, 1e-12);
  EXPECT_EQ(brief::generic(warm, 1175.0).moment, 3);

  for (double x : {0.0, 0.5, 1.0}) {
    const auto s = brief::style_curve(PlanStyle::Smooth, x);
    EXPECT_DOUBLE_EQ(s.energy, 0.38 + 0.22 * x);
    EXPECT_EQ(s.moment, 5);
  }
  EXPECT_DOUBLE_EQ(brief::style_curve(PlanStyle::Club, 0.8).energy, 0.9);
  EXPECT_EQ(brief::style_curve(PlanStyle::Club, 0.7).moment, 9);
}

TEST(BriefCurves, CustomKeysRampFromTheTempoInForce) {
  // Only the window times matter here. The tempos come from the second argument, one for each
  // window.
  const std::vector<brief::Window> w{{0, 1000, 0, 0, 0}, {1000, 1100, 0, 0, 0}, {1100, 4000, 0, 0, 0}};
  const auto keys = brief::custom_keys(w, {120.0, 130.0, 120.0});
  // Window 1: 10 BPM takes 400 s but the next window starts after 100 s: the ramp stops at 122.5.
  // Window 2 starts from 122.5 and ramps 2.5 BPM over the floor of 240 s.
  const brief::TempoKeys expected{{0, 120}, {1000, 120}, {1100, 122.5}, {1340, 120}};
  // The key at 1000 repeats 120 to hold the tempo through the first window. Without it,
  // interpolation would start ramping at 0. The key at 1100 ends one ramp and begins the next, so
  // it appears once.
  ASSERT_EQ(keys.size(), 4u) << keys.size();
  EXPECT_EQ(keys, expected);
  // Halfway between the keys at 1000 and 1100 gives 121.25. Outside the keys the nearest end value
  // holds.
  EXPECT_DOUBLE_EQ(brief::tempo_at(keys, 1050.0), 121.25);
  EXPECT_DOUBLE_EQ(brief::tempo_at(keys, 5000.0), 120.0);
  EXPECT_DOUBLE_EQ(brief::tempo_at(keys, -1.0), 120.0);
}

// The phases must match a preset in kind, share, energy and lift for its signature curve to apply,
// so edits here can silently move tests onto the generic path.
contracts::SetPlanRequest preset_request(Occasion occasion) {
  auto r = test::request(240.0f);
  r.occasion = occasion;
  using K = PhaseKind;
  if (occasion == Occasion::HouseParty)
    r.phases = {test::phase(K::FloorInvite, 1.0f, 0.64f, 0.0f), test::phase(K::FloorBopping, 1.2f, 0.80f),
                test::phase(K::HousePartyRock, 1.5f, 0.92f, 2.5f),
                test::phase(K::LateNightRollers, 0.8f, 0.76f, 1.0f)};
  else if (occasion == Occasion::ClubNight8To2)
    r.phases = {test::phase(K::WarmUp, 1.25f, 0.38f, -2.0f), test::phase(K::FloorInvite, 1.25f, 0.62f, -0.5f),
                test::phase(K::FloorBopping, 1.25f, 0.78f, 1.0f), test::phase(K::PeakTime, 1.5f, 0.92f, 3.0f),
                test::phase(K::ClosingDescent, 0.75f, 0.52f, -1.0f)};
  return r;
}

TEST(Brief, HousePartyPreset) {
  auto r = preset_request(Occasion::HouseParty);  // the second phase's lift defaults to 1.5
  PlanBrief b = brief_from_request(r);
  EXPECT_EQ(b.signature, SignatureCurve::HouseParty);
  EXPECT_TRUE(b.party);
  EXPECT_TRUE(b.house_party);
  EXPECT_DOUBLE_EQ(b.crate_median_bpm, 124.0);
  const double length = 240.0 * 60.0;
  const auto w = brief::windows(r.phases, length);
  ASSERT_EQ(w.size(), 4u);
  ASSERT_FALSE(b.arc.points.empty());
  EXPECT_EQ(b.arc.points.front().target_bpm, 124.0);
  // The window's own tempo target is not in force at its start: the ramp begins there from the
  // previous window's 124.
  EXPECT_EQ(b.arc.at(w[1].start).target_bpm, 124.0);
  // The ramp toward 125.5 moves 1.5 BPM over 240 s from the second window's start.
  const double t = std::ceil(w[1].start / 30.0) * 30.0;
  EXPECT_DOUBLE_EQ(b.arc.at(t).target_bpm, 124.0 + 1.5 * (t - w[1].start) / 240.0);
  EXPECT_DOUBLE_EQ(b.arc.points.back().target_bpm, 126.0);
  EXPECT_DOUBLE_EQ(b.arc.at(w[1].start).target_energy, 0.64);
  EXPECT_EQ(b.arc.at(w[2].start + 30.0).hook_gaps, std::make_pair(2u, 3u));
  EXPECT_EQ(b.arc.at(0.0).hook_gaps, std::make_pair(3u, 4u));
  EXPECT_EQ(b.arc.at(length).hook_gaps, std::make_pair(3u, 4u));
  EXPECT_NE(b.lane_policy.party_hook_mask, 0u);

  // Moving one share from 1.2 to 1.25 is enough to lose the signature, and the hook gaps go with
  // it.
  r.phases[1].share = 1.25f;
  b = brief_from_request(r);
  EXPECT_EQ(b.signature, SignatureCurve::None);
  EXPECT_FALSE(b.arc.at(0.0).hook_gaps);
  // Generic tempo targets M + 0.5 × lift; generic energies start from the typed f32 values.
  const auto w2 = brief::windows(r.phases, length);
  EXPECT_DOUBLE_EQ(b.arc.at(0.0).target_bpm, 124.0);
  // The last phase has a lift of 1.0, so the tempo ends at 124 + 0.5.
  EXPECT_DOUBLE_EQ(b.arc.points.back().target_bpm, 124.5);
  EXPECT_EQ(b.arc.at(w2[1].start).target_energy, static_cast<double>(0.64f));
}

TEST(Brief, ClubNightNeedsSixHoursFromEight) {
  auto r = preset_request(Occasion::ClubNight8To2);
  // The shares add up to 6, so over 360 minutes the first phase lasts 75 minutes and ends at 4500
  // s, in line with the fixed stage times of the club curve.
  r.target_minutes = 360.0f;
  r.clock_start_hour = 20;
  PlanBrief b = brief_from_request(r);
  EXPECT_EQ(b.signature, SignatureCurve::ClubNight);
  EXPECT_EQ(b.arc.at(0.0).target_bpm, 120.0);
  EXPECT_EQ(b.arc.at(4500.0).target_bpm, 122.0);
  EXPECT_DOUBLE_EQ(b.arc.at(4620.0).target_bpm, 122.5);
  EXPECT_EQ(b.arc.at(21600.0).target_bpm, 124.0);
  EXPECT_NEAR(b.arc.at(4500.0).target_energy, 0.48, 1e-6);

  // Start hour and length are each required: hour 21, no hour at all, or 300 minutes drops the
  // plan to the generic curve even though the phases still match.
  r.clock_start_hour = 21;
  EXPECT_EQ(brief_from_request(r).signature, SignatureCurve::None);
  r.clock_start_hour = std::nullopt;
  EXPECT_EQ(brief_from_request(r).signature, SignatureCurve::None);
  r.clock_start_hour = 20;
  r.target_minutes = 300.0f;
  b = brief_from_request(r);
  EXPECT_EQ(b.signature, SignatureCurve::None);
  EXPECT_DOUBLE_EQ(b.arc.at(0.0).target_bpm, 123.0);  // M − 0.5 × 2
}

TEST(Brief, PromptPhrases) {
  auto r = test::request(60.0f);
  struct Case {
    const char* prompt;
    std::optional<BriefShape> shape;
    double play_length;
    double vocal;
  };
  // Phrases match in any letter case and inside longer text. When several shapes fit, one wins:
  // stepped gears together with abrupt tempo changes gives Rollercoaster. The word peaky alone
  // selects nothing, but next to flat it turns the shape into Arch. Explicit phrases also override
  // play length, so letting tracks breathe moves Flat from 225 to 230 s.
  const Case cases[] = {
      {"", std::nullopt, 190.0, 0.55},
      {"  A FLAT / Tracky night ", BriefShape::Flat, 225.0, 0.55},
      {"flat / tracky but let tracks breathe", BriefShape::Flat, 230.0, 0.55},
      {"a sawtooth night", BriefShape::Rollercoaster, 155.0, 0.55},
      {"abrupt tempo changes and stepped gears", BriefShape::Rollercoaster, 155.0, 0.55},
      {"something peaky", std::nullopt, 190.0, 0.55},
      {"flat but peaky", BriefShape::Arch, 190.0, 0.55},
      {"workout with quick cuts and more vocals", BriefShape::Stepped, 125.0, 0.82},
      {"Instrumental Only, riding the waves", BriefShape::Waves, 190.0, 0.12},
  };
  for (const Case& c : cases) {
    r.prompt = c.prompt;
    const PlanBrief b = brief_from_request(r);
    EXPECT_EQ(b.shape, c.shape) << c.prompt;
    EXPECT_EQ(b.arc.points.front().play_length_s, c.play_length) << c.prompt;
    EXPECT_EQ(b.arc.points.front().vocal_target, c.vocal) << c.prompt;
  }
  r.prompt = "flat but peaky";
  EXPECT_EQ(brief_from_request(r).arc.at(100.0).hook_gaps, std::make_pair(2u, 2u));

  // Offsets: energy lowered by 0.16 before the 0.2 floor; tempo offsets on top of the keys.
  r.prompt = "No vocals, bring energy down and drop the tempo";
  // The prompt outranks the mood: with no vocals asked for, the target is 0.12, and the mood's
  // 0.65 appears only once the prompt is empty.
  r.moods = {Mood::Vocal};
  PlanBrief b = brief_from_request(r);
  EXPECT_EQ(b.arc.points.front().vocal_target, 0.12);
  EXPECT_DOUBLE_EQ(b.arc.points.front().target_energy, 0.22);  // smooth style 0.38 − 0.16
  EXPECT_EQ(b.arc.points.front().target_bpm, 119.0);
  r.prompt = "";
  EXPECT_EQ(brief_from_request(r).arc.points.front().vocal_target, 0.65);
  r.style = PlanStyle::Club;
  r.prompt = "cool down";
  EXPECT_DOUBLE_EQ(brief_from_request(r).arc.points.front().target_energy, 0.2);  // 0.3 − 0.16 floored
}

TEST(Brief, SampleTimesAndMedian) {
  auto r = test::request(60.0f);
  r.phases = {test::phase(PhaseKind::WarmUp, 1.0f), test::phase(PhaseKind::PeakTime, 1.0f)};
  PlanBrief b = brief_from_request(r);
  // 3600 / 30 + 1 samples. Window starts are added to the grid, and one that already lies on it
  // must not give a second point.
  ASSERT_EQ(b.arc.points.size(), 121u);  // 0, 30, …, 3600 with the boundary 1800 once
  for (std::size_t i = 0; i < b.arc.points.size(); ++i)
    EXPECT_EQ(b.arc.points[i].position_s, 30.0 * static_cast<double>(i));
  EXPECT_EQ(b.arc.length_s, 3600.0);
  // A boundary belongs to the window that starts there, so the moment is already that of the peak
  // phase.
  EXPECT_EQ(b.arc.at(1800.0).moment, 9);

  // Two equal phases split 315 s at 157.5, which goes in between 150 and 180, and the end is added
  // after 300.
  r.target_minutes = 5.25f;  // 315 s: the end and a window start off the 30 s grid
  b = brief_from_request(r);
  std::vector<double> times;
  for (const auto& p : b.arc.points) times.push_back(p.position_s);
  EXPECT_EQ(times, (std::vector<double>{0, 30, 60, 90, 120, 150, 157.5, 180, 210, 240, 270, 300, 315}));

  // Median: excluded, short, below-curation and tempo-less tracks are left out; upper middle.
  r.tracks = {test::track("a", 120.0), test::track("b", 126.0), test::track("c", 128.0),
              test::track("d", 122.0), test::track("x", 90.0), test::track("s", 80.0, 20.0),
              test::track("n", NAN), test::track("t", 70.0)};
  // This is track t, which the curation below shuts out. The tempos left are 120, 122, 126 and
  // 128, and with an even count the upper of the two middle values, 126, is the median.
  r.tracks.back().popularity_tier = 0;
  r.curation = contracts::Curation::ChartsAndClub;
  r.exclude = {"x"};
  EXPECT_EQ(brief::crate_median_bpm(r), 126.0);
  r.tracks.resize(1);
  EXPECT_EQ(brief::crate_median_bpm(r), 120.0);
  // An empty crate gives 0, meaning no tempo is known.
  r.tracks.clear();
  EXPECT_EQ(brief::crate_median_bpm(r), 0.0);

  // With no usable tempo the generic targets are 0.5 × lift: a falling lift stores 0.
  r.tracks = {test::track("a", std::nan(""))};
  r.phases = {test::phase(PhaseKind::WarmUp, 1.0f), test::phase(PhaseKind::PeakTime, 1.0f)};
  b = brief_from_request(r);
  // Lookup replaces a stored 0 with the default tempo, so the stored point is checked on its own
  // as well. Both are 0 because the default is 0 too.
  EXPECT_EQ(b.arc.at(0.0).target_bpm, 0.0);
  EXPECT_EQ(b.arc.points.front().target_bpm, 0.0);
  EXPECT_EQ(b.arc.points.back().target_bpm, 60.0);  // 1.5 BPM clamped up to 60
}

}  // namespace
}  // namespace kavrel::engine::set_plan
