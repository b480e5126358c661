/*
 * Reads, checks and writes out a finished plan. evaluate turns a key lane into the control values
 * at one beat, and validate samples both decks through it every eighth of a beat to find rule
 * violations. sampling_is_bounded is the gate that the loudness code in plan_checks.cpp passes
 * before it scans a plan. validate does not call that gate; it limits its own loops by
 * max_scan_steps and by comparisons that fail on NaN. Both evaluate and in_beat_at rely on sorted
 * input and do not check it.
 */
#include "transition/plan.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace kavrel::engine::transition {
namespace {

// A value whose digits do not fit the buffer also comes back as "nan", so a message can still be
// built from it.
std::string fixed(double v, int decimals) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  return r.ec == std::errc{} ? std::string(buf, r.ptr) : std::string("nan");
}

// The bar line nearest a track beat, bars of four beats counted from the grid origin.
double nearest_bar(double x, double origin) {
  const double g = finite_or(origin, 0.0);
  // With origin 0.5 and x = 9, 8.5 / 4 = 2.125 rounds to 2 and the bar line is 8.5.
  return g + 4.0 * std::round((x - g) / 4.0);
}

// A beat that is not finite counts as off the bar, so it is reported rather than slipping through
// a comparison with NaN.
bool off_bar(double x, double origin, double tolerance) {
  return !std::isfinite(x) || std::abs(x - nearest_bar(x, origin)) > tolerance;
}

// Equal beats pass, because two keys on one beat are how a lane jumps.
bool sorted(const std::vector<ControlKey>& keys) {
  for (std::size_t i = 1; i < keys.size(); ++i)
    if (keys[i - 1].beat > keys[i].beat) return false;
  return true;
}

bool finite_key(const ControlKey& k) {
  return std::isfinite(k.beat) && std::isfinite(k.low) && std::isfinite(k.mid) &&
         std::isfinite(k.high) && std::isfinite(k.filter) && std::isfinite(k.gain);
}

bool lane_bounded(const DeckLane& lane) {
  if (lane.stop_beat && !std::isfinite(*lane.stop_beat)) return false;
  if (lane.loop && lane.loop->bars <= 0) return false;
  return std::all_of(lane.keys.begin(), lane.keys.end(), finite_key);
}

// The filter has only an upper bound, so a low-pass (negative) setting still owns the lows. A low
// of exactly -18 dB does not own them; a gain of exactly 0.5 does.
bool owns_low(const ControlKey& k) {
  return k.filter < 0.35f && k.low > -18.0f && k.gain >= 0.5f && k.sounds(stem_bass);
}

// The limits sit 0.01 dB above the -12 and -6 dB that applying_vocal_safe writes, so a key exactly
// at its cap passes despite float rounding.
bool vocal_above_cap(const ControlKey& k) {
  return k.gain > 0.001f && k.sounds(stem_vocals) && (k.mid > -11.99f || k.high > -5.99f);
}

void write_key(contracts::json::Writer& w, const ControlKey& k) {
  w.begin_object();
  w.key("beat").f64(k.beat);
  w.key("low").f32(k.low);
  w.key("mid").f32(k.mid);
  w.key("high").f32(k.high);
  w.key("filter").f32(k.filter);
  w.key("gain").f32(k.gain);
  w.key("delay").f32(k.delay);
  w.key("reverb").f32(k.reverb);
  w.key("stems");
  if (k.stems)
    w.integer(*k.stems);
  else
    w.null();
  w.key("rampMs").f32(k.ramp_ms);
  w.end_object();
}

}  // namespace

// Track beats advance one for one with plan beats from the chosen cue. With cues 0 -> 32 and 8 ->
// 64, plan beat 10 gives 66 and plan beat -2 gives 30. The loop stops at the first later cue, so
// unsorted cues would give a wrong answer.
std::optional<double> TransitionPlan::in_beat_at(double plan_beat) const {
  if (cues.empty()) return std::nullopt;
  const Cue* cue = &cues.front();
  for (const Cue& c : cues) {
    if (c.plan_beat <= plan_beat)
      cue = &c;
    else
      break;
  }
  return plan_beat - cue->plan_beat + cue->in_beat;
}

