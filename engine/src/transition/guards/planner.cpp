/*
 * Counts a set's recent links into history figures, lists the overlap lengths to try for a move,
 * tests whether a built plan keeps its level, and hashes a tried combination into a 64-bit key.
 * The functions keep no state between calls and do not call each other; callers join them. Input
 * that is NaN, infinite or out of range is mostly folded into a usable value, such as zero room or
 * quarter beat 0, instead of being reported.
 */
#include "transition/guards/planner.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "contracts/hw_records.h"

namespace kavrel::engine::transition {
namespace {

using M = TransitionMove;

bool in(TransitionMove m, std::initializer_list<M::Code> codes) {
  return std::find(codes.begin(), codes.end(), m.code()) != codes.end();
}

// Writes the value low byte first, so the key does not depend on the machine's byte order. The
// running hash goes in as the start value, which makes the order of folds part of the key.
std::uint64_t fold_u64(std::uint64_t h, std::uint64_t v) {
  char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((v >> (8 * i)) & 0xffu);
  return contracts::fnv1a64(std::string_view(bytes, 8), h);
}

// x * 4 to the nearest integer (halves away from zero), saturated into 0..2^64 - 1.
std::uint64_t quarter_beats(double x) {
  // 64.1 gives 256.4 and so 256; 64.125 gives 256.5 and so 257.
  const double q = std::round(x * 4.0);
  // The negated test also sends NaN to 0, along with zero and negative beats.
  if (!(q > 0.0)) return 0;
  // Checked before the cast, because converting a double outside the integer's range is undefined.
  if (q >= 18446744073709551616.0) return ~std::uint64_t{0};
  return static_cast<std::uint64_t>(q);
}

}  // namespace

History History::make(const MoveContext& context) {
  History h;
  const auto& recent = context.recent_links;
  h.links = recent.size();
  h.window12 = std::min<std::uint64_t>(h.links, 12);
  h.window_30min = h.window_90min = h.links;
  if (context.set_minutes > 0.0) {
    // Average minutes per link turn the time windows into link counts. With 20 links in 60 minutes
    // a is 3, so the 30-minute window is 10 links and the 90-minute one is 30, cut to the 20 that
    // exist. The shorter window asks for at least 8 links. Without a set length both windows span
    // the whole history.
    const double a = context.set_minutes / static_cast<double>(std::max<std::uint64_t>(h.links, 1));
    const double links = static_cast<double>(h.links);
    h.window_90min = static_cast<std::uint64_t>(std::min(std::max(std::floor(90.0 / a), 1.0), links));
    h.window_30min = static_cast<std::uint64_t>(std::min(std::max(std::ceil(30.0 / a), 8.0), links));
  }
  const bool wide = context.cap_beats >= 64.0;
  bool cut_run = true, blend_run = true, pure_run = true;
  for (std::uint64_t k = 0; k < h.links; ++k) {
    // The list is oldest first, so it is read from the back and k is the link's age.
    const auto& [fx, move] = recent[recent.size() - 1 - k];
    if (k == 0) h.last_move = move;
    if (k == 1) h.move_before_last = move;
    if (k < 6) {
      ++h.uses_last6[move.code()];
      h.fades_last6 += move == M::fade;
    }
    if (k < 4) h.filters_last4 += move == M::filter_blend;
    if (k < 5) {
      h.cuts_last5 += move == M::cut;
      h.fx_exits_last5 += move == M::fx_exit;
    }
    const bool double_drop = move == M::double_drop;
    if (k < 8) h.double_drops_last8 += double_drop;
    if (k < h.window_30min) h.double_drops_30min += double_drop;
    if (k < h.window_90min) h.double_drops_90min += double_drop;
    if (k < 9) h.stem_builds_last9 += move == M::stem_build;
    if (k < 11) h.brakes_last11 += fx == ExitFX::brake;
    if (k < 7) h.washes_last7 += fx == ExitFX::wash;

    // Each flag stays false once broken, so the sums below give the length of the newest unbroken
    // run, not a total.
    cut_run = cut_run && move.is_cut_style();
    blend_run = blend_run && !move.is_cut_style();
    pure_run = pure_run && in(move, {M::fade, M::phrase_blend, M::eq_swap, M::bass_swap,
                                     M::filter_blend, M::stem_build, M::tease});
    h.cut_run += cut_run;
    h.blend_run += blend_run;
    h.pure_blend_run += pure_run;

    if (k < 12) {
      // A link enters at most one family. Swaps are judged by the present context's cap, and below
      // 64 beats neither bass_swap nor eq_swap is counted.
      if (in(move, {M::cut, M::drop_mix, M::drop_swap, M::double_drop, M::fx_exit}))
        ++h.family_counts.drop_handoffs;
      else if (move == M::bass_swap && wide)
        ++h.family_counts.bass_swaps;
      else if (in(move, {M::fade, M::phrase_blend, M::filter_blend, M::stem_build, M::tease}) ||
               (move == M::eq_swap && wide))
        ++h.family_counts.long_blends;
    }
  }
  return h;
}

std::vector<double> MoveBook::overlaps(TransitionMove move, bool capped, double room, double cap) {
  if (capped && !std::isnan(cap) && cap <= room) room = cap;
  // Negative, NaN or infinite room becomes 0, which the later steps return as the single length 0.
  if (!std::isfinite(room) || !(room > 0.0)) room = 0.0;
  std::vector<double> listed;
  switch (move.code()) {
    case M::fade: listed = {16.0}; break;
    case M::eq_swap:
    case M::stem_build: listed = {32.0, 64.0}; break;
    case M::bass_swap:
    case M::double_drop: listed = {32.0, 16.0}; break;
    default: listed = {room}; break;
  }
  std::vector<double> out;
  for (double v : listed)
    if (v <= room) out.push_back(v);
  if (move == M::phrase_blend || move == M::filter_blend) {
    auto add = [&out](double v) {
      if (std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
    };
    // Room 128 gives 128, 96, 64, 32. Room 192 gives 192, 96, 48, since half the room repeats 96
    // and is dropped.
    if (room > 96.0) add(96.0);
    if (room >= 32.0) add(room / 2.0);
    if (room >= 64.0) add(room / 4.0);
  }
  // Keeps the list non-empty: eq_swap with 20 beats of room fits neither 32 nor 64 and gets 20.
  if (out.empty()) out.push_back(room);
  return out;
}

bool MoveBook::holds_level(const TransitionPlan& plan, const TrackStructure& out,
                          const TrackStructure& in, std::optional<LoudnessForecast> forecast) {
  if (plan.move.is_cut_style()) return true;
  if (!TransitionPlan::sampling_is_bounded(plan)) return false;
  const double offset = plan.out_start_beat;
  if (const auto pre = plan_loudness::structure_level(out, std::max(offset - 8.0, 0.0))) {
    // One sample per bar up to the arrival: arrival beat 32 gives 8 samples, at offsets 0 to 28.
    const double n = std::max(1.0, std::round(plan.arrival_beat / 4.0));
    double sum = 0.0;
    std::int64_t count = 0;
    for (std::int64_t i = 0; static_cast<double>(i) < n && i < max_scan_steps; ++i) {
      if (const auto level = plan_loudness::structure_level(out, offset + 4.0 * static_cast<double>(i))) {
        // Decibels are averaged as power, then turned back, so loud bars weigh as they should in a
        // mean level.
        sum += std::pow(10.0, *level / 10.0);
        ++count;
      }
    }
    if (count > 0) {
      const double mean_db = 10.0 * std::log10(sum / static_cast<double>(count));
      if (*pre - 1.5 > mean_db) return false;
    }
  }
  if (!forecast) forecast = PlanLevels{plan, out, in, false}.forecast(0.25);
  if (!forecast) return false;
  // The limit lies a hair above 1.5, so a dip that exceeds 1.5 dB by rounding alone still passes.
  return std::isfinite(forecast->dip_db) && forecast->dip_db <= 1.5000000000000027;
}

std::uint64_t RefusalCache::fingerprint(std::string_view out_id, std::string_view in_id,
                                        std::uint64_t out_revision, std::uint64_t in_revision,
                                        double beat_a, double beat_b, std::uint8_t move,
                                        std::uint8_t effect) {
  constexpr std::uint64_t mix = 0x1EFAC7090AEF4A21ull;
  // Each id is hashed to a fixed eight bytes before folding, so where one id ends and the next
  // begins cannot blur. Order counts: A into B and B into A get different input.
  std::uint64_t h = contracts::fnv1a64(out_id);
  h = fold_u64(h, contracts::fnv1a64(in_id));
  h = fold_u64(h, out_revision);
  h = fold_u64(h, in_revision);
  h = (h ^ move) * mix;
  h = (h ^ effect) * mix;
  h = fold_u64(h, quarter_beats(beat_a));
  return fold_u64(h, quarter_beats(beat_b));
}

}  // namespace kavrel::engine::transition
