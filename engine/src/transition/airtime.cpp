/*
 * Works out how many bars a track should stay on air, as a minimum, target and maximum, with a
 * latest beat for leaving it and a line of text that explains the result. request_for fills a
 * request from a track's structure and make turns it into a window, handing requests with an
 * excerpt end to make_excerpt. For the others a style's target passes through slot, tempo factor,
 * remaining set time and a small jitter in that order. Nothing is kept between calls, so equal
 * requests give equal windows.
 */
#include "transition/airtime.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "transition/track.h"
#include "core/numeric.h"

namespace kavrel::engine::transition::airtime {

namespace {

// Lengths in bars, with minimum <= target <= maximum; make divides by target, so it must not be 0.
struct StyleRow {
  std::string_view text;
  double minimum;
  double target;
  double maximum;
};

constexpr std::array<StyleRow, 3> kStyles{{
    {"Long blends", 112, 144, 192},
    {"Club", 88, 112, 144},
    {"Fast", 64, 80, 96},
}};

double or_zero(double x) { return finite(x) ? x : 0.0; }

// The bar line at or before x on the 4-beat grid through g.
double bar_at_or_before(double x, double g) { return std::floor((x - g) / 4.0) * 4.0 + g; }

std::string two_decimals(double r) {
  const auto hundredths = static_cast<std::int64_t>(std::round(r * 100.0));
  const std::int64_t rest = hundredths % 100;
  return std::to_string(hundredths / 100) + "." + (rest < 10 ? "0" : "") + std::to_string(rest);
}

AirtimeWindow make_excerpt(const AirtimeRequest& q) {
  const double s = or_zero(q.first_beat);
  const double t = or_zero(q.tail_beats);
  const double g0 = or_zero(q.grid_origin);
  // With an excerpt end at beat 210, a tail of 8 and the grid at 0, x is 200. The deadline stays
  // on that bar line, while the body ends at 192, the 32-beat line before it, giving 48 bars from
  // beat 0.
  const double x = *q.excerpt_end - t - 2.0;
  const double b0 = finite(x) ? bar_at_or_before(x, g0) : s;
  double b = s;
  if (finite(b0)) {
    const double p = std::floor((b0 - g0) / 32.0) * 32.0 + g0;
    b = (p <= b0 + 1e-9 && s < p) ? p : b0;
  }
  double n = std::max((b - s) / 4.0, 0.0);
  if (std::isinf(n)) n = 0.0;
  AirtimeWindow w;
  w.text = "excerpt · usable body to " + whole(b) + " · " + whole(n) + " bars";
  w.start_beat = s;
  w.target_bars = n;
  w.min_bars = std::min(n, 24.0);
  w.max_bars = n;
  w.phrase_bars = std::min(n, 24.0);
  w.deadline_beat = finite(b0) ? b0 : s;
  w.offset = finite(q.offset) && q.offset > 0 ? q.offset : 0.0;
  w.excerpt = true;
  return w;
}

}  // namespace

std::string whole(double x) {
  if (std::isnan(x)) return "0";
  const double r = std::round(x);
  // 2^63 is the first value that does not fit std::int64_t, so it and infinity become "0" before
  // the cast.
  if (std::fabs(r) >= 9223372036854775808.0) return "0";
  return std::to_string(static_cast<std::int64_t>(r));
}

AirtimeRequest request_for(const TrackStructure& s, std::uint8_t style, double tempo_ratio) {
  AirtimeRequest q;
  if (s.intel.excerpt != 0) q.excerpt_end = s.intel.usable_end;
  // The tempo ratio is already in the BPM, so the factor below stays 1 and is not applied twice.
  q.bpm = s.intel.bpm * tempo_ratio;
  q.tempo_factor = 1.0;
  q.first_beat = s.first_beat;
  q.last_beat = s.last_beat;
  q.tail_beats = 8.0;
  q.grid_origin = s.intel.grid_origin;
  q.style = style;
  return q;
}

AirtimeWindow make(const AirtimeRequest& q) {
  if (q.excerpt_end) return make_excerpt(q);

  const double s = or_zero(q.first_beat);
  const StyleRow& row = kStyles[std::min<std::size_t>(q.style, kStyles.size() - 1)];
  const double A = row.minimum, h = row.target, C = row.maximum;
  const double R = std::clamp(finite(q.tempo_factor) ? q.tempo_factor : 1.0, 0.75, 1.15);
  const bool bpm_ok = finite(q.bpm) && q.bpm > 0;

  double d = h;
  std::optional<double> slot_bars;
  if (q.slot_s && finite(*q.slot_s) && *q.slot_s > 0 && bpm_ok) {
    // A bar is 4 beats, hence 240: at 120 BPM a slot of 240 s is 120 bars.
    const double l = q.bpm * *q.slot_s / 240.0;
    if (!std::isinf(l)) {
      d = l;
      if (finite(l)) slot_bars = l;
    }
  }
  double o = d * R;
  if (!(finite(o) && o >= 0)) o = finite(h * R) ? h * R : h;

  const std::optional<std::uint32_t> left = q.queue_left ? q.queue_left : q.tracks_left;
  const bool last_three = left && *left < 4;

  double e = o;
  std::optional<double> clock;
  if (q.tracks_left && *q.tracks_left != 0 && q.clock_minutes && finite(*q.clock_minutes) &&
      bpm_ok) {
    // Shares the remaining time among the remaining tracks. At 120 BPM, 60 minutes for 10 tracks
    // is 180 bars each; with o = 112 the clamp brings that down to 151.2.
    const double k = q.bpm * (*q.clock_minutes * 60.0 / *q.tracks_left) / 240.0;
    if (finite(k)) {
      const double f = last_three ? 0.5 : 0.75;
      const double g = last_three ? 1.6 : 1.35;
      e = std::clamp(k, f * o, g * o);
      clock = k;
    }
  }

  const std::uint64_t z = SplitMix64::mix(q.stream * SplitMix64::gamma + q.seed);
  // The top 53 bits become a fraction in [0, 1), then a jitter from -10 % to just under +10 %.
  const double Y = static_cast<double>(z >> 11) * 0x1.0p-53 * 0.2 - 0.1;

  double w = last_three ? e : (1.0 + Y) * e;
  if (!finite(w)) w = finite(e) ? e : h;

  double lo = w * A / h;
  double hi = w * C / h;
  if (last_three) {
    // The tighter bound is taken only if it still leaves w inside the window.
    if (std::max(lo, 0.5 * o) <= w) lo = std::max(lo, 0.5 * o);
    if (std::min(hi, 1.6 * o) >= w) hi = std::min(hi, 1.6 * o);
  }

  AirtimeWindow out;
  // The 32-bar floor comes first, because the minimum and maximum are then fitted around the final
  // target.
  out.target_bars = finite(w) ? std::max(w, 32.0) : 32.0;
  out.min_bars = finite(lo) ? std::min(lo, out.target_bars) : std::min(A, out.target_bars);
  out.max_bars = finite(hi) ? std::max(hi, out.target_bars) : out.target_bars;

  const double x = q.last_beat - or_zero(q.tail_beats) - 2.0;
  double deadline = s;
  if (finite(x)) {
    const double b = bar_at_or_before(x, or_zero(q.grid_origin));
    if (finite(b)) deadline = b;
  }

  std::string text(row.text);
  if (slot_bars) text += " · slot " + whole(*q.slot_s) + " s → " + whole(*slot_bars) + " bars";
  text += " · ×" + two_decimals(R);
  if (clock) text += " · clock " + whole(*clock);
  if (last_three) {
    text += " · last 3";
  } else {
    const double p = std::round(Y * 100.0);
    text += " · jitter " + std::string(p > 0 ? "+" : "") + whole(p) + " %";
  }
  text += " · window " + whole(out.min_bars) + "-" + whole(out.max_bars);
  text += " · deadline " + whole(deadline);

  out.text = std::move(text);
  out.start_beat = s;
  out.phrase_bars = 32.0;
  out.deadline_beat = deadline;
  out.offset = finite(q.offset) && q.offset > 0 ? q.offset : 0.0;
  out.excerpt = false;
  return out;
}

}  // namespace kavrel::engine::transition::airtime
