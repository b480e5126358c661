#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "plan_fixture.h"
#include "transition/guards/guards.h"
#include "transition/plan_checks.h"

namespace kavrel::engine::transition {
namespace plan_gates_test {

using K = GateProblemKind;

// A track measured at 0 dB for 64 bars, with usable level facts.
TrackStructure measured(bool bar_loudness = true) {
  TrackStructure s = test::leveled(0);
  s.length_beats = 256;
  s.last_beat = 256;
  if (bar_loudness) s.intel.bar_features.bar_level_db.assign(64, 0.0f);
  s.intel.level_source = 1;
  s.intel.body_db = 0.0;
  return s;
}

using test::lane;
using test::even_plan;

HarmonicVerdict verdict(HarmonicTier tier = HarmonicTier::T0,
                        std::optional<double> limit = std::nullopt) {
  HarmonicVerdict v;
  v.tier = tier;
  v.confidence = 0.9;
  v.limit_beats = limit;
  return v;
}

VocalMap flat_map(float lead, float secondary) {
  VocalMap m;
  m.slots = 4 * 512;
  m.lead.assign(m.slots, lead);
  m.secondary.assign(m.slots, secondary);
  m.certainty.assign(m.slots, 0.9);
  m.certain.assign(m.slots, 1);
  m.base_certainty = 0.9;
  return m;
}

const VocalMap quiet = flat_map(0, 0);

// The texts of one kind of problem, in the order found.
std::vector<std::string> of_kind(const GateReport& r, K kind) {
  std::vector<std::string> found;
  for (const GateProblem& p : r.problems)
    if (p.kind == kind) found.push_back(p.text);
  return found;
}

GateReport gates(const TransitionPlan& p, const TrackStructure& out, const TrackStructure& in,
                 const HarmonicVerdict& v = verdict(), const VocalMap* om = &quiet,
                 const VocalMap* im = &quiet, bool level_gates = true) {
  return PlanGates::check(p, out, in, om, im, v, false, level_gates);
}

TEST(PlanGatesCheckTest, UnboundedPlanStopsAtOneProblem) {
  TransitionPlan p = even_plan(TransitionMove::phrase_blend);
  p.end_beat = INFINITY;
  const GateReport r = gates(p, measured(), measured(), verdict(HarmonicTier::T5, 1.0), nullptr, nullptr);
  ASSERT_EQ(r.problems.size(), 1u);
  EXPECT_EQ(r.problems[0].kind, K::invalid_plan);
  EXPECT_EQ(r.problems[0].text, "plan has invalid or unbounded timing or controls");
  EXPECT_TRUE(std::isnan(r.dip_db));
  EXPECT_TRUE(std::isnan(r.bulge_db));
  EXPECT_EQ(code_text(K::invalid_plan), "invalid_plan");
  EXPECT_EQ(code_text(K::levels_unmeasured), "levels_unmeasured");
  EXPECT_EQ(code_text(K::loop_protected), "loop_protected");
}

TEST(PlanGatesCheckTest, Vocals) {
  const TrackStructure out = measured(), in = measured();
  const std::string unknown = "vocals unknown in the overlap; a vocal-safe plan is required";
  auto vocal_texts = [&](const TransitionPlan& p, const VocalMap* om, const VocalMap* im,
                         HarmonicTier tier) {
    return of_kind(gates(p, out, in, verdict(tier), om, im), K::vocal_overlap);
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(vocal_texts(even_plan(TransitionMove::cut), nullptr, nullptr, HarmonicTier::T0), V{});
  EXPECT_EQ(vocal_texts(even_plan(TransitionMove::phrase_blend), nullptr, nullptr, HarmonicTier::T0),
            V{unknown});
  TransitionPlan safe = even_plan(TransitionMove::phrase_blend);
  safe.vocal_safe = true;
  EXPECT_EQ(vocal_texts(safe, nullptr, nullptr, HarmonicTier::T0), V{});

  // With T0 only lead against lead counts; with T2 a lead against a secondary vocal too.
  const VocalMap lead = flat_map(0.5, 0), second = flat_map(0, 0.5);
  const TransitionPlan blend = even_plan(TransitionMove::phrase_blend);
  EXPECT_EQ(vocal_texts(blend, &lead, &second, HarmonicTier::T0), V{});
  EXPECT_EQ(vocal_texts(blend, &lead, &second, HarmonicTier::T2),
            V{"two lead vocals for 16.00 beats"});
  EXPECT_EQ(vocal_texts(blend, &lead, &lead, HarmonicTier::T1), V{"two lead vocals for 16.00 beats"});
}

TEST(PlanGatesCheckTest, TonalOverlapAndAudibleKey) {
  const TrackStructure out = measured(), in = measured();
  // Six beats of tonal overlap: the outgoing deck stops at 6, the incoming mids and highs sit at
  // -14 and -8 dB until 2.5 and open there (3.5 beats from half a beat before the hand-over).
  TransitionPlan p = even_plan(TransitionMove::eq_swap);
  p.outgoing.stop_beat = 6.0;
  p.arrival_beat = 3.0;
  p.incoming.keys = {lane(0, 1, -14, -8), lane(2.5, 1, -14, -8), lane(2.5), lane(16)};
  ASSERT_EQ(TransitionAudibleKeyGuard::tonal_exposure_from(p, -INFINITY), 6.0);
  auto clash = [&](const TransitionPlan& q, std::optional<double> limit) {
    const auto found = of_kind(gates(q, out, in, verdict(HarmonicTier::T3, limit)), K::keys_clash);
    return found.empty() ? std::string() : found[0];
  };
  EXPECT_EQ(clash(p, 4.0), "");
  EXPECT_EQ(clash(p, 8.0), "");
  EXPECT_EQ(clash(p, std::nullopt), "");
  TransitionPlan blend = p;
  blend.move = TransitionMove::phrase_blend;
  EXPECT_EQ(clash(blend, 4.0), "tonal overlap 6.00 beats exceeds limit 4.00");
  TransitionPlan open = p;
  open.incoming.keys = {lane(0), lane(16)};
  EXPECT_EQ(clash(open, 4.0), "tonal overlap 6.00 beats exceeds limit 4.00");
  // A later hand-over: the incoming mids open more than half a beat before it.
  TransitionPlan late = p;
  late.arrival_beat = 4.0;
  EXPECT_EQ(clash(late, 4.0), "tonal overlap 6.00 beats exceeds limit 4.00");
  // An earlier one: 4.5 beats sound from half a beat before it.
  TransitionPlan early = p;
  early.arrival_beat = 2.0;
  EXPECT_EQ(clash(early, 4.0), "tonal overlap 6.00 beats exceeds limit 4.00");
  EXPECT_EQ(clash(p, 1.0), "");

  // The pitch arm of the verdict: three semitones up on the outgoing deck with trusted keys.
  TrackStructure keyed_out = out, keyed_in = in;
  for (TrackStructure* s : {&keyed_out, &keyed_in}) {
    s->intel.key_facts.key_present = 1;
    s->intel.key_facts.pitch_class = 9;
    s->intel.key_facts.key_mode = 1;
    s->intel.key_facts.key_confidence = 0.9;
  }
  HarmonicVerdict shifted = verdict();
  shifted.out_pitch.shift_semitones = 3.0;
  const auto arm = of_kind(gates(blend, keyed_out, keyed_in, shifted), K::audible_key_clash);
  ASSERT_EQ(arm.size(), 1u);
  EXPECT_EQ(arm[0], "audible pitch allows 4.0 beats; plan needs 6.0");
}

TEST(PlanGatesCheckTest, TwoHooks) {
  TrackStructure out = measured(), in = measured();
  out.structure_sections = {{"hook", 64, 72, 1, section_hook, 0}};
  in.intel.hooks = {{30, 1}};  // beats 30 to 34 of the incoming track: plan beats -2 to 2
  in.anchors = {{"hook", 40, 1, true, point_hook}};  // 32 beats from 40: plan beats 8 on
  auto hooks = [&](const TransitionPlan& p) {
    const auto found = of_kind(gates(p, out, in), K::hook_under_mids);
    return found.empty() ? std::string() : found[0];
  };
  const TransitionPlan p = even_plan(TransitionMove::phrase_blend);
  EXPECT_EQ(hooks(p), "two hooks audible for 2.00 beats");
  TransitionPlan low_mids = p;
  low_mids.incoming.keys = {lane(0, 1, -10.5f), lane(16, 1, -10.5f)};
  EXPECT_EQ(hooks(low_mids), "");
  // The outgoing loop folds its later beats back into the hook.
  TransitionPlan looped = p;
  looped.outgoing.loop = DeckLoop{64'000, 1};
  EXPECT_EQ(hooks(looped), "two hooks audible for 10.00 beats");
  // A hook span near an anchor replaces the anchor's 32 beats.
  in.intel.hooks.push_back({40.5, 1});
  EXPECT_EQ(hooks(looped), "two hooks audible for 6.00 beats");
}

TEST(PlanGatesCheckTest, LevelGates) {
  const TrackStructure out = measured(), in = measured();
  // Both decks at a gain whose summed power lies 4 dB below either track.
  const auto gain = static_cast<float>(std::sqrt(std::pow(10.0, -0.4) / 2.0));
  const TransitionPlan double_drop = even_plan(TransitionMove::double_drop, gain);
  const GateReport dd = gates(double_drop, out, in);
  // The lowest six-beat window ends on the plan's last beat, whose sample holds the incoming
  // deck alone: 11.5 of its 12 samples at the summed power.
  EXPECT_NEAR(dd.dip_db, 4.0 + 10 * std::log10(12 / 11.5), 1e-3);
  EXPECT_EQ(dd.bulge_db, 0.0);
  const auto dips = of_kind(dd, K::dip);
  ASSERT_EQ(dips.size(), 1u);
  EXPECT_EQ(dips[0], "RMS dip 4.18 dB exceeds 3.5");
  TransitionPlan cut = double_drop;
  cut.move = TransitionMove::cut;
  EXPECT_TRUE(of_kind(gates(cut, out, in), K::dip).empty());
  EXPECT_TRUE(of_kind(gates(double_drop, out, in, verdict(), &quiet, &quiet, false), K::dip).empty());

  // Twice the power of both tracks: a bulge.
  const GateReport loud = gates(even_plan(TransitionMove::phrase_blend, 1.0f), out, in);
  EXPECT_NEAR(loud.bulge_db, 10 * std::log10(2.0), 1e-9);
  ASSERT_EQ(of_kind(loud, K::bulge).size(), 1u);
  EXPECT_EQ(of_kind(loud, K::bulge)[0], "RMS bulge 3.01 dB exceeds 1.5");

  // An incoming track 6 dB hotter than the outgoing one.
  TrackStructure hot = measured();
  hot.intel.bar_features.bar_level_db.assign(64, 6.0f);
  const auto steps = of_kind(gates(even_plan(TransitionMove::phrase_blend, 0.7f), out, hot), K::level_step);
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0], "level step 6.00 dB; body step 6.00 dB");
}

TEST(PlanGatesCheckTest, UnmeasuredLevels) {
  TrackStructure out = measured(), in = measured();
  in.intel.body_db.reset();
  const auto only = [](const GateReport& r) {
    return of_kind(r, K::levels_unmeasured);
  };
  using V = std::vector<std::string>;
  const GateReport blend = gates(even_plan(TransitionMove::phrase_blend), out, in);
  EXPECT_EQ(only(blend), V{"body level or trim is unmeasured"});
  EXPECT_TRUE(std::isnan(blend.dip_db));
  EXPECT_EQ(only(gates(even_plan(TransitionMove::cut), out, in)), V{});
  in = measured();
  in.intel.level_source = 13;
  EXPECT_EQ(only(gates(even_plan(TransitionMove::phrase_blend), out, in)),
            V{"body level or trim is unmeasured"});

  // Level facts present but no per-bar levels to measure with: notes, in the order made.
  TrackStructure bare_out = measured(false), bare_in = measured(false);
  bare_out.bar_levels.clear();
  bare_in.bar_levels.clear();
  EXPECT_EQ(only(gates(even_plan(TransitionMove::phrase_blend), bare_out, bare_in)),
            (V{"pre-handover level is unmeasured", "forecast levels are unmeasured",
               "handover reference levels are unmeasured"}));
  EXPECT_EQ(only(gates(even_plan(TransitionMove::cut), bare_out, bare_in)), V{});
}

TEST(PlanGatesHoldsTest, DropBudgetReportAndForecast) {
  TrackStructure out = measured(), in = measured();
  out.structure_sections = {{"drop", 48, 96, 1, section_drop, 0}};
  const TransitionPlan blend = even_plan(TransitionMove::phrase_blend, 0.7f);
  const GateReport report = gates(blend, out, in);
  const std::vector<std::uint8_t> busy{0, 1, 0}, calm{1, 0, 0, 0, 0, 0};

  EXPECT_EQ(PlanGates::holds(blend, report, out, in, busy, true), std::nullopt);
  const auto failure = PlanGates::holds(blend, report, out, in, busy, false);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code, HoldCode::over_drop_budget);
  EXPECT_EQ(code_text(failure->code), "over_drop_budget");
  const auto forecast = PlanLevels{blend, out, in, false}.forecast(0.25);
  EXPECT_DOUBLE_EQ(failure->cost, loudness_cost(blend, out, in, forecast) + 4.0);
  // Drops older than the last five links leave the budget quiet.
  EXPECT_NE(PlanGates::holds(blend, report, out, in, calm, false).value_or(HoldFailure{}).code,
            HoldCode::over_drop_budget);