ControlKey TransitionPlan::evaluate(std::span<const ControlKey> keys, double beat) {
  if (keys.empty()) return ControlKey::neutral(beat);
  // Finds the first key strictly after the beat, so among keys tied on that beat the last one
  // wins: gains 1 and then 0, both at beat 4, read as 0 at beat 4 itself.
  const auto after = std::upper_bound(keys.begin(), keys.end(), beat,
                                      [](double t, const ControlKey& k) { return t < k.beat; });
  if (after == keys.begin()) {
    ControlKey k = keys.front();
    k.beat = beat;
    return k;
  }
  const ControlKey& a = *(after - 1);
  if (after == keys.end()) {
    ControlKey k = a;
    k.beat = beat;
    return k;
  }
  const ControlKey& b = *after;
  // Neighbours this close are treated as a jump to the later key, which also keeps the division
  // below away from a near-zero gap.
  if (b.beat - a.beat <= 1e-9) {
    ControlKey k = b;
    k.beat = beat;
    return k;
  }
  const float u = std::clamp(static_cast<float>((beat - a.beat) / (b.beat - a.beat)), 0.0f, 1.0f);
  auto mix = [u](float x, float y) { return x + (y - x) * u; };
  // Copying the earlier key first means stems and ramp_ms are held until the next key, since
  // neither is mixed; the other controls move linearly. Between keys at 4 and 8, beat 5 gives u =
  // 0.25.
  ControlKey k = a;
  k.beat = beat;
  k.low = mix(a.low, b.low);
  k.mid = mix(a.mid, b.mid);
  k.high = mix(a.high, b.high);
  k.filter = mix(a.filter, b.filter);
  k.gain = mix(a.gain, b.gain);
  k.delay = mix(a.delay, b.delay);
  k.reverb = mix(a.reverb, b.reverb);
  return k;
}

// Everything is checked for finiteness before the range tests, and the first failure ends the
// check. Tied cue beats are accepted; falling ones are not.
bool TransitionPlan::sampling_is_bounded(const TransitionPlan& p) {
  if (p.cues.empty()) return false;
  const double bpm = p.plan_bpm();
  const double ratio = p.stretch();
  for (double v : {ratio, bpm, p.out_start_beat, p.arrival_beat, p.end_beat})
    if (!std::isfinite(v)) return false;
  if (!(bpm > 0.0 && bpm <= 81920.0) || !(ratio > 0.0)) return false;
  if (!(p.arrival_beat >= 0.0 && p.arrival_beat <= p.end_beat)) return false;
  if (std::abs(p.out_start_beat) > 1e9) return false;
  // The length limit keeps scans short: 4096 beats in steps of 0.125 are 32768 steps, well under
  // max_scan_steps.
  if (!(p.end_beat > 0.0 && p.end_beat <= 4096.0)) return false;
  if (!(p.cues.front().plan_beat >= 0.0 && p.cues.front().plan_beat <= p.end_beat)) return false;
  for (std::size_t i = 0; i < p.cues.size(); ++i) {
    const Cue& c = p.cues[i];
    if (!std::isfinite(c.plan_beat) || !std::isfinite(c.in_beat) || std::abs(c.in_beat) > 1e9)
      return false;
    if (i > 0 && c.plan_beat < p.cues[i - 1].plan_beat) return false;
  }
  return lane_bounded(p.outgoing) && lane_bounded(p.incoming);
}

