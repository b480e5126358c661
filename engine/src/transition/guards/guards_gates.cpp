// The gates a built plan passes before it is accepted, and whether it holds the room's level.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>

#include "transition/guards/guards.h"
#include "transition/plan_checks.h"
#include "transition/guards/planner.h"

namespace kavrel::engine::transition {
namespace {

// Judges a built plan in two steps that share one report. The check collects the broken gates as
// problems and records the dip and bulge. The hold test then reads those figures, with a forecast
// of its own, to decide whether the room's level is kept and what a failure costs. The check
// leaves early when the plan cannot be sampled or a track's level facts are unusable. Dip and
// bulge then stay NaN, and the hold test gives that state its own meaning.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

std::string fixed2(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
  // A value too long for the buffer comes out as "nan" instead of a cut-off number.
  return r.ec == std::errc{} ? std::string(buf, r.ptr) : std::string("nan");
}

std::string shortest(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Takes an amplitude, so 0.5 gives about -6.02 dB. Zero gives minus infinity, which is why callers
// test the gain first.
double db_of(double gain) { return 20.0 * std::log10(gain); }

bool tonal_stems(const ControlKey& k) {
  // No stem mask counts as tonal; a mask with only drums and bass does not.
  return !k.stems || (*k.stems & (stem_other | stem_vocals)) != 0;
}

// The incoming deck's mids or highs reach the room (the eq_swap exception's looser test).
bool incoming_tonal(const ControlKey& k) {
  // Written as a negated test so that a NaN gain also counts as silent.
  if (!(k.gain > 0.001f) || !tonal_stems(k)) return false;
  const double g = db_of(k.gain);
  return g + k.mid > -13.99 || g + k.high > -7.99;
}

// A deck whose mids carry its hook to the room.
bool mids_audible(const ControlKey& k) {
  // Stricter than incoming_tonal: at full gain, mids at -12 dB fail here but pass its -13.99
  // limit.
  return k.gain > 0.001f && tonal_stems(k) && db_of(k.gain) + k.mid > -10.0;
}

// Half-open, so of two spans that touch, only the later one owns the shared beat. A NaN position
// is in no span.
bool in_span(double x, double start, double end) { return start <= x && x < end; }

// The hook spans of one track, worked out once per check.
struct Hooks {
  // Held by reference, so the track must outlive this object.
  const TrackStructure& track;
  std::vector<const Anchor*> anchors;

  explicit Hooks(const TrackStructure& t) : track(t), anchors(t.hook_anchors()) {}

  bool at(double x) const {
    for (const auto* list : {&track.structure_sections, &track.intel.sections})
      for (const IntelSection& s : *list)
        if (s.section_kind == section_hook && in_span(x, s.start, s.end)) return true;
    const auto& hooks = track.intel.hooks;
    for (const HookSpan& h : hooks)
      if (in_span(x, h.start, h.start + 4.0 * h.bars)) return true;
    for (const Anchor* a : anchors) {
      // An anchor within one beat of a hook span takes that span's length, and only a lone anchor
      // gets the default 32 beats. An anchor at 64 beside a 4-bar hook at 64.5 covers 64.5 to
      // 80.5; alone it covers 64 to 96.
      const auto span = std::find_if(hooks.begin(), hooks.end(), [a](const HookSpan& h) {
        return std::abs(h.start - a->beat) <= 1.0;
      });
      if (span != hooks.end() ? in_span(x, span->start, span->start + 4.0 * span->bars)
                              : in_span(x, a->beat, a->beat + 32.0))
        return true;
    }
    return false;
  }
};

// Must hold before body_db is dereferenced in the level-step gate. The sum is tested too, since
// two finite values can still overflow.
bool level_facts_ok(const TrackIntel& t) {
  return t.level_source && *t.level_source < 13 && !t.trim_unusable && std::isfinite(t.trim_db) &&
         t.body_db && std::isfinite(*t.body_db) && std::isfinite(*t.body_db + t.trim_db);
}

bool has_bar_loudness(const TrackStructure& t) {
  return !t.intel.bar_features.bar_level_db.empty();
}

bool starts_in_drop(const TransitionPlan& plan, const TrackStructure& out) {
  if (plan.move.is_cut_style()) return false;
  // The small nudge assigns a start just short of a boundary to the section it enters: 63.995 is
  // looked up as 64.005. The first section containing that beat decides.
  const double at = plan.out_start_beat + 0.01;
  for (const IntelSection& s : out.structure_sections)
    if (in_span(at, s.start, s.end)) return s.section_kind == section_drop;
  return false;
}

}  // namespace

std::string_view code_text(GateProblemKind kind) {
  // Indexed by the enum value, so the order must match GateProblemKind.
  static constexpr std::string_view codes[] = {
      "invalid_plan",      "keys_clash",  "audible_key_clash", "hook_under_mids", "pre_h_step",
      "dip",               "bulge",       "level_step",        "vocal_overlap",   "levels_unmeasured",
      "retry_template",    "outgoing_past_end", "loop_protected"};
  const auto i = static_cast<std::size_t>(kind);
  return i < std::size(codes) ? codes[i] : std::string_view("invalid_plan");
}

std::string_view code_text(HoldCode code) {
  static constexpr std::string_view codes[] = {"over_drop_budget", "crowds_the_room",
                                               "leaves_the_room_thin"};
  const auto i = static_cast<std::size_t>(code);
  return i < std::size(codes) ? codes[i] : codes[2];
}

GateReport PlanGates::check(const TransitionPlan& plan, const TrackStructure& out,
                            const TrackStructure& in, const VocalMap* out_map,
                            const VocalMap* in_map, const HarmonicVerdict& verdict,
                            bool fine_steps, bool level_gates) {
  using K = GateProblemKind;
  GateReport report;
  auto raise = [&report](K kind, std::string text) {
    report.problems.push_back(GateProblem{std::move(text), kind});
  };
  // Has to come first: the scans below step through the plan's timing and controls. Problems from
  // validate, by contrast, do not stop the later gates.
  if (!TransitionPlan::sampling_is_bounded(plan)) {
    raise(K::invalid_plan, "plan has invalid or unbounded timing or controls");
    return report;
  }
  for (std::string& text : TransitionPlan::validate(plan, out, in)) raise(K::invalid_plan, std::move(text));

  const bool overlap = !plan.move.is_cut_style();
  const double start = plan.cues.front().plan_beat;
  const double s = fine_steps ? 0.25 : 0.5;

  // Vocals.
  const PlanTrackRanges r = VocalGuard::plan_ranges(plan);
  if (overlap && !plan.vocal_safe &&
      VocalGuard::needs_vocal_safe(out_map, in_map, r.out_from, r.out_to, r.in_from, r.in_to))
    raise(K::vocal_overlap, "vocals unknown in the overlap; a vocal-safe plan is required");
  if (out_map != nullptr && in_map != nullptr) {
    // The two closest key tiers ask for a lead-only count; the other tiers, Unknown included, do
    // not.
    const bool lead_only = verdict.tier == HarmonicTier::T0 || verdict.tier == HarmonicTier::T1;
    const VocalRisk risk = VocalGuard::risk_in_key(plan, out_map, in_map, lead_only);
    if (risk.clash_beats > 0.0)
      raise(K::vocal_overlap, "two lead vocals for " + fixed2(risk.clash_beats) + " beats");
  }

  // Tonal overlap against the harmonic limit. An eq_swap or bass_swap whose incoming mids and
  // highs stay down until just before the hand-over only counts what sounds from there.
  const double exposure =
      TransitionAudibleKeyGuard::tonal_exposure_from(plan, -std::numeric_limits<double>::infinity());
  // The slack of 0.01 beats absorbs rounding: with a limit of 4, an exposure of 4.005 passes.
  // Without a limit there is nothing to exceed.
  if (verdict.limit_beats && exposure > *verdict.limit_beats + 0.01) {
    const double limit = *verdict.limit_beats;
    bool excused = std::isfinite(limit) && limit <= 4.000000001 &&
                   (plan.move == TransitionMove::eq_swap || plan.move == TransitionMove::bass_swap);
    for (std::int64_t n = 0; excused && n < max_scan_steps; ++n) {
      // One tonal sample is enough to lose the excuse. From start 0 to an arrival at 16, the
      // samples run from 0 to 15.
      const double x = start + 0.5 * static_cast<double>(n);
      if (!(x < plan.arrival_beat - 0.5)) break;
      if (incoming_tonal(TransitionPlan::evaluate(plan.incoming.keys, x))) excused = false;
    }
    excused = excused &&
              TransitionAudibleKeyGuard::tonal_exposure_from(plan, plan.arrival_beat - 0.5) <= 4.01;
    if (!excused)
      raise(K::keys_clash, "tonal overlap " + fixed2(exposure) + " beats exceeds limit " +
                               fixed2(limit));
  }

  // Audible key of the pitch arm.
  if (auto text = TransitionAudibleKeyGuard::check_arm(
          plan, out.intel.key_facts, verdict.out_pitch.key_lock, in.intel.key_facts,
          verdict.in_pitch.key_lock, verdict.out_pitch.rate, verdict.out_pitch.shift_semitones,
          verdict.in_pitch.rate, verdict.in_pitch.shift_semitones))
    raise(K::audible_key_clash, std::move(*text));

  // Two hooks under open mids.
  const PlanLevels measured{plan, out, in, true};
  {
    const Hooks out_hooks(out), in_hooks(in);
    const bool tease = plan.move == TransitionMove::tease && plan.cues.size() > 1;
    double beats = 0.0;
    for (std::int64_t n = 0; n < max_scan_steps; ++n) {
      const double x = start + s * static_cast<double>(n);
      if (!(x + s / 2.0 < plan.end_beat)) break;
      // Each step is judged at its midpoint, so half-beat steps from 0 look at 0.25, 0.75 and so
      // on.
      const double c = x + s / 2.0;
      const ControlKey o = TransitionPlan::evaluate(plan.outgoing.keys, c);
      const ControlKey i = TransitionPlan::evaluate(plan.incoming.keys, c);
      // A tease may play the incoming vocals alone before its second cue, but only over an
      // outgoing mask that explicitly leaves vocals out.
      if (tease && c < plan.cues[1].plan_beat && i.stems && *i.stems == stem_vocals && o.stems &&
          (*o.stems & stem_vocals) == 0)
        continue;
      if (plan.outgoing.stop_beat && !(c < *plan.outgoing.stop_beat)) continue;
      if (!mids_audible(o) || !mids_audible(i)) continue;
      // Hook spans are in each track's own beats, so the plan beat is converted per deck first.
      if (out_hooks.at(measured.track_beat(false, c)) && in_hooks.at(measured.track_beat(true, c)))
        beats += s;
    }
    if (beats > 0.5) raise(K::hook_under_mids, "two hooks audible for " + fixed2(beats) + " beats");
  }

  // Level facts: without them no level gate can be judged.
  if (!level_facts_ok(out.intel) || !level_facts_ok(in.intel)) {
    // Only overlaps are faulted for missing levels. A cut returns with NaN dip and bulge, which
    // the hold test can accept.
    if (overlap) raise(K::levels_unmeasured, "body level or trim is unmeasured");
    return report;
  }
  std::vector<std::string> notes;
  auto note = [&](const char* text) {
    if (overlap) notes.emplace_back(text);
  };
  const PlanLevels modelled{plan, out, in, false};
  auto deck = [&](bool incoming) {
    return [&measured, incoming](double x) {
      // Neutral controls replace the plan's lanes, so this reads the track's own level without the
      // planned fades.
      return measured.deck(incoming, ControlKey::neutral(x), 0, x);
    };
  };
  const std::function<std::optional<double>(double)> out_deck = deck(false), in_deck = deck(true);
  const std::function<std::optional<double>(double)> master = [&](double x) {
    return measured.master(0, x);
  };
  const std::function<std::optional<double>(double)> plan_power = [&](double x) {
    return modelled.master(0, x);
  };
  // Positive when the level drops: power halving from [h-6, h-2) to [h-2, h) gives about 3.01 dB.
  auto fall = [&](const std::function<std::optional<double>(double)>& f,
                  double h) -> std::optional<double> {
    const auto a = plan_loudness::mean_power(f, h - 6.0, h - 2.0, s);
    const auto b = plan_loudness::mean_power(f, h - 2.0, h, s);
    if (!a || !b) return std::nullopt;
    return 10.0 * std::log10(*a / *b);
  };

  // Level fall just before the hand-over.
  const double h = plan.arrival_beat;
  {
    const auto deck_fall = fall(out_deck, h);
    const auto master_fall = fall(master, h);
    const auto power_fall = fall(plan_power, h);
    if (!deck_fall || !master_fall || !power_fall) {
      note("pre-handover level is unmeasured");
    } else {
      // The larger fall counts, and a NaN from the modelled power leaves the measured one to
      // decide. A fall that the outgoing track makes by itself, 2.5 dB or more, is not blamed on
      // the plan.
      const double f = std::isnan(*power_fall) ? *master_fall : std::max(*master_fall, *power_fall);
      if (plan.exit_fx != ExitFX::brake && f >= 3.0 && *deck_fall < 2.5)
        raise(K::pre_h_step, "pre-handover level falls " + fixed2(f) + " dB");
    }
  }

  // RMS forecast.
  if (const auto forecast = measured.forecast(s)) {
    // The argument order matters: std::max returns a NaN first argument, so an unknown dip stays
    // NaN instead of becoming 0. It then passes the limits below. The figures are stored even when
    // level_gates is off.
    report.dip_db = std::max(forecast->dip_db, 0.0);
    report.bulge_db = std::max(forecast->bulge_db, 0.0);
    if (level_gates) {
      const double dip_limit = plan.move.is_cut_style() ? 6.0 : 3.5;
      if (report.dip_db > dip_limit)
        raise(K::dip, "RMS dip " + fixed2(report.dip_db) + " dB exceeds " + shortest(dip_limit));
      if (report.bulge_db > 1.5)
        raise(K::bulge, "RMS bulge " + fixed2(report.bulge_db) + " dB exceeds 1.5");
    }
  } else {
    note("forecast levels are unmeasured");
  }

  // Level step at the hand-over.
  {
    const auto in_ref = plan_loudness::mean_power(in_deck, h, h + 32.0, s);
    const auto out_ref = plan_loudness::mean_power(out_deck, start - 32.0, start, s);
    if (!in_ref || !out_ref) {
      note("handover reference levels are unmeasured");
    } else if (level_gates && has_bar_loudness(out) == has_bar_loudness(in)) {
      // Levels are compared only when both tracks have bar loudness or both lack it.
      const double level_step = 10.0 * std::log10(*in_ref / *out_ref);
      const double body = std::max(std::pow(10.0, (*out.intel.body_db + out.intel.trim_db) / 10.0), 1e-12);
      const double body_step = 10.0 * std::log10(*in_ref / body);
      // Both steps must agree before this counts: 4 and 3.5 dB raise a problem, 4 and 2 do not.
      if (std::min(level_step, body_step) > 3.0 || std::max(level_step, body_step) < -3.0)
        raise(K::level_step, "level step " + fixed2(level_step) + " dB; body step " +
                                 fixed2(body_step) + " dB");
    }
  }
  // Added last, so unmeasured levels follow the gate problems in the report.
  for (std::string& text : notes) raise(K::levels_unmeasured, std::move(text));
  return report;
}

std::optional<HoldFailure> PlanGates::holds(const TransitionPlan& plan, const GateReport& report,
                                            const TrackStructure& out, const TrackStructure& in,
                                            std::span<const std::uint8_t> recent_drop_flags,
                                            bool skip) {
  if (skip) return std::nullopt;
  const std::size_t recent = std::min<std::size_t>(recent_drop_flags.size(), 5);
  // Only the newest five flags count, so a drop six links back no longer matters. An empty history
  // is quiet.
  const bool quiet_budget = std::all_of(recent_drop_flags.end() - static_cast<std::ptrdiff_t>(recent),
                                        recent_drop_flags.end(), [](std::uint8_t f) { return f == 0; });
  const bool drop_start = starts_in_drop(plan, out);
  const bool cut_style = plan.move.is_cut_style();
  std::optional<LoudnessForecast> forecast;
  if (TransitionPlan::sampling_is_bounded(plan))
    forecast = PlanLevels{plan, out, in, false}.forecast(0.25);

  bool held = false;
  double bulge = nan;
  if (has_bar_loudness(out) && has_bar_loudness(in)) {
    bulge = report.bulge_db;
    held = !(drop_start && !quiet_budget);
    if (held) {
      // A cut without a dip figure holds only if the bulge is missing too.
      if (cut_style && std::isnan(report.dip_db)) {
        held = std::isnan(report.bulge_db);
      } else {
        // Tighter than the limits in check, and a NaN fails the comparison, so an unmeasured
        // overlap is not held.
        held = report.dip_db <= (cut_style ? 4.0 : 2.5) && report.bulge_db <= 1.0;
      }
    }
    if (held) {
      const auto pre_roll = pre_roll_dip(plan, out);
      // A missing pre-roll figure is accepted for cuts only. The odd limit is 9 dB with room for
      // rounding.
      held = pre_roll ? std::isfinite(*pre_roll) && *pre_roll <= 9.000000000000016 : cut_style;
    }
    // Overlaps must also pass the modelled forecast, so a plan that cannot be sampled fails here.
    if (held && !cut_style)
      held = forecast && forecast->dip_db <= 2.5 && forecast->bulge_db <= 1.2;
  } else {
    if (forecast) bulge = forecast->bulge_db;
    held = holds_the_room(plan, out, in, quiet_budget, forecast) &&
           MoveBook::holds_level(plan, out, in, forecast);
  }
  if (held) return std::nullopt;

  HoldFailure failure;
  if (drop_start && !quiet_budget)
    failure.code = HoldCode::over_drop_budget;
  else
    failure.code = bulge > 1.0 ? HoldCode::crowds_the_room : HoldCode::leaves_the_room_thin;
  // Starting in a drop adds 4 to the cost whatever the failure code.
  failure.cost = loudness_cost(plan, out, in, forecast) + (drop_start ? 4.0 : 0.0);
  return failure;
}

}  // namespace kavrel::engine::transition
