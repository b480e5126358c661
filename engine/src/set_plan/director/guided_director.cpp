/*
 * Builds a running order greedily: it settles the opener, then repeatedly commits the best
 * admitted candidate and never takes a choice back. PathState carries what the gates and scores
 * need to know about the path so far, while BeamPath collects the result, so both are updated
 * after each pick. Used tracks and song hashes keep repeats out. Growth stops when the crate is
 * used up, the arc's length is reached or no candidate is left, and a path cut short this way is
 * still returned as a success.
 */
#include "set_plan/director/guided_director.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "set_plan/beam/path_state.h"
#include "set_plan/score_context.h"
#include "transition/float_order.h"

namespace kavrel::engine::set_plan {
namespace {

// The song hashes a placed track blocks: the first when known (or not 0), the others when not 0.
template <typename Visit>
void guided_song_hashes(const CrateArrays& crate, std::size_t t, Visit&& visit) {
  // With a known identity, a 0 in the first slot is a real hash value and still counts; in the
  // other two slots 0 means empty.
  for (std::size_t k = 0; k < 3; ++k) {
    const std::int32_t h = crate.song_hashes[t * 3 + k];
    if (h != 0 || (k == 0 && crate.identity_known[t])) visit(h);
  }
}

stems::AiError guided_refusal(const char* text) { return stems::AiError::gate_rejected(text); }

}  // namespace

double SetDirector::play_length(const CrateArrays& crate, std::size_t track, const ArcPoint& point) {
  const double duration = crate.duration_s[track];
  // The arc point has no say for a preview: 20 s gives 45 s and 90 s stays 90 s.
  if (crate.is_preview[track]) return std::max(duration, 45.0);
  // With 120 s at the arc point, a 300 s track gets 120 s and a 90 s track 90 s.
  if (duration > 0.0) return std::min(point.play_length_s, duration);
  return point.play_length_s;
}

stems::AiResult<BeamPath> SetDirector::plan_guided(const OfflineChapterPlan& offline,
                                                   std::optional<std::int32_t> start_track,
                                                   const CrateArrays& crate, double set_start_s,
                                                   const SetArc& arc, const ScoreContext& context,
                                                   const LinkSketching& sketcher,
                                                   std::optional<std::int32_t> reserved_last) const {
  const std::size_t n = crate.count;
  if (offline.chapters.empty() || n == 0)
    return contracts::unexpected(guided_refusal("cannot execute plan_guided with empty chapters or empty catalog"));
  const std::uint32_t banned = context.avoid_mask;
  const auto lane_banned = [&](std::size_t t) { return (banned & lane_bit(crate.lane[t])) != 0; };

  const ArcPoint first_point = arc.at(set_start_s);
  std::int32_t opener = -1;
  if (start_track) {
    if (*start_track < 0 || static_cast<std::size_t>(*start_track) >= n)
      return contracts::unexpected(guided_refusal("startTrackId is outside the crate"));
    const auto t = static_cast<std::size_t>(*start_track);
    // A requested opener obeys the same exclusions as a searched one, and a bad request is an
    // error; there is no fallback to the search.
    if (crate.excluded[t] || lane_banned(t))
      return contracts::unexpected(guided_refusal("startTrackId is excluded by the lane policy"));
    opener = *start_track;
  } else {
    std::uint64_t best_key = 0;
    for (std::size_t t = 0; t < n; ++t) {
      if (crate.excluded[t] || lane_banned(t)) continue;
      const double s = SelectionScore::opener(static_cast<std::int32_t>(t), first_point, crate, context,
                                              kNeutralSlotFlags);
      // Scores are compared as integer keys, so even a NaN score has a definite rank. The strict >
      // keeps the lowest index among equals, which makes the choice repeatable.
      const std::uint64_t key = transition::total_order_key(s);
      if (opener < 0 || key > best_key) {
        opener = static_cast<std::int32_t>(t);
        best_key = key;
      }
    }
    if (opener < 0) return contracts::unexpected(guided_refusal("no opener passes the lane policy"));
  }

  const auto o = static_cast<std::size_t>(opener);
  std::vector<bool> used(n, false);
  std::set<std::int32_t> used_hashes;  // membership only
  // The opener must be recorded before the loop, or it and other tracks with its song hash would
  // be offered again.
  used[o] = true;
  guided_song_hashes(crate, o, [&](std::int32_t h) { used_hashes.insert(h); });
  const double t0 = crate.bpm_out[o];
  PathState path = PathState::start(opener, first_point, crate, context, 255, set_start_s, t0, 255);

  BeamPath out;
  // The per-track lists start with the opener, whereas sketches and link_scores start empty: entry
  // i there belongs to the link from order[i] to order[i + 1].
  out.order.push_back(opener);
  out.start_s.push_back(set_start_s);
  out.tempo_bpm.push_back(t0);
  out.arc_points.push_back(first_point);
  out.chapter_of_track.push_back(0);
  double position = set_start_s + play_length(crate, o, first_point);
  double total_sum = 0.0;

  const std::size_t chapters = offline.chapters.size();
  const double tolerance = context.bpm_tolerance;
  while (out.order.size() < n) {
    // Tests the start of the next track, so the last one placed may play past the arc's length.
    if (arc.length_s && position >= *arc.length_s) break;
    const std::size_t placed = out.order.size();
    // The chapter follows from the share of the whole crate placed: with 40 tracks and 4 chapters,
    // 10 placed gives 10 * 4 / 40 = 1. It only labels the pick; the chapters' track lists do not
    // steer it.
    const auto chapter = static_cast<std::uint32_t>(std::min(placed * chapters / n, chapters - 1));
    const std::int32_t last = out.order.back();
    ArcPoint point = arc.at(position);
    std::optional<double> tempo_target;
    // Moves the target in a straight line from the opener's tempo: from 120 to 128 over 4 tracks,
    // one placed track gives 122 and four give 128. With pivot_tracks at 0 the pivot applies at
    // once, without a division by zero.
    if (tempo_pivot_bpm) {
      const double share = pivot_tracks == 0 ? 1.0
                                             : std::min(static_cast<double>(placed) / static_cast<double>(pivot_tracks), 1.0);
      tempo_target = t0 + (*tempo_pivot_bpm - t0) * share;
      // Written into the local point so that the gates, the scores and the stored arc point see
      // the same steered tempo.
      point.target_bpm = *tempo_target;
    }
    const std::uint8_t hint = (quick_cut_first_link && placed == 1) ? 6 : 0;

    std::int32_t best = -1;
    double best_total = 0.0;
    LinkScore best_score;
    // The cheap tests come first, because the pair, sketch, gate and score calls below run for
    // each surviving candidate at each step.
    for (std::size_t c = 0; c < n; ++c) {
      if (used[c] || crate.excluded[c]) continue;
      bool hash_taken = false;
      guided_song_hashes(crate, c, [&](std::int32_t h) { hash_taken = hash_taken || used_hashes.count(h) != 0; });
      if (hash_taken) continue;
      const double bpm_in = crate.bpm_in[c];
      // Written as a negation so that NaN is refused along with 0 and negatives; the division
      // below relies on it.
      if (!(bpm_in > 0.0)) continue;
      // Only a tolerance narrower than 6 percent filters here. At 4 percent, a path at 125 and a
      // candidate at 119 deviate by about 0.050, so the candidate is dropped; a deviation above
      // 0.06 passes on to the gates. The tiny margin keeps rounding from refusing a candidate
      // exactly at the limit.
      if (tolerance < 6.0) {
        const double dev = std::fabs(path.tempo_bpm / bpm_in - 1.0);
        if (dev > tolerance / 100.0 + 0.0000001 && dev <= 0.06) continue;
      }
      // Holds the reserved track back until one place is left: in a crate of 20 it becomes
      // eligible once 19 are placed.
      if (reserved_last && *reserved_last == static_cast<std::int32_t>(c) && placed + 1 < n) continue;
      bool song_taken = false;
      for (std::size_t k = 0; k < 3; ++k) {
        const std::int16_t song = crate.song_id(c, k);
        // The range test comes before the lookup, so neither an empty slot nor a large number is
        // used as an index.
        if (song >= 0 && static_cast<std::size_t>(song) < kMaxDenseSongs && path.used_songs.test(static_cast<std::size_t>(song)))
          song_taken = true;
      }
      if (song_taken) continue;

      const auto ci = static_cast<std::int32_t>(c);
      // Each step feeds the next: the sketch needs the pair facts, the gates need the sketch, and
      // the score takes the penalty the gates returned.
      const BeamPair pair = SetBeam::pair(last, ci, path, point, crate, context);
      const LinkSketch sketch = sketcher.sketch(crate.sides[static_cast<std::size_t>(last)], crate.sides[c], pair);
      const auto [code, penalty] = SelectionGates::evaluate(last, ci, path, point, crate, sketch, context, false, false, hint);
      if (code != gate_code::kAdmitted) continue;
      LinkScore score = SelectionScore::link(last, ci, path, point, crate, penalty, sketch, context, kNeutralSlotFlags);
      double total = score.score;
      // Each BPM away from the steered tempo costs 40 points, so 1.5 BPM off costs 60.
      if (tempo_target) total -= 40.0 * std::fabs(bpm_in - *tempo_target);
      // The first admitted candidate is taken whatever its score, even a negative one; after that
      // only a strictly better total wins, so ties go to the lower index.
      if (best < 0 || total > best_total) {
        best = ci;
        best_total = total;
        best_score = score;
      }
    }
    if (best < 0) break;

    const auto b = static_cast<std::size_t>(best);
    used[b] = true;
    guided_song_hashes(crate, b, [&](std::int32_t h) { used_hashes.insert(h); });
    // When steering, the path takes the track's own outgoing tempo; otherwise it continues at the
    // tempo the link score landed on.
    const double tempo = tempo_pivot_bpm ? static_cast<double>(crate.bpm_out[b]) : best_score.landing_bpm;
    // Must precede the copy into link_scores, so that the stored score includes the steering cost
    // and agrees with the mean.
    best_score.score = best_total;
    out.order.push_back(best);
    out.start_s.push_back(position);
    out.tempo_bpm.push_back(tempo);
    out.sketches.push_back(best_score.sketch);
    out.link_scores.push_back(best_score);
    out.arc_points.push_back(point);
    out.chapter_of_track.push_back(chapter);
    PathState::append(path, best, best_score.sketch, point, crate, context, position, tempo);
    total_sum += best_total;
    // Advanced only after the pick is stored, since position is that track's start until here.
    position += play_length(crate, b, point);
  }
  // An opener on its own has no links, and dividing would give 0 / 0.
  out.mean_link_score = out.link_scores.empty() ? 0.0 : total_sum / static_cast<double>(out.link_scores.size());
  return out;
}

}  // namespace kavrel::engine::set_plan
