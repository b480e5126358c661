/*
 * Builds a transition plan for two overlapping tracks by drawing gain, EQ, filter and knot lanes
 * for the outgoing and incoming side over one beat axis: 0 is the start, a the arrival, e the end.
 * One pass fixes the geometry, hands over the bass, draws the move's own lanes, then adjusts them
 * for vocals, loudness and entry holds before turning them into keys. The steps edit the same two
 * lane sets, so their order matters. When level profiles exist, a loudness forecast checks the
 * result, and two of the moves are redrawn with gentler settings if it fails. Cut styles take a
 * separate path.
 */
#include "transition/move_shapes.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "transition/cut_shapes.h"
#include "transition/plan_checks.h"

namespace kavrel::engine::transition {
namespace {

using Move = TransitionMove;
constexpr double pi = std::numbers::pi;

// Raw nodes without the shape_lane pass, for lanes that get more nodes added or are used as they
// are.
ShapeLane nodes(std::initializer_list<std::pair<double, double>> points) {
  ShapeLane lane;
  lane.reserve(points.size());
  for (const auto& [beat, value] : points) lane.push_back({beat, static_cast<float>(value), 10.0f});
  return lane;
}

ShapeLane shaped(std::initializer_list<std::pair<double, double>> points) {
  return shape_lane(nodes(points));
}

// Dereferences both level profiles, so callers must check them first. A NaN forecast fails the
// gate, since both comparisons are then false.
bool gate_passes(const TransitionPlan& plan, const ShapeBuildInput& in) {
  const RmsForecast f = PlanGates::sliding_rms_forecast(
      plan, MoveShapes::stem_profile(*in.out_levels), MoveShapes::stem_profile(*in.in_levels));
  return f.dip_db <= 2.5 && f.bulge_db <= 1.0;
}

struct Geometry {
  double a;  // arrival
  double t;  // tail
  double e;  // end
  double b;  // tempo, at least 60
};

Geometry geometry(const ShapeBuildInput& in, double tail) {
  Geometry g{};
  // Written as a comparison so that NaN, like any overlap under 4, becomes 4. Later code relies on
  // a being at least 4.
  g.a = in.overlap_beats >= 4.0 ? in.overlap_beats : 4.0;
  if (in.move == Move::bass_swap) {
    g.t = tail;
  } else if (in.move == Move::double_drop) {
    // The negated test sends a NaN window to 16 as well. The double drop lanes place nodes at a +
    // 8.5 and e - 8, which stay in order with either length.
    g.t = in.skip_grid_checks || !(in.double_drop_window >= 32.0) ? 16.0 : 32.0;
  } else {
    // Half the overlap within 4 to 8 beats: an overlap of 10 gives 5, one of 32 gives 8.
    g.t = std::clamp(g.a / 2.0, 4.0, 8.0);
  }
  g.e = g.a + g.t;
  g.b = in.shaping_bpm();
  return g;
}

// Moves the low band from one track to the other so that both are not at full level together: a
// crossfade over the last 8 beats before arrival for long blends, otherwise a quick switch that
// ends at a.
void bass_handover(const ShapeBuildInput& in, const Geometry& g, LaneCurves& out,
                   LaneCurves& inc, TransitionPlan& plan) {
  const double a = g.a;
  const double e = g.e;
  const bool gradual = a >= 64.0 && in.long_blend && !in.skip_grid_checks &&
                       (in.move == Move::phrase_blend || in.move == Move::eq_swap);
  if (gradual) {
    ShapeLane o = nodes({{0, 0}});
    ShapeLane n = nodes({{0, -24}, {a - 8, -24}});
    for (int i = 0; i <= 8; ++i) {
      // The inner floor keeps log10 finite when the sine or cosine reaches zero; the outer one
      // stops the fade at -24 dB.
      auto db = [](double v) { return std::max(20.0 * std::log10(std::max(v, 0.001)), -24.0); };
      // Cosine and sine keep the summed power steady: at i = 4 both are 0.707, about -3 dB each.
      o.push_back({a - 8 + i, static_cast<float>(db(std::cos(i * pi / 16.0))), 10.0f});
      n.push_back({a - 8 + i, static_cast<float>(db(std::sin(i * pi / 16.0))), 10.0f});
    }
    o.push_back({e, -24.0f, 10.0f});
    n.push_back({e, 0.0f, 10.0f});
    out.low = shape_lane(std::move(o));
    inc.low = shape_lane(std::move(n));
    plan.low_exchange = {{a - 8, a}};
    return;
  }
  // 8 ms expressed in beats, about 0.016 at 120 BPM. The outgoing low falls in one such step and
  // the incoming low rises in the next, so the fall is complete before the rise begins.
  const double sw = std::clamp(0.008 * g.b / 60.0, 0.01, 0.1);
  out.low = shaped({{0, 0}, {std::max(a - 2 * sw, 0.0), 0}, {std::max(a - sw, 0.005), -24}, {e, -24}});
  inc.low = shaped({{0, -24}, {std::max(a - sw, 0.005), -24}, {a, 0}, {e, 0}});
}

// Only eq_swap reads duck and only bass_swap reads in_level; changing them has no effect on the
// other moves.
void move_lanes(const ShapeBuildInput& in, const Geometry& g, float duck, float in_level,
                LaneCurves& out, LaneCurves& inc) {
  const double a = g.a;
  const double e = g.e;
  const double h = std::max(a / 2.0, 2.0);
  const auto seed = static_cast<std::uint32_t>(in.seed);
  const ShapeLane out_fall = shaped({{0, 1}, {a, 1}, {e, 0}});
  switch (in.move.code()) {
    case Move::fade:
      out.gain = shaped({{0, 1}, {a, 0.707}, {e, 0}});
      inc.gain = shaped({{0, 0}, {a, 0.707}, {e, 1}});
      break;
    case Move::phrase_blend:
      inc.gain = MoveShapes::ladder_nodes(seed, a);
      inc.gain.push_back({e, 1.0f, 10.0f});
      out.gain = out_fall;
      inc.mid = shaped({{0, -6}, {std::max(a - 4, 1.0), -2}, {a, 0}, {e, 0}});
      out.mid = shaped({{0, 0}, {a, -3}, {e, -12}});
      break;
    case Move::eq_swap:
      inc.gain = shaped({{0, 0}, {std::min(h, 4.0), 0.75}, {a, 1}, {e, 1}});
      out.gain = out_fall;
      // With duck at -10 the incoming mid goes -10, -5, 0 while the outgoing mid goes 0, -4, -10
      // by arrival, so the two trade places in the mids.
      inc.mid = shaped({{0, duck}, {h, duck / 2.0}, {a, 0}, {e, 0}});
      out.mid = shaped({{0, 0}, {h, 0.4 * duck}, {a, duck}, {e, -18}});
      inc.high = shaped({{0, -6}, {h, 0}, {e, 0}});
      out.high = shaped({{0, 0}, {h, -4}, {e, -12}});
      break;
    case Move::bass_swap:
      inc.gain = shaped({{0, 0}, {std::min(a / 2.0, 4.0), in_level}, {a, 1}, {e, 1}});
      out.gain = out_fall;
      inc.mid = shaped({{0, -8}, {a, 0}, {e, 0}});
      out.mid = shaped({{0, 0}, {a, -3}, {e, -12}});
      break;
    case Move::filter_blend:
      inc.gain = shaped({{0, 0}, {std::min(a / 4.0, 2.0), 0.8}, {a, 1}, {e, 1}});
      out.gain = out_fall;
      inc.filter = shaped({{0, 0.52}, {std::max(a - 2, 1.0), 0.25}, {a, 0}, {e, 0}});
      out.filter = shaped({{0, 0}, {a, 0.35}, {e, 0.55}});
      break;
    case Move::double_drop: {
      const double gp = 0.008 * g.b / 60.0;
      ShapeLane n = MoveShapes::ladder_nodes(seed, a);
      // Holds the incoming track to 0.7 before the drop; the levels then switch within 8 ms either
      // side of a.
      for (ShapeNode& node : n) node.value = static_cast<float>(node.value * 0.7);
      ShapeLane o = nodes({{0, 1}, {a - gp, 1}, {a + gp, 0.71}, {e - 8, 0.71}});
      for (const ShapeNode& node : nodes({{a - gp, 0.7}, {a + gp, 0.79}, {e - 8, 0.79}}))
        n.push_back(node);
      // Over the last 8 beats the incoming gain climbs from 0.79 to 1 while the outgoing one
      // follows a cosine from 0.71 to 0.
      for (int k = 1; k <= 8; ++k) {
        n.push_back({e - 8 + k, static_cast<float>(0.79 + 0.21 * k / 8.0), 10.0f});
        o.push_back({e - 8 + k, static_cast<float>(0.71 * std::cos(k * pi / 16.0)), 10.0f});
      }
      inc.gain = std::move(n);
      out.gain = std::move(o);
      inc.mid = shaped({{0, -14}, {a / 2, -14}, {a / 2 + 1, -10}, {a - gp, -10}, {a + gp, 0}, {e, 0}});
      inc.high = shaped({{0, -10}, {a / 2, -10}, {a / 2 + 1, -8}, {a - gp, -8}, {a + gp, 0}, {e, 0}});
      out.mid = shaped({{0, 0}, {a - gp, 0}, {a + gp, -3}, {a + 7.5, -3}, {a + 8.5, -6}, {e, -12}});
      out.filter = shaped({{0, 0}, {e - 8, 0}, {e, 0.5}});
      break;
    }
    case Move::stem_build:
      out.gain = out_fall;
      inc.gain = shaped({{0, 0}, {std::min(a / 4.0, 2.0), 0.9}, {a, 1}, {e, 1}});
      out.knots = {{0, 15, 40}, {a, 4, 40}};
      inc.knots = {{0, 1, 40}, {a, 11, 40}, {std::min(a + 4, e), 15, 40}};
      break;
    case Move::tease:
      out.gain = out_fall;
      // The gain is zero from 31.5 to 32 so that the cue jump at beat 32, set in
      // build_overlap_once when there is a tease source, falls in silence. The knot at 32 belongs
      // to the same moment; move all three together.
      inc.gain = shaped({{0, 0.85}, {29.5, 0.85}, {31.5, 0}, {32, 0}, {std::min(a, 36.0), 0.85},
                         {a, 1}, {e, 1}});
      out.knots = {{0, 7, 40}};
      inc.knots = {{0, 8, 40}, {32, 15, 40}};
      break;
    default:
      break;
  }
}

// Covers just the moves that set no knots of their own; stem_build and tease have already written
// theirs and must not be overwritten.
void vocal_handover(const ShapeBuildInput& in, const Geometry& g, LaneCurves& out) {
  switch (in.move.code()) {
    case Move::fade: case Move::phrase_blend: case Move::eq_swap: case Move::bass_swap:
    case Move::filter_blend: case Move::double_drop:
      break;
    default:
      return;
  }
  if (!in.out || !in.in || in.out->intel.stem_flag == 0 || in.out->vocal_ranges.empty() ||
      in.in->vocal_ranges.empty())
    return;
  const double x = in.in->vocal_ranges.front().start;
  // Plan beat 0 plays arrival_in_beat, so this is the incoming track's first vocal in plan beats,
  // less 2 beats of margin, rounded down to a multiple of 4. A vocal at 70 with arrival at 50
  // gives 18, hence 16. A vocal that comes too early clamps to 0.
  const double t = std::clamp(4.0 * std::floor((x - in.arrival_in_beat - 2.0) / 4.0), 0.0, g.a);
  if (std::isnan(t)) return;
  out.knots = {{0, 15, 40}, {t, 7, 40}};
}

// Lowers the incoming gain at arrival when that track is the louder one, by up to 4 dB, and lets
// it return to full by the end. Must run after move_lanes, whose gain lane it reads and rewrites.
void give_way(const ShapeBuildInput& in, const Geometry& g, LaneCurves& inc, TransitionPlan& plan) {
  if (!in.out_levels || !in.in_levels) return;
  const float ga = lane_value(inc.gain, g.a);
  const double d = in.in_levels->level_db - in.out_levels->level_db;
  if (!(d >= 0.7499999701976776)) return;
  const auto y = static_cast<float>(std::min(d, 4.0));
  if (y < 0.75f) return;
  const double gain = std::pow(10.0, -static_cast<double>(y) / 20.0);
  // Leaves the lane alone if it would end up under half gain. A lane at 1 passes even at 4 dB
  // (about 0.63), but a fade's 0.707 would drop to about 0.45.
  if (ga * gain < 0.5) return;
  const double rate = std::min(y / g.a, 0.24);
  if (in.move == Move::double_drop || in.move == Move::tease) {
    for (ShapeNode& n : inc.gain) {
      // Zero up to arrival and 1 at the end, so the cut applies in full before a and fades out
      // over the tail. Scaling node by node keeps the dips and steps of these two moves.
      const double ease = std::clamp((n.beat - g.a) / g.t, 0.0, 1.0);
      n.value = static_cast<float>(n.value * (gain + (1.0 - gain) * ease));
    }
  } else {
    // Replaces the move's whole gain lane with a plain ramp, so ladder steps drawn earlier are
    // lost here.
    inc.gain = shaped({{0, 0}, {g.a, ga * gain}, {g.e, 1}});
  }
  plan.give_way = GiveWay{y, rate, gain};
}

void entry_holds(const ShapeBuildInput& in, const Geometry& g, LaneCurves& inc) {
  const double a = g.a;
  const double e = g.e;
  // This hold is counted back from arrival: with a = 32 and a hold of 8, mids and highs stay
  // capped until beat 24 and open by 25. A hold under one beat opens at arrival instead.
  if (in.in_mid_hold && a > *in.in_mid_hold) {
    const double s = std::max(a - *in.in_mid_hold, 0.0);
    const double end = std::isnan(a) ? s + 1 : std::min(s + 1, a);
    inc.mid = shape_capped(inc.mid, nodes({{0, -14}, {s, -14}, {end, 0}, {e, 0}}));
    inc.high = shape_capped(inc.high, nodes({{0, -8}, {s, -8}, {end, 0}, {e, 0}}));
  }
  // This hold is counted from the start of the plan. If both are set, it caps the lanes already
  // capped above.
  if (in.in_entry_hold) {
    const double x = *in.in_entry_hold;
    const double end = std::min(x + 1, e);
    inc.mid = shape_capped(inc.mid, nodes({{0, -12}, {x, -12}, {end, 0}, {e, 0}}));
    inc.high = shape_capped(inc.high, nodes({{0, -6}, {x, -6}, {end, 0}, {e, 0}}));
  }
}

}  // namespace

StemProfile MoveShapes::stem_profile(const LevelProfile& l) {
  return StemProfile{l.band_weights[0], l.band_weights[1], l.band_weights[2], l.band_weights[3],
                     l.level_db};
}

// Rising gain steps for the incoming track, reaching 1 before arrival; callers add the nodes after
// that. Only overlaps of 64 beats or more use the seed: its lowest two bits shift the first step
// and the next two the second, each by -1.5 to +1.5 beats. With a = 64 and seed 6 the steps fall
// at 16.5 and 31.5.
ShapeLane MoveShapes::ladder_nodes(std::uint32_t seed, double a) {
  if (a >= 64.0) {
    const double first = std::clamp(16.0 + (seed & 3u) - 1.5, 8.0, 24.0);
    const double second = std::clamp(a - 32.0 + ((seed >> 2) & 3u) - 1.5, 24.0, a - 8.0);
    return nodes({{0, 0}, {4, 0}, {first, 0.55}, {second, 0.75}, {a - 4, 1}});
  }
  if (a >= 32.0) return nodes({{0, 0}, {4, 0}, {8, 0.55}, {a - 8, 0.85}, {a - 4, 1}});
  if (a >= 16.0) return nodes({{0, 0}, {2, 0}, {4, 0.6}, {a - 4, 1}});
  return nodes({{0, 0}, {1, 0}, {std::max(a / 2.0, 1.5), 1}});
}

TransitionPlan MoveShapes::build_overlap_once(const ShapeBuildInput& in, float duck,
                                              float in_level, double tail) {
  const Geometry g = geometry(in, tail);
  TransitionPlan p = plan_from_input(in);
  p.outgoing.loop = in.out_loop;
  p.cues = {{0.0, in.arrival_in_beat}};
  p.phase_marks = {{0, g.a, {2, 0}}, {g.a, g.e, {2, 1}}};
  const double bars = std::max(std::round(g.a / 4.0), 1.0);
  p.description = PlanDescription{std::string(in.move.label()),
                                  std::to_string(static_cast<long long>(bars)) + " bars",
                                  std::nullopt};
  p.flags = 0x0901;
  p.arrival_beat = g.a;
  p.end_beat = g.e;

  // Neutral lanes spanning the whole plan, so whatever a move does not set stays neutral.
  LaneCurves out = LaneCurves::neutral(g.e);
  LaneCurves inc = LaneCurves::neutral(g.e);
  bass_handover(in, g, out, inc, p);
  move_lanes(in, g, duck, in_level, out, inc);
  vocal_handover(in, g, out);
  give_way(in, g, inc, p);
  entry_holds(in, g, inc);

  const bool keep_all = in.move == Move::double_drop || in.move == Move::tease;
  p.outgoing.keys = shape_keys_with_knots(out, keep_all, g.b);
  p.incoming.keys = shape_keys_with_knots(inc, keep_all, g.b);
  if (in.move == Move::tease && in.tease_source) {
    p.cues = {{0.0, *in.tease_source}, {32.0, in.arrival_in_beat + 32.0}};
    p.phase_marks.push_back({0, g.e, {0, 1}});
  }
  if (in.vocal_safe) return applying_vocal_safe(p);
  return p;
}

// The first attempt is kept if there are no level profiles, if it passes the gate, or if the move
// has no settings to vary.
TransitionPlan MoveShapes::build(const ShapeBuildInput& in) {
  if (in.move.is_cut_style()) {
    TransitionPlan p = MoveShapesCut::build(in);
    if (in.cut_offsets) return CutAlign::aligned(p, in.cut_offsets->first, in.cut_offsets->second);
    return p;
  }
  TransitionPlan plan = build_overlap_once(in, -10.0f, 0.8f, 16.0);
  if (!in.out_levels || !in.in_levels) return plan;
  if (gate_passes(plan, in)) return plan;
  const bool bass = in.move == Move::bass_swap;
  if (!bass && in.move != Move::eq_swap) return plan;

  struct Setting {
    float duck, in_level;
    double tail;
  };
  // Tried in order: a quieter incoming entry first, then a tail cut from 16 to 8 beats.
  const Setting bass_ladder[] = {{-10, 0.7f, 16}, {-10, 0.6f, 16}, {-10, 0.6f, 8}};
  // Eases the mid duck step by step. The tail is the same throughout because geometry uses it only
  // for bass_swap.
  const Setting eq_ladder[] = {{-8, 0.8f, 16}, {-6, 0.8f, 16}, {-4, 0.8f, 16}};
  const Setting* ladder = bass ? bass_ladder : eq_ladder;
  // Takes the first fallback without running the gate on it.
  if (in.skip_grid_checks)
    return build_overlap_once(in, ladder[0].duck, ladder[0].in_level, ladder[0].tail);
  for (int i = 0; i < 3; ++i) {
    plan = build_overlap_once(in, ladder[i].duck, ladder[i].in_level, ladder[i].tail);
    // The last setting is returned whether or not it would pass, so a plan always comes back.
    if (i == 2 || gate_passes(plan, in)) break;
  }
  return plan;
}

}  // namespace kavrel::engine::transition
