/*
 * Gives a candidate track a score, either as the first track of a set or as the one that follows a
 * given last track. Scoring a link adds up terms for energy, tempo, keys, sound, lanes, vocals,
 * roles, listener history and variety, and sets reason bits beside them. The path and crate are
 * only read, while the link sketch and gate penalty arrive ready-made and are handed back in the
 * result. Per-track tables from the context are indexed only after their count is found equal to
 * the crate's, so a table built for another crate size is ignored. Jitter depends on ids and a
 * seed, so equal inputs give equal scores.
 */
#include "set_plan/beam/selection_score.h"

#include <algorithm>
#include <cmath>

#include "core/numeric.h"
#include "set_plan/score_context.h"
#include "transition/airtime.h"

namespace kavrel::engine::set_plan {
namespace {

using transition::TransitionMove;

// NaN passes through both comparisons unchanged, so callers must check for finite input where a
// column may hold NaN.
double score_clamp(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }

// A uniform value in [-1, 1) from a 64-bit key.
double score_jitter_unit(std::uint64_t key) {
  // Neighbouring keys differ in few bits; the mix spreads them so that similar tracks or pairs do
  // not get similar jitter.
  const std::uint64_t z = splitmix64(key);
  // Dropping 11 bits leaves 53, which a double holds exactly. Scaling by 2^-53 gives [0, 1), then
  // doubling and subtracting 1 moves it to [-1, 1), so z = 0 gives -1 and 1 itself is not reached.
  return static_cast<double>(z >> 11) * 0x1.0p-53 * 2.0 - 1.0;
}

bool score_flag(const CrateArrays& crate, std::size_t t, std::uint16_t bit) {
  return (crate.flags[t] & bit) != 0;
}

// Link scoring uses this to open the +7 key lift and its bonus, and to spare such moves the flat
// key clash penalty of style 0.
bool score_hard_move(TransitionMove m) {
  return m == TransitionMove::cut || m == TransitionMove::drop_mix || m == TransitionMove::drop_swap ||
         m == TransitionMove::double_drop || m == TransitionMove::fx_exit;
}

// Whether a key change (numbers 1..12, mode 1 = A) mixes: same key, ±1/±2 in a mode, and the
// steps between the modes that keep the relative or its neighbours.
bool score_step_compatible(std::uint32_t from_number, std::uint32_t from_mode, std::uint32_t to_number,
                           std::uint32_t to_mode) {
  // The remainder of a negative number is negative in C++, hence the added 12: going from 12 to 1
  // gives -11, then 1, one step up the wheel.
  const int d = ((static_cast<int>(to_number) - static_cast<int>(from_number)) % 12 + 12) % 12;
  // The mode is not looked at here, so 8A to 8B, the relative key, passes too.
  if (d == 0) return true;
  if (from_mode == to_mode) return d == 1 || d == 2 || d == 10 || d == 11;
  // The two lists mirror each other: 8B to 5A is d = 9 and its way back, 5A to 8B, is d = 3;
  // likewise 1 and 11.
  if (from_mode == 0) return d == 1 || d == 9;  // B to A
  return d == 3 || d == 11;                      // A to B
}

}  // namespace

// Adding gamma before mixing yields the first output of a SplitMix64 stream whose state starts at
// x.
std::uint64_t splitmix64(std::uint64_t x) noexcept {
  return transition::SplitMix64::mix(x + transition::SplitMix64::gamma);
}

// Says how much one track counts as vocal in the running mean of the link score: a firm 0 or 1
// when the class is known with enough confidence, otherwise the measured amount.
double SelectionScore::vocal_record_count(std::int32_t track, const CrateArrays& crate) {
  const auto t = static_cast<std::size_t>(track);
  const float conf = crate.vocal_confidence[t];
  const VocalClass cls = crate.vocal_class[t];
  // A NaN confidence, one below 0.5 or an unknown class falls through to the amount, with a
  // non-finite amount read as 0.
  if (std::isfinite(conf) && conf >= 0.5f && cls != VocalClass::Unknown)
    return (cls == VocalClass::None || cls == VocalClass::Light) ? 0.0 : 1.0;
  return finite_or_zero(crate.vocal_amount[t]);
}

// Scores a first track, so there is no path or previous track to compare with; track must be a
// valid crate index because it is cast without a check.
double SelectionScore::opener(std::int32_t track, const ArcPoint& point, const CrateArrays& crate,
                              const ScoreContext& context, std::uint32_t slot_flags) {
  const auto t = static_cast<std::size_t>(track);
  const ScoreConfig& cfg = context.config;
  const ScoreTables& tables = context.tables;
  const bool count_matches = tables.count == crate.count;
  const double big_e = point.target_energy;
  const double conf = crate.energy_confidence[t];
  // Zero or NaN confidence fails the comparison and the lane's energy stands in for the track's
  // own.
  const double e = conf > 0.0 ? static_cast<double>(crate.energy[t]) : static_cast<double>(crate.lane_energy[t]);
  const double d = std::fabs(e - big_e);
  // A straight line in the energy miss: d = 0 earns the full weight, d = 0.5 nothing, and d = 1
  // costs the full weight.
  double s = (1.0 - 2.0 * d) * cfg.opener_energy_weight;
  // A clearly quiet track at a high target pays extra: e = 0.40 costs 0.20 * 65 = 13. Just under
  // 0.55 the cost is still about 3.25, so the score steps at that threshold.
  if (conf >= 0.3 && big_e >= 0.76) {
    if (e < 0.55)
      s += (0.6 - e) * -65.0;
    else if (conf >= 0.5 && d <= 0.16)
      s += 3.5;
  }
  // A target of 0 or less means no tempo is asked for. The cap keeps a distant tempo from
  // outweighing the other terms.
  if (point.target_bpm > 0.0)
    s += std::min(std::fabs(static_cast<double>(crate.bpm_in[t]) - point.target_bpm), cfg.opener_tempo_cap_bpm) *
         cfg.opener_tempo_per_bpm;
  s += static_cast<double>(crate.base_score[t]) + static_cast<double>(crate.opener_fit[t]) * cfg.opener_fit_weight;
  const bool preview = crate.is_preview[t];
  if (context.party) {
    s += static_cast<double>(crate.familiarity[t]) * cfg.opener_familiarity_party;
    if (count_matches) {
      if (tables.loved[t]) s += cfg.opener_loved_bonus;
      s += tables.rating_score[t];
    }
    // In party mode a preview from one of the hook lanes escapes this penalty; outside party mode
    // lane makes no difference.
    if (preview && !(context.hook_mask & lane_bit(crate.lane[t]))) s += cfg.opener_preview_penalty;
  } else {
    if (count_matches) s += tables.loved_rating[t];
    s += static_cast<double>(crate.familiarity[t]) * cfg.opener_familiarity_weight;
    if (preview) s += cfg.opener_preview_penalty;
  }
  // Comes on top of the ordinary preview penalty. A pin, an approved preview or slot bit 0x100
  // lifts it, and it applies under policy 0 alone.
  if (preview && !crate.preview_ok[t] && !crate.pinned[t] && !(slot_flags & 0x100u) && context.preview_policy == 0)
    s += cfg.preview_forbidden_penalty;
  if (count_matches) {
    // The playing track is tested first, so it takes its own penalty and not the recent one as
    // well.
    if (tables.now_playing == track)
      s += cfg.opener_now_playing_penalty;
    else if (tables.recent[t])
      s += cfg.opener_recent_penalty;
    if (tables.played_today[t]) s += cfg.played_day_penalty;
    // This table's length is checked separately, since matching counts alone do not show that it
    // was filled.
    if (t < tables.crowd_opener_delta.size()) s += tables.crowd_opener_delta[t];
    if (tables.harmonic_density[t] > 0.0f) s += 5.0 * static_cast<double>(tables.harmonic_density[t]);
  }
  if (crate.closer_fit[t] > 0.5f) s += -6.0 * static_cast<double>(crate.closer_fit[t]);
  // Keyed by the track's id hash rather than its index, so reordering the crate does not change
  // which of two near-equal openers wins.
  s += score_jitter_unit(crate.id_hashes[t] ^ context.seed) * cfg.opener_jitter;
  return s;
}

// Both indices must be valid, so the -1 that stands for "no last track" elsewhere may not be
// passed here; opener covers that case. Terms are added to s in sequence, and landing, d, tau,
// delta and g are computed early and reused by later sections.
LinkScore SelectionScore::link(std::int32_t last_track, std::int32_t candidate, const PathState& path,
                               const ArcPoint& point, const CrateArrays& crate, float gate_penalty,
                               const LinkSketch& sketch, const ScoreContext& context,
                               std::uint32_t slot_flags) {
  const auto l = static_cast<std::size_t>(last_track);
  const auto c = static_cast<std::size_t>(candidate);
  const ScoreConfig& cfg = context.config;
  const ScoreTables& tables = context.tables;
  const bool count_matches = tables.count == crate.count;
  // A pin or slot bit 0x100 marks a chosen track; it skips the sound clash block, the low-energy
  // penalty, the pace-based key term and the preview limits.
  const bool exempt = crate.pinned[c] || (slot_flags & 0x100u);
  // With no slot bit at 16 or above, lift holds at any moment; once such a bit is set, the moment
  // alone decides. It opens the +2 and +7 key moves below.
  const bool lift = point.moment == 7 || point.moment == 8 || point.moment == 9 || point.moment == 12 ||
                    slot_flags < 0x10000u;
  const bool hard = score_hard_move(sketch.move);
  const bool peak_moment = point.moment >= 8 && point.moment <= 12;
  const double pos = point.position_s;
  // One key for the pair serves each pair table lookup and the final jitter.
  const std::uint32_t key = pair_key(static_cast<std::uint32_t>(last_track), static_cast<std::uint32_t>(candidate));
  double s = 0.0;
  ReasonBits r = 0;
  const auto give = [&r](Reason reason) { r |= reason_bit(reason); };

  // ---- Energy ----
  const double target = finite_or_zero(point.target_energy);
  const double e_c = crate.energy[c];
  const double e_last = crate.energy[l];
  const double conf_c = finite_or_zero(crate.energy_confidence[c]);
  // Guards the division below against a zero, negative or NaN tolerance.
  const double tol = cfg.energy_fit_tolerance > 0.0 ? cfg.energy_fit_tolerance : 1.0;
  // A triangle around the target, halved at zero confidence. With tolerance 0.2, a miss of 0.05
  // and confidence 0.6, the track earns 0.75 * 0.8 = 0.6 of the weight.
  double fit = std::max(0.0, 1.0 - std::fabs(e_c - target) / tol) * cfg.energy_fit_weight *
               (0.5 + 0.5 * std::min(conf_c, 1.0));
  if (!std::isfinite(fit)) fit = 0.0;
  // A weakly measured track can also earn credit from its lane's typical energy, added to its own
  // fit.
  if (conf_c < 0.5) {
    const double lane_e = finite_or_zero(crate.lane_energy[c]);
    fit += std::max(0.0, 1.0 - std::fabs(lane_e - target) / tol) * cfg.lane_energy_fit_weight;
  }
  s += fit;
  if (fit != 0.0) give(Reason::EnergyFit);
  if (!exempt && e_c < 0.55 && target >= 0.78 && conf_c >= 0.3) {
    s += (0.6 - e_c) * -45.0;
    give(Reason::EnergyStep);
  }
  const double delta = e_c - e_last;
  const double tau = target - e_last;
  // The allowance widens towards the target. From 0.8 with a target of 0.5, a fall of 0.3 is free;
  // a fall to 0.4 leaves an excess of 0.1, provided the configured allowance is below 0.3.
  const double drop_allow = tau < 0.0 ? std::max(cfg.energy_step_allowance, -tau) : cfg.energy_step_allowance;
  const double rise_allow = tau > 0.0 ? std::max(cfg.energy_step_allowance, tau) : cfg.energy_step_allowance;
  double step_excess = std::max(std::max(-delta - drop_allow, delta - rise_allow), 0.0);
  if (!std::isfinite(step_excess)) step_excess = 0.0;
  // The setting is a cost per 0.1 of excess, so an excess of 0.1 applies it once.
  double step = step_excess / 0.1 * cfg.energy_step_penalty;
  const double energy_conf_min = std::min(static_cast<double>(crate.energy_confidence[c]),
                                          static_cast<double>(crate.energy_confidence[l]));
  // Below the confidence threshold the penalty shrinks with the weaker confidence of the two
  // tracks, down to nothing at 0.
  if (energy_conf_min < cfg.energy_step_confidence) step *= energy_conf_min;
  if (!std::isfinite(step)) step = 0.0;
  s += step;
  if (step != 0.0) give(Reason::EnergyStep);

  // ---- Tempo ----
  const double a = path.tempo_bpm > 0.0 ? path.tempo_bpm : static_cast<double>(crate.bpm_out[l]);
  const double b = crate.bpm_in[c];
  // Keeps the ratios below finite when a track has no tempo.
  const double q = std::max(b, 1.0);
  const double tt = point.target_bpm > 0.0 ? point.target_bpm : a;
  // Both special or both not. In a mixed pair the gap is set to 0 and no tempo matching is
  // attempted.
  const bool matched = score_flag(crate, c, track_flag::kSpecial) == score_flag(crate, l, track_flag::kSpecial);
  const double g = matched ? std::fabs(a / q - 1.0) : 0.0;
  double v = cfg.tempo_out_of_band;
  // The first limit that holds g decides, so the limits must be in ascending order.
  for (std::size_t i = 0; i < cfg.tempo_band_limits.size(); ++i) {
    if (g <= cfg.tempo_band_limits[i]) {
      v = cfg.tempo_band_scores[i];
      // Under 6 percent tolerance, a band reaching beyond it scores as out of band: tolerance 3
      // rejects limits above 0.03. Tolerances under 1 count as 1, and the tiny addend keeps a
      // limit equal to the tolerance from failing on rounding.
      if (context.bpm_tolerance < 6.0 &&
          cfg.tempo_band_limits[i] > std::max(1.0, context.bpm_tolerance) / 100.0 + 0.000000001)
        v = cfg.tempo_out_of_band;
      break;
    }
  }
  // The landing must lie within 3 percent of the candidate's tempo and 1.5 BPM of the current one.
  // At a = 124, b = 126 and target 128, the window is 122.5 to 125.5 and the landing is 125.5.
  const double lo = std::max(0.97 * q, a - 1.5);
  const double hi = std::min(1.03 * q, a + 1.5);
  // The window can be empty well below the 6 percent gap: a = 124 and q = 130 give lo = 126.1 and
  // hi = 125.5. Testing for that here keeps the clamp below from working on crossed bounds.
  const bool reset = std::fabs(a / q - 1.0) > 0.06 || lo > hi;
  double landing = reset ? tt : std::min(hi, std::max(lo, tt));
  if (reset && matched) give(Reason::TempoReset);
  if (g < 0.005)
    give(Reason::TempoHolds);
  else if (g <= 0.02)
    give(Reason::TempoSmooth);
  else if (g > 0.045)
    give(Reason::TempoBig);
  if (!matched) {
    // A mixed pair pays by the plain BPM difference, and the candidate then plays at its own
    // tempo.
    v += cfg.tempo_per_bpm * std::fabs(b - a);
    landing = b;
  } else {
    // After a reset the current tempo no longer binds, but the candidate is stretched at most 1
    // percent towards the target: q = 140 with target 128 lands on 138.6.
    if (reset) landing = std::min(1.01 * q, std::max(0.99 * q, tt));
    // Measures the tracks' own tempos in percent, whatever tempo the path has drifted to, so a gap
    // hidden by earlier stretching still counts.
    const double native = std::fabs(b / std::max(static_cast<double>(crate.bpm_out[l]), 1.0) - 1.0) * 100.0;
    v += std::max(native - cfg.tempo_free_percent, 0.0) * cfg.tempo_excess_per_percent +
         cfg.tempo_per_percent * native - 3.0 * std::fabs(landing - a);
  }
  const double change = landing - a;
  v += std::max(std::fabs(landing / q - 1.0) - cfg.stretch_free, 0.0) / 0.01 * cfg.stretch_penalty;
  if (!score_flag(crate, c, track_flag::kSpecial)) {
    const double w = std::fabs(landing - tt);
    if (matched && w <= cfg.near_target_bpm) give(Reason::NearSetTempo);
    // The outer max makes target_miss_floor the lowest value this term can take, however far the
    // landing is from the target.
    v += std::max(std::max(w - cfg.target_miss_free_bpm, 0.0) * cfg.target_miss_per_bpm, cfg.target_miss_floor);
  }
  // Tempo is weighted by 1.5 - key_priority and the key relation by key_priority + 0.5. The two
  // sum to 2, so priority 0.5 gives both a weight of 1.
  s += v * (1.5 - context.key_priority);
  // Applies when two successive tempo changes of notable size point in opposite directions;
  // smaller wobbles on either side are ignored.
  if (std::fabs(path.last_tempo_change) >= cfg.tempo_reversal_min_bpm &&
      std::fabs(change) >= cfg.tempo_reversal_min_bpm && (path.last_tempo_change > 0.0) != (change > 0.0))
    s += cfg.tempo_reversal;

  // ---- Keys ----
  const std::uint8_t rel = SetBeam::key_relation(crate.key_number[l], crate.key_mode[l], crate.key_number[c],
                                                 crate.key_mode[c]);
  const double kc = crate.key_confidence[c];
  const double kl = crate.key_confidence[l];
  // If one confidence is NaN the other is used, since the min returns kc when kl is NaN. If both
  // are, k stays NaN and the thresholds below fail.
  const double k = std::isnan(kc) ? kl : std::min(kc, kl);
  const auto valid_key = [](std::uint32_t n) { return n >= 1 && n <= 12; };
  const bool both_known = valid_key(crate.key_number[l]) && valid_key(crate.key_number[c]);
  const bool same_mode = crate.key_mode[l] == crate.key_mode[c];
  // Steps up the Camelot wheel from the last track to the candidate, from 0 to 11; meaningful only
  // where both key numbers are known.
  const int d = ((static_cast<int>(crate.key_number[c]) - static_cast<int>(crate.key_number[l])) % 12 + 12) % 12;
  const bool last_a = crate.key_mode[l] == 1;
  const bool c_a = crate.key_mode[c] == 1;
  const std::uint8_t style = context.key_style;
  // Seven steps up in the same mode is a semitone up, for example 8A to 3A. It counts as a
  // deliberate lift on a hard move, so the key penalties that test this flag are waived.
  const bool rule7 = style != 0 && context.pace == 0 && hard && same_mode && d == 7 && lift;
  // True when melody meets melody, or a tonal outro meets a tonal intro; then the key relation
  // weighs differently even in a short link.
  const bool exposed =
      (crate.outro_tonal[l] >= cfg.outro_tonal_min &&
       (crate.intro_tonal[c] >= cfg.outro_tonal_min ||
        (crate.outro_melody[l] >= cfg.melody_min && crate.intro_melody[c] >= cfg.melody_min))) ||
      (crate.outro_melody[l] >= cfg.melody_min && crate.intro_melody[c] >= cfg.melody_min);
  const double weight = exposed ? cfg.key_weight_exposed : cfg.key_weight_plain;
  if (rel <= 5 && k >= cfg.key_confidence_min) {
    // The weight is the least share and 1 the most. With a key length of 32 beats and weight 0.4,
    // 8 beats count 0.4 and 24 beats 0.75.
    double kk = std::min(std::max(static_cast<double>(sketch.beats) / cfg.key_length_beats, weight), 1.0) *
                cfg.key_relation_scores[rel] * k;
    // Clashes count double in style 0, as they are in style 1 and three quarters in other styles.
    if (kk < 0.0) kk = rule7 ? 0.0 : kk * (style == 0 ? 2.0 : style == 1 ? 1.0 : 0.75);
    s += kk * (context.key_priority + 0.5);
    if (kk > 0.0) give(Reason::KeyMatch);
    if (kk < 0.0) give(Reason::KeyClash);
  }
  if (context.pace != 0 && !exempt && rel <= 5 && k >= cfg.key_pace_confidence) {
    const double qk = std::min(k, 1.0) * (rel <= 1 ? cfg.key_pace_scores[0] : rel == 2 ? cfg.key_pace_scores[1]
                                                                                      : cfg.key_pace_scores[2]);
    if (!(qk < 0.0 && rule7)) {
      s += qk;
      give(qk > 0.0 ? Reason::KeyMatch : Reason::KeyClash);
    }
  }
  if (style != 0) {
    if (style == 2 && (rel == 1 || rel == 2)) {
      s += cfg.key_mood_bonus;
      give(Reason::KeyMatch);
    }
    if (both_known && k >= 0.3) {
      double bonus = 0.0;
      // A rising target rewards +1, +2 when lift holds, or A to B by three steps; a falling target
      // or moments 14 to 16 rewards -1, or B to A at the same number or three steps back. 5A to 8B
      // is a rising example.
      if (tau > 0.03) {
        if (same_mode && d == 1)
          bonus = 1.5;
        else if (same_mode && d == 2 && lift)
          bonus = 2.0;
        else if (last_a && !c_a && d == 3)
          bonus = 1.5;
      } else if ((tau < -0.03 || (point.moment >= 14 && point.moment <= 16)) &&
                 ((same_mode && d == 11) || (!last_a && c_a && (d == 0 || d == 9)))) {
        bonus = 1.5;
      }
      if (bonus != 0.0) {
        s += bonus;
        give(Reason::KeyMatch);
      }
    }
  } else if (rel >= 3 && rel <= 5 && k >= 0.3 && !hard) {
    s += cfg.key_clash_hard;
    give(Reason::KeyClash);
  }
  // -128 marks an unknown offset. A difference up to 25 is free, 26 costs 3.2, and the cost stops
  // at 8 from 50 on.
  if (crate.pitch_offset[l] != -128 && crate.pitch_offset[c] != -128) {
    const int diff = std::abs(static_cast<int>(crate.pitch_offset[c]) - static_cast<int>(crate.pitch_offset[l]));
    if (diff > 25) {
      s -= std::min((diff - 25) * 0.2 + 3.0, 8.0);
      give(Reason::KeyClash);
    }
  }
  // Keys are packed six bits per track, newest lowest: five bits of number, then the mode bit.
  const std::uint32_t newest_key = path.key_history & 63u;
  if (!rule7 && d != 0 && valid_key(newest_key & 31u) && valid_key(crate.key_number[c])) {
    const std::uint32_t n = std::min<std::uint32_t>(path.length, 4);
    std::uint32_t incompatible = 0;
    // Four entries give three steps. Steps touching an unknown key are skipped and do not count as
    // incompatible.
    for (std::uint32_t i = n; i-- > 1;) {  // oldest to newest: entry i is older than entry i - 1
      const std::uint32_t older = (path.key_history >> (6 * i)) & 63u;
      const std::uint32_t newer = (path.key_history >> (6 * (i - 1))) & 63u;
      if (!valid_key(older & 31u) || !valid_key(newer & 31u)) continue;
      if (!score_step_compatible(older & 31u, older >> 5, newer & 31u, newer >> 5)) ++incompatible;
    }
    const bool ok = score_step_compatible(newest_key & 31u, newest_key >> 5, crate.key_number[c], crate.key_mode[c]);
    // A single bad step is forgiven. The penalty needs a bad step now after an earlier one, or a
    // good step now after at least two bad ones.
    if ((!ok && incompatible >= 1) || (ok && incompatible >= 2)) {
      s += cfg.key_path_penalty;
      give(Reason::KeyPath);
    }
  }
  if (valid_key(crate.key_number[c]) && crate.key_number[c] == crate.key_number[l] && same_mode) {
    // The candidate itself is counted, so in style 0, with a limit of 5, the sixth track in one
    // key is the first penalised.
    const std::uint32_t run = path.key_run + 1;
    const std::uint32_t limit = style == 0 ? 5u : style == 1 ? cfg.key_run_max : 3u;
    if (run > limit) {
      s += cfg.key_run_penalty;
      give(Reason::KeyRun);
    }
  }
  if (both_known && hard && same_mode && lift &&
      (d == 1 || d == 2 || (d == 7 && context.pace == 0 && style != 0))) {
    s += cfg.rule7_bonus;
    give(Reason::Rule7Lift);
  }

  // ---- Sound ----
  const auto [measured, raw_d] = crate.sound_or_proxy(l, c, cfg);
  const double dist = finite_or_zero(raw_d);
  const std::uint8_t lane_d = crate.distance(l, c);
  if (!exempt) {
    // A measured distance ramps from no clash at 0.18 to full clash at 0.32, so 0.25 gives half.
    // Unmeasured pairs rely on the lane and feature terms.
    double m = measured ? score_clamp((dist - 0.18) / 0.14, 0.0, 1.0) * cfg.sound_clash_scale : 0.0;
    // The less the sound itself has shown, the more lane distance matters: full weight when
    // unmeasured, 0.6 when measured far and 0.2 when measured close.
    const double beta = !measured ? 1.0 : dist > 0.18 ? 0.6 : 0.2;
    const auto wild = [](StyleLane lane) {
      return lane == StyleLane::Edits || lane == StyleLane::Other || lane == StyleLane::Unknown;
    };
    // Catch-all lanes say nothing about how a track sounds, so no lane clash is drawn from them.
    if (!wild(crate.lane[l]) && !wild(crate.lane[c])) {
      if (lane_d == 3) m += beta * cfg.sound_lane_clash;
      if (lane_d == 2) m += beta * cfg.sound_lane_clash / 2.0;
    }
    // The finite check is needed because the clamp lets NaN through. The ramp runs from an energy
    // difference of 0.1 to 0.25.
    if (std::isfinite(delta) && energy_conf_min >= cfg.energy_step_confidence)
      m += score_clamp((std::fabs(delta) - 0.1) / 0.15, 0.0, 1.0) * cfg.sound_energy_clash;
    const double vocal_diff = static_cast<double>(crate.vocal_amount[c]) - static_cast<double>(crate.vocal_amount[l]);
    if (crate.vocal_confidence[c] >= cfg.vocal_confidence_min && crate.vocal_confidence[l] >= cfg.vocal_confidence_min &&
        std::isfinite(vocal_diff))
      m += score_clamp((std::fabs(vocal_diff) - 0.35) / 0.4, 0.0, 1.0) * cfg.sound_vocal_clash;
    // The cap limits what several clashes can take together.
    s -= std::min(m, 80.0);
    if (m != 0.0) give(Reason::SoundClash);
  }
  if (dist < cfg.sound_same_max) {
    s += cfg.sound_same_bonus;
    give(Reason::SoundSame);
  }
  if (path.length >= 2 && path.ring_count >= 2 && (measured || energy_conf_min >= 0.5)) {
    // ring_slot(0) is the last track, so 1 is the one before it. The track two before the last is
    // tried when the first comparison finds no near match, and the penalty is charged once.
    const auto before_last = static_cast<std::size_t>(path.ring_tracks[path.ring_slot(1)]);
    double back_d = finite_or_zero(crate.sound_or_proxy(before_last, c, cfg).second);
    if (!(back_d < cfg.sound_same_max) && path.length > 2 && path.ring_count > 2) {
      const auto two_back = static_cast<std::size_t>(path.ring_tracks[path.ring_slot(2)]);
      back_d = finite_or_zero(crate.sound_or_proxy(two_back, c, cfg).second);
    }
    if (back_d < cfg.sound_same_max) {
      s += cfg.near_duplicate_penalty;
      if (peak_moment && !exempt) s += -4.0;
      give(Reason::NearDuplicate);
    }
  }
  if (!(dist < cfg.sound_same_max)) {
    if (dist < cfg.sound_close_max) {
      s += cfg.sound_close_bonus;
      give(Reason::SoundClose);
    } else if (dist <= cfg.sound_ok_max) {
      s += cfg.sound_ok_bonus;
      give(Reason::SoundClose);
    } else {
      s += cfg.sound_far_penalty;
      give(Reason::SoundClash);
    }
  }

  // ---- Lanes ----
  switch (lane_d) {
    case 0: s += cfg.lane_same_bonus; give(Reason::LaneSame); break;
    case 1: s += cfg.lane_near_bonus; give(Reason::LaneStep); break;
    case 2: s += cfg.lane_step_penalty; give(Reason::LaneStep); break;
    default: s += cfg.lane_change_penalty; give(Reason::LaneChange); break;
  }
  if (crate.lane[c] == crate.lane[l] && crate.lane[c] == path.run_lane) {
    const std::uint32_t run = path.lane_run + 1;
    // A run includes the candidate. Lengths above lane_run_max but within lane_run_limit score
    // nothing; past the limit the term grows with each further track.
    if (run >= cfg.lane_run_min && run <= cfg.lane_run_max) {
      s += cfg.lane_run_bonus;
      give(Reason::LaneRun);
    } else if (run > cfg.lane_run_limit) {
      s += static_cast<double>(run - cfg.lane_run_limit) * cfg.lane_run_penalty;
      give(Reason::LaneRun);
    }
  }
  if ((context.secondary_mask & lane_bit(crate.lane[c])) &&
      static_cast<double>(path.secondary_count + 1) / static_cast<double>(path.length + 1) > context.lane_weight) {
    s += cfg.lane_secondary_penalty;
    give(Reason::LaneSecondary);
  }
  if (context.avoided_lane != 255 && static_cast<std::uint8_t>(crate.lane[c]) == context.avoided_lane) {
    s += cfg.lane_avoid_penalty;
    give(Reason::LaneAvoid);
  }

  // ---- Vocals ----
  const double vocal_target = finite_or_zero(point.vocal_target);
  {
    // The mean covers the candidate and up to five recent tracks. Four full vocals in six give
    // 0.67; against a target of 0.40 that is about 2.7 times the setting for 0.1.
    const std::uint32_t n = std::min<std::uint32_t>(path.ring_count, 5);
    double sum = vocal_record_count(candidate, crate);
    for (std::uint32_t back = 0; back < n; ++back) sum += vocal_record_count(path.ring_tracks[path.ring_slot(back)], crate);
    const double mean = sum / static_cast<double>(n + 1);
    if (mean > vocal_target) {
      s += (mean - vocal_target) / 0.1 * cfg.vocal_over_penalty;
      give(Reason::VocalOver);
    }
  }
  if (crate.vocal_class[l] == VocalClass::Lead && crate.vocal_class[c] == VocalClass::Lead &&
      sketch.move != TransitionMove::drop_swap) {
    // With low confidence the penalty is scaled by it, and from 0.5 on it applies in full.
    const double m = std::min(crate.vocal_confidence[l], crate.vocal_confidence[c]);
    s += cfg.lead_after_lead_penalty * (m < 0.5 ? m : 1.0);
    give(Reason::LeadAfterLead);
  } else if (crate.vocal_class[c] == VocalClass::None && !context.party && crate.vocal_confidence[c] >= 0.5f &&
             path.length >= 2) {
    // Four bits per track, newest lowest. The bonus needs both of the last two tracks to be of
    // class 2 or 3 before an instrumental.
    const auto vocal_at = [&path](unsigned back) { return (path.vocal_history >> (4 * back)) & 15u; };
    const auto sung = [](std::uint32_t cls) { return cls == 2u || cls == 3u; };
    if (sung(vocal_at(0)) && sung(vocal_at(1))) {
      s += cfg.instrumental_break_bonus;
      give(Reason::InstrumentalBreak);
    }
  }

  // ---- Roles and hooks ----
  const bool has_hook = path.hook_mark >= 0;
  // Without an earlier hook the distance is the largest integer, so any gap test passes.
  const std::int64_t h = has_hook ? static_cast<std::int64_t>(path.length) - path.hook_mark : INT64_MAX;
  double role = 0.0;
  // The moment picks which fit column counts. At 13, a hook played too recently makes the choice
  // fall on role_fit_d instead of hook strength.
  const std::uint8_t moment = point.moment;
  if (moment == 0)
    role = crate.opener_fit[c];
  else if (moment == 3 || moment == 7)
    role = crate.role_fit_b[c];
  else if (moment >= 8 && moment <= 12)
    role = crate.peak_fit[c];
  else if (moment == 13)
    role = (point.hook_gaps && h < static_cast<std::int64_t>(point.hook_gaps->first)) ? crate.role_fit_d[c]
                                                                                      : crate.hook_strength[c];
  else if (moment >= 14 && moment <= 16)
    role = crate.role_fit_e[c];
  else if (moment == 17)
    role = crate.closer_fit[c];
  else
    role = crate.role_fit_d[c];
  if (role > 0.0) {
    s += role * cfg.role_fit_weight;
    give(Reason::RoleFit);
  }
  const double hook_c = crate.hook_strength[c];
  if (context.party) {
    const std::int64_t gap = point.hook_gaps ? static_cast<std::int64_t>(point.hook_gaps->first)
                                             : static_cast<std::int64_t>(cfg.hook_gap_default);
    const bool is_hook = hook_c >= cfg.hook_min;
    if (is_hook && h >= gap) {
      s += hook_c * cfg.hook_weight;
      give(Reason::Hook);
    }
    // Once the longer gap has also passed, this bonus can add to the one above.
    if (point.hook_gaps && is_hook && h >= static_cast<std::int64_t>(point.hook_gaps->second)) {
      s += cfg.hook_spacing_bonus;
      give(Reason::Hook);
    }
    if (is_hook && crate.hook_strength[l] >= cfg.hook_min) {
      s += cfg.hook_after_hook_penalty;
      give(Reason::HookAfterHook);
    }
    if (point.hook_gaps && tables.hook_quota_on && (context.hook_mask & lane_bit(crate.lane[c]))) {
      // The floor of 1 avoids dividing by zero; an empty ring then has a share of 0 and can still
      // earn the quota bonus.
      const std::uint32_t n = std::max<std::uint32_t>(std::min<std::uint32_t>(path.ring_count, 6), 1);
      std::uint32_t in_mask = 0;
      for (std::uint32_t back = 0; back < std::min<std::uint32_t>(path.ring_count, 6); ++back)
        if (context.hook_mask & lane_bit(crate.lane[static_cast<std::size_t>(path.ring_tracks[path.ring_slot(back)])]))
          ++in_mask;
      if (static_cast<double>(in_mask) / static_cast<double>(n) < cfg.hook_quota_share) {
        s += cfg.hook_quota_bonus;
        give(Reason::HookQuota);
      }
    }
  }

  // ---- Listener and pairs ----
  s += finite_or_zero(tables.familiarity_weight * crate.familiarity[c] + crate.base_score[c]);
  if (crate.familiarity[c] >= 0.5f) give(Reason::Familiar);
  if (count_matches) {
    r |= tables.track_reasons[c];
    s += tables.track_prior[c];
    if (c < tables.crowd_track_delta.size() && tables.crowd_track_delta[c] != 0.0f) {
      s += tables.crowd_track_delta[c];
      give(tables.crowd_track_delta[c] < 0.0f ? Reason::PlayedRecently : Reason::Proven);
    }
  }
  if (tables.crowd_pairs.count(key)) {
    s += -28.0;
    give(Reason::PairFatigue);
  }
  if (const auto it = tables.pair_counts.find(key); it != tables.pair_counts.end()) {
    // The count is capped before scaling, and three earlier plays of the pair earn the full weight
    // if the cap allows them.
    s += static_cast<double>(std::min<std::uint64_t>(it->second, cfg.followed_cap)) * cfg.followed_weight / 3.0;
    give(Reason::Followed);
  }
  if (const auto it = tables.pair_priors.find(key); it != tables.pair_priors.end()) {
    const double pv = it->second;
    // Good and bad priors scale differently: 4 adds 10 and stops at 14, while -4 costs 14 and
    // stops at 20.
    if (pv > 0.0) {
      s += std::min(2.5 * pv, 14.0);
      give(Reason::Followed);
    } else if (pv < 0.0) {
      s += std::max(3.5 * pv, -20.0);
      give(Reason::OperatorPrior);
    }
  }
  if (const auto it = context.pair_lab.find(key); it != context.pair_lab.end()) {
    s += score_clamp((static_cast<double>(it->second) - cfg.pair_lab_centre) / cfg.pair_lab_scale, cfg.pair_lab_floor,
                     cfg.pair_lab_ceiling);
    give(Reason::PairLabTested);
  }
  if (tables.recent_pairs_on && tables.recent_pairs.count(key)) {
    s += cfg.pair_fatigue_penalty;
    give(Reason::PairFatigue);
  }

  // ---- Link shape and variety ----
  const double smooth = finite_or_zero(
      std::min(static_cast<double>(sketch.strength) * cfg.smooth_link_weight, cfg.smooth_link_cap));
  s += smooth;
  if (smooth > 0.0) give(Reason::SmoothLink);
  if (sketch.short_hard && sketch.move == TransitionMove::fx_exit && g <= cfg.fx_only_tempo_gap && rel <= 2) {
    s += cfg.fx_only_penalty;
    give(Reason::FxOnly);
  }
  {
    // Both indices are limited to 2 so that the lookup stays within a table of three paces by
    // three length classes; pace 1 with a long link reads entry 5.
    const std::size_t cls = std::min<std::size_t>(sketch.length_class, 2);
    const std::size_t pace = std::min<std::size_t>(context.pace, 2);
    const double want = cfg.family_shares[pace * 3 + cls];
    double have = 0.0;
    // With no links yet the share is 0, so any wanted share above 0 earns the bonus. The history
    // holds two bits per link.
    if (path.sketch_count > 0) {
      std::uint32_t same = 0;
      for (std::uint32_t i = 0; i < path.sketch_count; ++i)
        if (((path.length_history >> (2 * i)) & 3u) == cls) ++same;
      have = static_cast<double>(same) / static_cast<double>(path.sketch_count);
    }
    if (want > have) {
      s += cfg.family_mix_bonus;
      give(Reason::FamilyMix);
    }
  }
  if (peak_moment && sketch.drop_moment) {
    std::uint32_t near = 0;
    // Negative times mark empty entries and are skipped.
    for (const double at : path.double_drops_s)
      if (at >= 0.0 && pos - at <= cfg.double_drop_window_s) ++near;
    if (near < cfg.double_drop_max) {
      s += cfg.double_drop_bonus;
      give(Reason::DoubleDrop);
    }
  }
  if (crate.is_preview[c]) {
    give(Reason::Preview);
    if (!crate.preview_ok[c] && !exempt) {
      // Policy 0 takes the forbidden penalty, 1 costs nothing here, and other values apply the
      // share and alternation limits.
      if (context.preview_policy == 0) {
        s += cfg.preview_forbidden_penalty;
      } else if (context.preview_policy != 1) {
        double limit = cfg.preview_share;
        if (context.party) {
          limit = cfg.preview_share_party;
          if (!(context.party_hook_mask & lane_bit(crate.lane[c]))) s += cfg.preview_outside_lanes_penalty;
        } else {
          s += cfg.preview_limited_penalty;
        }
        // Counts the candidate on both sides of the ratio: two previews in nine tracks become
        // 3/10.
        if (static_cast<double>(path.preview_count + 1) / static_cast<double>(path.length + 1) > limit)
          s += cfg.preview_share_penalty;
        const std::uint32_t n = std::min<std::uint32_t>(path.ring_count, 5);
        std::uint32_t changes = 0;
        for (std::uint32_t back = n; back-- > 1;) {
          const bool older = crate.is_preview[static_cast<std::size_t>(path.ring_tracks[path.ring_slot(back)])];
          const bool newer = crate.is_preview[static_cast<std::size_t>(path.ring_tracks[path.ring_slot(back - 1)])];
          if (older != newer) ++changes;
        }
        // The candidate is a preview, so following a regular track makes one more switch on top of
        // those found in the ring.
        if (n > 0 && !crate.is_preview[static_cast<std::size_t>(path.ring_tracks[path.ring_slot(0)])]) ++changes;
        if (changes > cfg.preview_alternation_max) s += cfg.preview_alternation_penalty;
      }
    }
    if (point.change_weight >= cfg.preview_content_weight_min) {
      // A negative flag means unknown and has its own penalty; otherwise both flags must be set to
      // avoid the content penalty.
      if (crate.preview_flag_a[c] < 0 || crate.preview_flag_b[c] < 0) {
        s += cfg.preview_content_unknown_penalty;
        give(Reason::PreviewContent);
      } else if (!(crate.preview_flag_a[c] != 0 && crate.preview_flag_b[c] != 0)) {
        s += cfg.preview_content_penalty;
        give(Reason::PreviewContent);
      }
    }
  }
  // A non-finite time means no reservation. A track kept for a later position is held back until
  // then.
  if (count_matches && std::isfinite(tables.reserved_at[c]) && tables.reserved_at[c] > pos) {
    s += cfg.reserved_early_penalty;
    give(Reason::ReservedEarly);
  }
  // Slot bit 0 lets the reserved closer be used without this penalty; a negative index means none
  // is reserved.
  if (!(slot_flags & 1u) && tables.reserved_closer >= 0 && tables.reserved_closer == candidate) {
    s += cfg.closer_early_penalty;
    give(Reason::CloserEarly);
  }
  if (score_flag(crate, c, track_flag::kDiscovery) && tables.discovery_on) {
    const double share = static_cast<double>(path.discovery_count) / static_cast<double>(std::max<std::uint32_t>(path.length, 1));
    s += tables.discovery_share > share ? cfg.discovery_bonus : cfg.discovery_penalty;
    if (count_matches && tables.loved_or_proven[l]) s += cfg.discovery_after_known_bonus;
    give(Reason::Discovery);
  }
  if (score_flag(crate, c, track_flag::kSignature)) {
    bool near = false;
    bool within_far = false;
    // Looks for earlier signature tracks still in the ring. One inside the near window brings the
    // penalty, one only inside the far window leaves the score alone, and none in either earns the
    // bonus.
    for (std::uint32_t back = 0; back < path.ring_count; ++back) {
      const std::uint32_t slot = path.ring_slot(back);
      if (!score_flag(crate, static_cast<std::size_t>(path.ring_tracks[slot]), track_flag::kSignature)) continue;
      const double age = pos - static_cast<double>(path.ring_starts[slot]);
      if (age < cfg.signature_near_s) near = true;
      if (age < cfg.signature_far_s) within_far = true;
    }
    if (near) {
      s += cfg.signature_near_penalty;
      give(Reason::Signature);
    } else if (!within_far) {
      s += cfg.signature_bonus;
      give(Reason::Signature);
    }
  }
  if (path.length >= 2 && path.ring_count >= 2) {
    const auto before_last = static_cast<std::size_t>(path.ring_tracks[path.ring_slot(1)]);
    const bool sig_c = score_flag(crate, c, track_flag::kSignature);
    // Catches a back-and-forth pattern: the candidate matches the track before last and differs
    // from the last one.
    if (sig_c == score_flag(crate, before_last, track_flag::kSignature) &&
        sig_c != score_flag(crate, l, track_flag::kSignature)) {
      s += cfg.alternation_penalty;
      give(Reason::Alternation);
    }
  }
  // A family key of 0 means no family, and a negative callback time means none has happened yet.
  if ((context.pace == 2 || context.party) && crate.family_key[c] != 0 &&
      !(path.last_callback_s >= 0.0 && pos - path.last_callback_s < cfg.family_callback_spacing_s)) {
    for (std::uint32_t back = 0; back < path.ring_count; ++back) {
      const std::uint32_t slot = path.ring_slot(back);
      if (crate.family_key[static_cast<std::size_t>(path.ring_tracks[slot])] != crate.family_key[c]) continue;
      // The scan goes from newest to oldest and stops at the first relative old enough, so the
      // bonus is given once; more recent relatives are passed over.
      if (pos - static_cast<double>(path.ring_starts[slot]) > cfg.family_callback_age_s) {
        s += cfg.family_callback_bonus;
        give(Reason::FamilyCallback);
        break;
      }
    }
  }
  if (score_flag(crate, c, track_flag::kCleanVersion)) {
    if (count_matches && tables.clean_duplicate[c]) {
      s += cfg.clean_duplicate_penalty;
      give(Reason::Clean);
    }
    if (context.family_safe) {
      s += cfg.clean_bonus;
      give(Reason::Clean);
    }
  }
  if (score_flag(crate, c, track_flag::kIdentityUnknown) || !crate.identity_known[c]) {
    s += cfg.unknown_identity_penalty;
    give(Reason::UnknownIdentity);
  }
  // The pair key makes the jitter belong to this transition rather than to the candidate alone,
  // and a higher surprise setting widens it when its weight is positive.
  s += score_jitter_unit(static_cast<std::uint64_t>(key) ^ context.seed) *
       (tables.surprise * cfg.jitter_surprise + cfg.jitter_base);

  LinkScore out;
  const double total = s + static_cast<double>(gate_penalty);
  // A NaN or infinite total becomes 0, so that comparisons between candidates keep a valid order.
  out.score = std::isfinite(total) ? total : 0.0;
  out.reasons = r;
  out.gate_penalty = gate_penalty;
  out.landing_bpm = landing;
  out.sketch = sketch;
  return out;
}

}  // namespace kavrel::engine::set_plan
