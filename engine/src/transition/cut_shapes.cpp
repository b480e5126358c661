/*
 * Builds plans for cut-style handovers as lists of control keys on a beat timeline, with the
 * outgoing deck's low band dropped at or just before the handover. build picks a shape from the
 * move and exit effect; each shape starts from the shared plan and then overrides keys, cues and
 * effects. Two keys on the same beat form a step, so their order in the list matters. Alignment is
 * a separate, later stage: one function estimates how far a track's low onsets lie from its beats,
 * the other shifts a finished plan by such offsets for both decks.
 */
#include "transition/cut_shapes.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

namespace kavrel::engine::transition {
namespace {

ControlKey key(double beat, float low, float mid, float high, float filter, float gain,
               float delay, float reverb, float ramp) {
  ControlKey k;
  k.beat = beat;
  k.low = low;
  k.mid = mid;
  k.high = high;
  k.filter = filter;
  k.gain = gain;
  k.delay = delay;
  k.reverb = reverb;
  k.ramp_ms = ramp;
  return k;
}

// 8 ms before beat 4 at the shaping tempo.
double c8(const ShapeBuildInput& in) { return 4.0 - 8.0 * in.shaping_bpm() / 60000.0; }

// What every cut-style plan shares; the shaper fills keys, beats and its own fields.
TransitionPlan common(const ShapeBuildInput& in, std::string label, std::string shape,
                      std::uint16_t flags, double arrival, double end) {
  TransitionPlan p = plan_from_input(in);
  p.description = PlanDescription{std::move(label), std::move(shape), std::nullopt};
  p.flags = flags;
  p.arrival_beat = arrival;
  p.end_beat = end;
  // Fits the shapes that hand over at beat 4; the filter exit clears it because its sweep runs
  // longer.
  p.outgoing.stop_beat = 4.0;
  p.incoming.keys = {ControlKey::neutral(arrival), ControlKey::neutral(end)};
  // Ties a plan beat to a beat of the incoming track, so that track stands at arrival_in_beat when
  // the plan reaches arrival.
  p.cues = {{arrival, in.arrival_in_beat}};
  return p;
}

}  // namespace

TransitionPlan MoveShapesCut::simple_cut(const ShapeBuildInput& in) {
  TransitionPlan p = common(in, std::string(in.move.label()), "cut", 0x0901, 4.0, 4.5);
  // The key at 3.95 repeats the opening values, which holds the outgoing deck unchanged until just
  // before the cut at 4.
  p.outgoing.keys = {key(0, 0, 0, 0, 0, 1, 0, 0, 10), key(3.95, 0, 0, 0, 0, 1, 0, 0, 10),
                     key(4, -24, 0, 0, 0, 0, 0, 0, 8), key(4.5, -24, 0, 0, 0, 0, 0, 0, 10)};
  // The pickup brings the incoming track in one beat early, so it needs at least one beat of
  // material ahead of the arrival; with less, the cue would point before the track's start.
  const bool pickup = in.pre_roll && !in.vocal_safe &&
                      (in.move == TransitionMove::cut || in.move == TransitionMove::drop_mix) &&
                      in.arrival_in_beat >= 1.0;
  if (pickup) {
    const double c = c8(in);
    // The incoming low band stays down until c, where the paired keys open it. At 120 BPM, 8 ms is
    // 0.016 beat, so c is 3.984.
    p.incoming.keys = {key(3, -24, 0, 0, 0, 1, 0, 0, 10), key(c, -24, 0, 0, 0, 1, 0, 0, 10),
                       key(c, 0, 0, 0, 0, 1, 0, 0, 16), key(4.5, 0, 0, 0, 0, 1, 0, 0, 10)};
    // Both sides of the cue go back by one beat, so plan beat 4 still meets arrival_in_beat.
    p.cues = {{3.0, in.arrival_in_beat - 1.0}};
  }
  return p;
}

TransitionPlan MoveShapesCut::vinyl_brake(const ShapeBuildInput& in) {
  TransitionPlan p = common(in, "Vinyl Brake", "1 bar brake", 0x0501, 4.0, 5.0);
  p.brake = 1;
  p.exit_fx = ExitFX::brake;
  // The keys hold full gain up to beat 4 and then step to silence; the slowing itself is not in
  // them but comes from the brake setting.
  p.outgoing.keys = {key(0, 0, 0, 0, 0, 1, 0, 0, 10), key(2, 0, 0, 0, 0, 1, 0, 0, 10),
                     key(4, 0, 0, 0, 0, 1, 0, 0, 4), key(4, 0, 0, 0, 0, 0, 0, 0, 4),
                     key(5, 0, 0, 0, 0, 0, 0, 0, 10)};
  return p;
}

TransitionPlan MoveShapesCut::signature_wash(const ShapeBuildInput& in) {
  TransitionPlan p = common(in, "The Wash", "1 bar wash", 0x0501, 4.0, 8.0);
  p.exit_fx = ExitFX::wash;
  p.outgoing.loop = in.out_loop;
  p.phase_marks = {{0, 4, {2, 0}}, {4, 8, {2, 1}}};
  p.echo = EchoSetup{0.75, 2.0, 42.0f, 0.28f, 250.0f};
  // The floor of 3.55 keeps this key after the one at 3.5 however high the tempo; at ordinary
  // tempos it has no effect.
  const double c = std::max(c8(in), 3.55);
  // Filter and reverb climb towards beat 4, the low band steps out at c, and the gain falls from
  // beat 6 to 8 while delay and reverb hold their level.
  p.outgoing.keys = {
      key(0, 0, 0, 0, 0, 1, 0, 0, 10),          key(1, 0, 0, 0, 0.14f, 1, 0, 0.12f, 10),
      key(2, 0, 0, 0, 0.24f, 1, 0.28f, 0.26f, 10), key(3, 0, 0, 0, 0.34f, 1, 0.28f, 0.42f, 10),
      key(3.5, 0, 0, 0, 0.40f, 1, 0.28f, 0.48f, 10), key(c, 0, 0, 0, 0.46f, 1, 0.28f, 0.56f, 10),
      key(c, -24, 0, 0, 0.46f, 1, 0.28f, 0.56f, 8),  key(4, -24, 0, 0, 0.5f, 1, 0.28f, 0.56f, 10),
      key(6, -24, 0, 0, 0.5f, 1, 0.28f, 0.56f, 10),  key(8, -24, 0, 0, 0.5f, 0, 0.28f, 0.56f, 10)};
  return p;
}

TransitionPlan MoveShapesCut::echo_exit(const ShapeBuildInput& in) {
  TransitionPlan p = common(in, "Echo Exit", "1 bar echo", 0x0501, 4.0, 8.0);
  p.exit_fx = ExitFX::echo;
  EchoSetup e{0.5, 3.0, 30.0f, 0.3f, 250.0f};
  if (in.echo) {
    e = *in.echo;
    // A supplied echo keeps its own wet level just when the echo-send capability is present, else
    // 0.22 is used. The built-in setup above is taken as it is.
    e.wet = in.caps[cap_hp_echo_send] ? in.echo->wet : 0.22f;
  }
  p.echo = e;
  const float s = e.wet;
  const double c = std::max(c8(in), 3.55);
  // The wet level is also the delay value of the keys, from on_beat to the end. The list is in
  // beat order as long as on_beat lies between 0 and c.
  p.outgoing.keys = {key(0, 0, 0, 0, 0, 1, 0, 0, 10),     key(e.on_beat, 0, 0, 0, 0, 1, s, 0, 10),
                     key(c, 0, 0, 0, 0, 1, s, 0, 10),     key(c, -24, 0, 0, 0, 1, s, 0, 8),
                     key(4, -24, 0, 0, 0, 1, s, 0, 10),   key(8, -24, 0, 0, 0, 0, s, 0, 10)};
  return p;
}

TransitionPlan MoveShapesCut::quartic_filter_exit(const ShapeBuildInput& in) {
  // An even seed gives 16 beats and an odd one 12, labelled "4 bars" and "3 bars"; skipping the
  // grid checks forces 12.
  const int sweep = in.skip_grid_checks ? 12 : (in.seed % 2 == 0 ? 16 : 12);
  const double s = sweep;
  const std::string shape = std::to_string(static_cast<int>(std::round(s / 4.0))) + " bars";
  TransitionPlan p = common(in, "Filter Exit", shape, 0x0501, s, s + 4.0);
  p.exit_fx = ExitFX::none;
  // The shared stop at beat 4 would fall inside the sweep.
  p.outgoing.stop_beat.reset();
  auto& keys = p.outgoing.keys;
  for (int i = 0; i < sweep; ++i) {
    // The fourth power makes the filter rise fast and then level off: halfway, rest is 0.5 and the
    // value is already 0.33 * 0.9375, about 0.31.
    const double rest = 1.0 - i / s;
    keys.push_back(key(i, 0, 0, 0, static_cast<float>(0.33 * (1.0 - rest * rest * rest * rest)),
                       1, 0, 0, 10));
  }
  const double early = s - 8.0 * in.shaping_bpm() / 60000.0;
  // At most half a beat before the handover, which keeps this key after the last sweep key at s -
  // 1.
  const double c = std::isnan(early) ? early : std::max(early, s - 0.5);
  keys.push_back(key(c, 0, 0, 0, 0.33f, 1, 0, 0, 10));
  keys.push_back(key(c, -24, 0, 0, 0.33f, 1, 0, 0, 8));
  // Eight keys half a beat apart cover the 4 beats of tail. The filter goes on from 0.33 to 0.60
  // while the gain follows a quarter cosine: 0.71 at k = 4 and zero at k = 8.
  for (int k = 1; k <= 8; ++k)
    keys.push_back(key(s + k / 2.0, -24, -12, -6, static_cast<float>(0.33 + 0.03375 * k),
                       static_cast<float>(std::cos(k * std::numbers::pi / 16.0)), 0, 0, 10));
  return p;
}

TransitionPlan MoveShapesCut::build(const ShapeBuildInput& in) {
  if (in.move != TransitionMove::fx_exit) return simple_cut(in);
  switch (in.exit_fx.code()) {
    case ExitFX::none:
      return quartic_filter_exit(in);
    case ExitFX::brake:
      return vinyl_brake(in);
    case ExitFX::wash:
      // A wash needs the echo send as well as one of the two wash permissions; lacking either, it
      // falls back to the echo exit.
      if (in.caps[cap_hp_echo_send] && (in.wash_ok || in.caps[cap_wash]))
        return signature_wash(in);
      return echo_exit(in);
    case ExitFX::echo:
      break;
  }
  return echo_exit(in);
}

namespace CutAlign {
namespace {

// Offsets under 2 ms or not finite count as none; larger ones are held within 40 ms.
double usable_offset(double ms) {
  if (!std::isfinite(ms) || std::abs(ms) < 2.0) return 0.0;
  return std::clamp(ms, -40.0, 40.0);
}

}  // namespace

// For each beat around center it finds the steepest low-band rise within a quarter beat and turns
// its distance from the beat into an angle. Averaging the angles as vectors gives the offset, and
// the length of the mean tells how well the beats agree. Beat times are in seconds.
std::optional<LowAlignment> measure_low_bins(std::span<const std::uint8_t> e,
                                             std::span<const double> t, std::int64_t center,
                                             std::int64_t window) {
  const auto n = static_cast<std::int64_t>(e.size());
  const auto m = static_cast<std::int64_t>(t.size());
  if (m < 4 || n < 16) return std::nullopt;
  const std::int64_t w = std::min<std::int64_t>(window, 64);
  const std::int64_t lo = std::max<std::int64_t>(center - w, 0);
  // Ends at m - 2 because each beat also reads the time of the next one.
  const std::int64_t hi = std::min<std::int64_t>(center + w, m - 2);
  if (hi <= lo) return std::nullopt;

  auto at = [&e](std::int64_t b) { return static_cast<double>(e[static_cast<std::size_t>(b)]); };
  auto floor3 = [&](std::int64_t b) { return std::min({at(b - 3), at(b - 2), at(b - 1)}); };

  double sum_sin = 0.0;
  double sum_cos = 0.0;
  std::uint64_t count = 0;
  double period_sum = 0.0;
  std::uint64_t periods = 0;
  for (std::int64_t i = lo; i <= hi; ++i) {
    const double beat = t[static_cast<std::size_t>(i)];
    const double d = t[static_cast<std::size_t>(i + 1)] - beat;
    // Intervals must lie between 0.2 and 1 s, that is between 300 and 60 BPM. The negated form
    // also rejects NaN.
    if (!(d > 0.2 && d < 1.0)) continue;
    period_sum += d;
    ++periods;
    const double half = std::max(std::round(d * 0.25 * bins_per_second), 2.0);
    const double f = std::round(beat * bins_per_second);
    // Must precede the casts below, since converting a value outside the integer's range is
    // undefined.
    if (!std::isfinite(f) || std::abs(f) > 1e15) continue;
    // The limits leave room for the neighbours: floor3 reads three bins back, and the peak and
    // crossing tests read up to two bins ahead.
    const std::int64_t bl = std::max(static_cast<std::int64_t>(f - half), std::int64_t{3});
    const std::int64_t bh = std::min(static_cast<std::int64_t>(f + half), n - 3);
    if (!(bl < bh)) continue;

    std::int64_t onset = -1;
    double best = 0.0;
    for (std::int64_t b = bl; b <= bh; ++b) {
      const double rise = at(b) - floor3(b);
      // The rise is taken over the lowest of the three bins before, and a minimum level is asked
      // for as well. Of equal rises the earliest wins.
      if (rise > 23.0 && at(b) > 63.0 && (onset < 0 || rise > best)) {
        onset = b;
        best = rise;
      }
    }
    if (onset < 0) continue;

    const std::int64_t o = onset;
    // Halfway between the floor and the local peak: 20 and 120 give 70.
    const double g = (std::max({at(o), at(o + 1), at(o + 2)}) + floor3(o)) / 2.0;
    double position = static_cast<double>(o);
    for (std::int64_t p = o - 2; p <= o + 1; ++p) {
      const double a = at(p);
      const double b = at(p + 1);
      if (b - a > 1e-6 && a < g && g <= b) {
        // Interpolates where the level crosses g: with 40 in bin 10 and 100 in bin 11, a g of 70
        // gives 10.5. Without a crossing the onset bin itself stands.
        position = static_cast<double>(p) + std::clamp((g - a) / (b - a), 0.0, 1.0);
        break;
      }
    }
    // The added 0.5 takes the middle of the bin. Dividing by the beat length makes a full circle
    // one beat, so tempo drift does not distort the mean.
    const double phase =
        2.0 * std::numbers::pi * ((position + 0.5) / bins_per_second - beat) / d;
    sum_sin += std::sin(phase);
    sum_cos += std::cos(phase);
    ++count;
  }
  if (count <= 7) return std::nullopt;
  // 1 when all onsets sit at the same phase, near 0 when they are scattered; below 0.6 the offset
  // is not reported.
  const double r = std::sqrt(sum_sin * sum_sin + sum_cos * sum_cos) / static_cast<double>(count);
  if (r < 0.6) return std::nullopt;
  const double period = periods > 0 ? period_sum / static_cast<double>(periods) : 0.5;
  // Turns the angle back into milliseconds: a tenth of pi at a 0.5 s period is 25 ms. Positive
  // means that onsets come after the beat.
  double offset = std::atan2(sum_sin, sum_cos) / (2.0 * std::numbers::pi) * period * 1000.0;
  offset = std::abs(offset) < 2.0 ? 0.0 : std::clamp(offset, -40.0, 40.0);
  return LowAlignment{offset, r, count};
}

// Works on a copy, and plans of other styles come back unchanged. The outgoing offset moves the
// plan's timeline, the incoming one moves the positions in the incoming track.
TransitionPlan aligned(const TransitionPlan& plan, double out_offset_ms, double in_offset_ms) {
  if (!plan.move.is_cut_style()) return plan;
  const double a = usable_offset(out_offset_ms);
  const double b = usable_offset(in_offset_ms);
  const double bpm = plan.plan_bpm() >= 60.0 ? plan.plan_bpm() : 60.0;
  // Milliseconds to plan beats: 20 ms at 120 BPM is 0.04.
  const double shift = a * bpm / 60000.0;
  // Beat 0 stays fixed as the plan's start, and a later beat cannot be pushed down to it. Keys
  // that share a beat move alike, so steps stay steps.
  auto moved = [shift](double x) { return x > 1e-6 ? std::max(x + shift, 1e-4) : x; };

  TransitionPlan p = plan;
  for (ControlKey& k : p.outgoing.keys) k.beat = moved(k.beat);
  for (ControlKey& k : p.incoming.keys) k.beat = moved(k.beat);
  p.arrival_beat = moved(p.arrival_beat);
  if (p.outgoing.stop_beat) p.outgoing.stop_beat = moved(*p.outgoing.stop_beat);
  if (p.echo) p.echo->on_beat = moved(p.echo->on_beat);
  for (PhaseMark& mark : p.phase_marks) {
    mark.start = moved(mark.start);
    mark.end = moved(mark.end);
  }
  // Uses the arrival already moved above, so the plan still ends at least 0.1 beat after it.
  if (p.end_beat > 1e-6) p.end_beat = std::max(p.end_beat + shift, p.arrival_beat + 0.1);
  // Converts at the incoming track's own tempo: a plan at 126 BPM with stretch 1.05 gives 120, so
  // 10 ms is 0.02 beat.
  const double in_shift = std::max(bpm / std::max(p.stretch(), 0.5), 60.0) * b / 60000.0;
  for (Cue& c : p.cues) {
    c.plan_beat = moved(c.plan_beat);
    c.in_beat = std::max(c.in_beat + in_shift, 0.0);
  }
  return p;
}

}  // namespace CutAlign
}  // namespace kavrel::engine::transition
