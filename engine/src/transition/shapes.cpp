/*
 * Turns automation lanes, lists of beat and value nodes, into control keys. shape_lane sorts raw
 * nodes and spreads steps apart, shape_capped takes the lower of two lanes, and
 * shape_keys_with_knots samples seven lanes on one merged beat grid and weaves in the stem
 * changes. The last two read curves through lane_value, which walks forward and so needs nodes in
 * beat order. No state survives between calls.
 */
#include "transition/shapes.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "transition/float_order.h"

namespace kavrel::engine::transition {
namespace {

constexpr double same_beat = 1e-9;

// Sorted in total order with each beat within 1e-9 of the previous kept beat dropped.
std::vector<double> distinct_beats(std::vector<double> beats) {
  // Plain < is no valid sort order once a NaN is present, hence total_cmp.
  std::stable_sort(beats.begin(), beats.end(), [](double a, double b) { return total_cmp(a, b) < 0; });
  std::vector<double> kept;
  kept.reserve(beats.size());
  for (double b : beats)
    if (kept.empty() || !(std::abs(b - kept.back()) <= same_beat)) kept.push_back(b);
  return kept;
}

void add_beats(std::vector<double>& out, const ShapeLane& lane) {
  for (const ShapeNode& n : lane) out.push_back(n.beat);
}

}  // namespace

LaneCurves LaneCurves::neutral(double length) {
  auto flat = [length](float v) { return ShapeLane{{0.0, v, 10.0f}, {length, v, 10.0f}}; };
  LaneCurves c;
  c.low = c.mid = c.high = c.filter = c.delay = c.reverb = flat(0.0f);
  c.gain = flat(1.0f);
  return c;
}

// Linear between nodes and held flat beyond both ends. An empty lane reads 0, even for gain, whose
// neutral value is 1.
float lane_value(const ShapeLane& lane, double t) {
  if (lane.empty()) return 0.0f;
  if (t <= lane.front().beat) return lane.front().value;
  if (t > lane.back().beat) return lane.back().value;
  std::size_t i = 1;
  while (i < lane.size() && !(t <= lane[i].beat)) ++i;
  // Reached when a NaN beat makes the comparisons above false; without it lane[i] would read past
  // the end.
  if (i >= lane.size()) return lane.back().value;
  const ShapeNode& a = lane[i - 1];
  const ShapeNode& b = lane[i];
  if (b.beat - a.beat <= same_beat) return b.value;
  const float u = static_cast<float>(std::clamp((t - a.beat) / (b.beat - a.beat), 0.0, 1.0));
  return a.value + (b.value - a.value) * u;
}

ShapeLane shape_lane(ShapeLane nodes) {
  if (nodes.empty()) return nodes;
  std::stable_sort(nodes.begin(), nodes.end(), [](const ShapeNode& a, const ShapeNode& b) {
    return total_cmp(a.beat, b.beat) < 0;
  });
  ShapeLane out;
  out.reserve(nodes.size() + 1);
  for (const ShapeNode& n : nodes) {
    if (out.empty() || !(std::abs(n.beat - out.back().beat) <= same_beat)) {
      out.push_back(n);
      continue;
    }
    if (std::abs(n.value - out.back().value) <= 1e-6f) {
      out.back().ramp_ms = n.ramp_ms;
      continue;
    }
    // A step needs two distinct beats: for values 1 then 0 at beat 16, the first node moves to
    // 15.9375 and the second stays at 16. The move is skipped when it would reach the node before,
    // which keeps the beats in order.
    const double moved = out.back().beat - 0.0625;
    if (out.size() == 1 || moved - out[out.size() - 2].beat > 1e-6) out.back().beat = moved;
    out.push_back(n);
  }
  return out;
}

ShapeLane shape_capped(const ShapeLane& a, const ShapeLane& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  std::vector<double> beats;
  add_beats(beats, a);
  add_beats(beats, b);
  beats = distinct_beats(std::move(beats));
  // Fixed before the loop, because the loop appends crossings to the same vector.
  const std::size_t corners = beats.size();
  for (std::size_t i = 1; i < corners; ++i) {
    const double f = beats[i - 1];
    const double g = beats[i];
    if (!(g - f > same_beat)) continue;
    const double df = static_cast<double>(lane_value(a, f)) - lane_value(b, f);
    const double dg = static_cast<double>(lane_value(a, g)) - lane_value(b, g);
    // The minimum bends where the lanes cross, so that beat needs its own node. With a falling 1
    // to 0 and b rising 0 to 1 over beats 0 to 8, df is 1, dg is -1 and the crossing is beat 4 at
    // 0.5; the corners alone would give a flat 0.
    if ((df > 1e-6 && dg < -1e-6) || (df < -1e-6 && dg > 1e-6))
      beats.push_back(f + (g - f) * std::clamp(df / (df - dg), 0.0, 1.0));
  }
  beats = distinct_beats(std::move(beats));
  ShapeLane out;
  out.reserve(beats.size());
  for (double t : beats) {
    const float va = lane_value(a, t);
    const float vb = lane_value(b, t);
    const float v = std::isnan(va) ? vb : std::isnan(vb) ? va : std::min(va, vb);
    out.push_back({t, v, 10.0f});
  }
  return out;
}

std::vector<ControlKey> shape_keys_with_knots(const LaneCurves& c, bool keep_all,
                                              double tempo_bpm) {
  const std::array<const ShapeLane*, 7> lanes{&c.low,  &c.mid,   &c.high,  &c.filter,
                                              &c.gain, &c.delay, &c.reverb};
  std::vector<double> beats;
  for (const ShapeLane* lane : lanes) add_beats(beats, *lane);
  for (const ShapeKnot& k : c.knots) beats.push_back(k.beat);
  beats = distinct_beats(std::move(beats));
  if (beats.empty()) return {ControlKey::neutral(0.0)};

  std::vector<double> candidates;
  candidates.reserve(beats.size());
  for (std::size_t i = 0; i < beats.size(); ++i) {
    if (i > 0) {
      const double first = beats[i - 1];
      const double gap = beats[i] - first;
      // Long gaps are split evenly into steps of at most 4 beats: a gap of 10 gives n = 3 and two
      // fills.
      if (gap > 4.000000001) {
        // Bounded: plan beats lie within 4096, so a gap holds at most 1024 fills.
        const double n = std::min(std::ceil(gap / 4.0), static_cast<double>(max_scan_steps));
        for (double j = 1; j < n; ++j) candidates.push_back(first + gap * j / n);
      }
    }
    candidates.push_back(beats[i]);
  }

  std::vector<ShapeKnot> knots = c.knots;
  std::stable_sort(knots.begin(), knots.end(), [](const ShapeKnot& a, const ShapeKnot& b) {
    return total_cmp(a.beat, b.beat) < 0;
  });
  std::size_t next_knot = 0;
  std::optional<std::uint8_t> mask;
  const double tempo = std::max(tempo_bpm, 60.0);

  std::vector<ControlKey> keys;
  keys.reserve(candidates.size() + knots.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const double at = candidates[i];
    const double next = i + 1 < candidates.size() ? candidates[i + 1] : at + 1.0;
    ControlKey k;
    k.beat = at;
    k.low = lane_value(c.low, at);
    k.mid = lane_value(c.mid, at);
    k.high = lane_value(c.high, at);
    k.filter = lane_value(c.filter, at);
    k.gain = lane_value(c.gain, at);
    k.delay = lane_value(c.delay, at);
    k.reverb = lane_value(c.reverb, at);
    // Time to the next candidate, so 4 beats at 120 BPM give 2000 ms; the last key gets one beat.
    k.ramp_ms = static_cast<float>(std::max((next - at) * 60000.0 / tempo, 1.0));
    k.stems = mask;

    while (next_knot < knots.size() && knots[next_knot].beat < at - same_beat) ++next_knot;
    // A knot emits two keys at one beat: the old mask first, then the new mask with the knot's own
    // ramp. Of several knots on that beat the first in sorted order wins and the rest are skipped.
    if (next_knot < knots.size() && std::abs(knots[next_knot].beat - at) <= same_beat) {
      const ShapeKnot& knot = knots[next_knot];
      keys.push_back(k);
      mask = knot.stems;
      k.stems = mask;
      k.ramp_ms = std::max(knot.ramp_ms, 1.0f);
      keys.push_back(k);
      while (next_knot < knots.size() && std::abs(knots[next_knot].beat - at) <= same_beat)
        ++next_knot;
      continue;
    }
    const bool last = i + 1 == candidates.size();
    // Compares with the last kept key, not the last candidate, so a slow drift still produces
    // keys. The mask needs no check, since it changes only at knots, which bypass this test.
    if (!keep_all && !last && !keys.empty()) {
      const ControlKey& p = keys.back();
      auto near = [](float x, float y) { return std::abs(x - y) <= 1e-6f; };
      if (near(k.low, p.low) && near(k.mid, p.mid) && near(k.high, p.high) &&
          near(k.filter, p.filter) && near(k.gain, p.gain) && near(k.delay, p.delay) &&
          near(k.reverb, p.reverb))
        continue;
    }
    keys.push_back(k);
  }
  return keys;
}

}  // namespace kavrel::engine::transition