std::vector<std::string> TransitionPlan::validate(const TransitionPlan& p,
                                                  const TrackStructure& out,
                                                  const TrackStructure& in) {
  std::vector<std::string> texts;
  if (!sorted(p.outgoing.keys)) texts.emplace_back("outgoing keys not sorted");
  if (!sorted(p.incoming.keys)) texts.emplace_back("incoming keys not sorted");
  // The checks below all build on the first cue, so a plan without one ends here with the texts
  // gathered so far.
  if (p.cues.empty()) {
    texts.emplace_back("no cue");
    return texts;
  }
  const bool cut_style = p.move.is_cut_style();
  const double out_origin = out.intel.grid_origin;
  const double in_origin = in.intel.grid_origin;
  const Cue& first = p.cues.front();

  if (off_bar(p.out_start_beat, out_origin, 0.01))
    texts.emplace_back("plan start off the bar grid");

  double tolerance = 0.01;
  if (cut_style) {
    const double fastest =
        std::max({finite_or(in.structure_bpm, 120.0), finite_or(p.plan_bpm(), 120.0), 120.0});
    // Cuts get 40 ms at the fastest tempo, converted to beats, plus 0.01, but at least 0.1. At 120
    // BPM, 0.08 + 0.01 is raised to 0.1; at 180 BPM it is 0.12 + 0.01 = 0.13.
    tolerance = std::max(0.1, 40.0 * fastest / 60000.0 + 0.01);
  }

  if (!p.skip_grid_checks) {
    const Cue* cue = &first;
    for (const Cue& c : p.cues)
      if (c.plan_beat <= p.arrival_beat) cue = &c;
    const double x = p.arrival_beat - cue->plan_beat + cue->in_beat;
    if (off_bar(x, in_origin, tolerance))
      texts.emplace_back("arrival off the incoming's bar grid");
  }

  if (p.move == TransitionMove::tease && p.cues.size() != 1 &&
      off_bar(first.in_beat, in_origin, 0.01))
    texts.emplace_back("vocal tease off the incoming's bar grid");

  if (!p.skip_grid_checks && std::abs(first.in_beat - std::round(first.in_beat)) > tolerance)
    texts.emplace_back("cue off the incoming's beat grid");

  const double r = std::abs(p.stretch() - 1.0);
  // A tempo reset may stretch by about 1 percent, other plans by about 6; the extra digits are
  // slack for rounding.
  const double limit = p.tempo.reset ? 0.0101 : 0.060001;
  if (r > limit) texts.push_back("stretch " + fixed(r * 100.0, 1) + "% beyond limits");

  if (p.tempo.reset && !cut_style) texts.emplace_back("tempo reset on an overlap move");

  if (p.move != TransitionMove::double_drop && !p.skip_grid_checks) {
    const double s = p.out_start_beat;
    // For a cut, lo lies 0.02 above hi, so only a region reaching across the hand-over point
    // counts: arrival 16 gives lo = s + 16.01 and hi = s + 15.99. For an overlap the range runs
    // from the plan start to the arrival.
    const double lo = s + 0.01 + (cut_style ? p.arrival_beat : 0.0);
    const double hi = s + p.arrival_beat - 0.01;
    for (const BeatRange& region : out.protected_ranges) {
      if (region.start < hi && region.end > lo) {
        texts.emplace_back("crosses a protected region");
        break;
      }
    }
  }

  if (p.low_exchange) {
    const auto [start, end] = *p.low_exchange;
    if (!std::isfinite(start) || !std::isfinite(end) || cut_style ||
        start < first.plan_beat - 0.01 || end > p.arrival_beat + 1.01)
      texts.emplace_back("low exchange outside the overlap");
  }

  for (std::int64_t i = 0; i < max_scan_steps; ++i) {
    const double t = first.plan_beat + 0.125 * static_cast<double>(i);
    // Written as a negated comparison so that a NaN end beat stops the scan at once.
    if (!(t <= p.end_beat)) break;
    const ControlKey o = evaluate(p.outgoing.keys, t);
    const ControlKey n = evaluate(p.incoming.keys, t);
    // A stopped deck can still be heard through its echo or reverb tail, so high sends keep it in
    // the low-owner test.
    const bool out_sounds = !p.outgoing.stop_beat || t < *p.outgoing.stop_beat ||
                            o.delay > 0.23f || o.reverb > 0.01f;
    if (!(owns_low(o) && out_sounds && owns_low(n))) continue;
    const bool exchanging =
        p.low_exchange && p.low_exchange->first <= t && t <= p.low_exchange->second;
    // Only the first clash is reported; otherwise one long clash would add a text for every eighth
    // of a beat.
    if (!exchanging) {
      texts.push_back("two low owners at plan beat " + fixed(t, 2));
      break;
    }
  }

  if (p.vocal_safe) {
    for (std::int64_t i = 0; i < max_scan_steps; ++i) {
      const double t = first.plan_beat + 0.125 * static_cast<double>(i);
      // The scan ends half a beat before the arrival, where applying_vocal_safe begins to open the
      // incoming caps.
      if (!(t < p.arrival_beat - 0.5 - 1e-9)) break;
      if (vocal_above_cap(evaluate(p.incoming.keys, t))) {
        texts.push_back("vocal-safe: incoming mids/highs above cap at beat " + fixed(t, 2));
        break;
      }
    }
    double until = p.end_beat;
    // The outgoing deck needs no check after its stop beat. The NaN case is split off because
    // std::min would return the NaN.
    if (p.outgoing.stop_beat)
      until = std::isnan(p.end_beat) ? *p.outgoing.stop_beat
                                     : std::min(p.end_beat, *p.outgoing.stop_beat);
    until -= 1e-9;
    for (std::int64_t i = 0; i < max_scan_steps; ++i) {
      const double t = p.arrival_beat + 0.5 + 0.125 * static_cast<double>(i);
      if (!(t < until)) break;
      if (vocal_above_cap(evaluate(p.outgoing.keys, t))) {
        texts.push_back("vocal-safe: outgoing mids/highs above cap at beat " + fixed(t, 2));
        break;
      }
    }
  }
  return texts;
}

// Move and exit effect are written as integer codes here, unlike their own serialize methods,
// which write names. Reordering either enumeration therefore changes this output.
void TransitionPlan::write_json(contracts::json::Writer& w) const {
  w.begin_object();
  w.key("move").integer(move.code());
  w.key("exitFx").integer(exit_fx.code());
  w.key("outStartBeat").f64(out_start_beat);
  w.key("arrivalBeat").f64(arrival_beat);
  w.key("endBeat").f64(end_beat);
  // Cut-style moves report 0 even if the incoming cue starts before the arrival.
  const double overlap =
      move.is_cut_style() || cues.empty() ? 0.0 : arrival_beat - cues.front().plan_beat;
  w.key("overlapBeats").f64(overlap);
  w.key("outgoingKeys").begin_array();
  for (const ControlKey& k : outgoing.keys) write_key(w, k);
  w.end_array();
  w.key("incomingKeys").begin_array();
  for (const ControlKey& k : incoming.keys) write_key(w, k);
  w.end_array();
  w.end_object();
}

std::string TransitionPlan::to_json() const {
  contracts::json::Writer w;
  write_json(w);
  return w.take();
}

}  // namespace kavrel::engine::transition