  // A report dip above the hold limit leaves the room thin; a bulge crowds it.
  const auto gain = static_cast<float>(std::sqrt(std::pow(10.0, -0.4) / 2.0));
  const TransitionPlan thin = even_plan(TransitionMove::phrase_blend, gain);
  const TrackStructure plain = measured();
  const auto t = PlanGates::holds(thin, gates(thin, plain, in), plain, in, {}, false);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->code, HoldCode::leaves_the_room_thin);
  const TransitionPlan full = even_plan(TransitionMove::phrase_blend, 1.0f);
  const auto c = PlanGates::holds(full, gates(full, plain, in), plain, in, {}, false);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->code, HoldCode::crowds_the_room);

  // A cut whose report measured nothing goes on to the pre-roll test.
  TransitionPlan cut = even_plan(TransitionMove::cut);
  cut.outgoing.stop_beat = 8.0;
  cut.cues = {{8, 32}};
  cut.incoming.keys = {lane(8), lane(16)};
  GateReport unmeasured;
  EXPECT_EQ(PlanGates::holds(cut, unmeasured, plain, in, {}, false), std::nullopt);
  unmeasured.bulge_db = 0.5;
  EXPECT_TRUE(PlanGates::holds(cut, unmeasured, plain, in, {}, false));
}

}  // namespace plan_gates_test
}  // namespace kavrel::engine::transition
