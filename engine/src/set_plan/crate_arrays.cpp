/*
 * Turns crate rows into parallel columns in which a track is known by its row index, and measures
 * how far apart two tracks sound. Most columns hold one value per track, but songs take 3 places,
 * artists 4 and sound values 17, so a track's block starts at its index times that width.
 * from_rows fills the columns row by row and must add the full width for each row, padding what is
 * absent. The distance methods then read those blocks by index.
 */
#include "set_plan/crate_arrays.h"

#include <algorithm>
#include <cmath>

#include "contracts/hw_records.h"
#include "set_plan/score_config.h"

namespace kavrel::engine::set_plan {
namespace {

bool positive_finite(float v) { return std::isfinite(v) && v > 0.0f; }

}  // namespace

// Each pass of the loop must append to every column, since one skipped append would shift all
// later tracks in that column.
CrateArrays CrateArrays::from_rows(const std::vector<CrateRow>& rows) {
  CrateArrays c;
  const std::size_t n = rows.size();
  auto reserve = [n](auto&... columns) { (columns.reserve(n), ...); };
  reserve(c.ids, c.id_hashes, c.family_key, c.primary_artist, c.group_key, c.identity_known,
          c.lane, c.bpm, c.bpm_in, c.bpm_out, c.energy, c.energy_confidence, c.vocal_class,
          c.key_number, c.key_mode, c.key_confidence, c.pitch_offset, c.is_preview,
          c.preview_ok, c.flags, c.rating, c.pinned, c.requested, c.peak_fit, c.hook_strength,
          c.excluded, c.has_sound, c.base_score, c.familiarity, c.lane_energy, c.vocal_amount,
          c.vocal_confidence, c.opener_fit, c.role_fit_b, c.role_fit_d, c.role_fit_e,
          c.closer_fit, c.outro_tonal, c.intro_tonal, c.outro_melody, c.intro_melody,
          c.preview_flag_a, c.preview_flag_b, c.sides, c.duration_s);
  c.song_ids.reserve(n * 3);
  c.song_hashes.reserve(n * 3);
  c.artist_slots.reserve(n * 4);
  c.sound.reserve(n * 17);
  c.index_of.reserve(n);

  // Maps a song hash to a small number shared by the tracks that carry it. The numbers follow the
  // order of first appearance.
  std::unordered_map<std::uint32_t, std::int16_t> dense;
  std::size_t handed_out = 0;

  for (std::size_t i = 0; i < n; ++i) {
    const CrateRow& r = rows[i];
    c.ids.push_back(r.id);
    c.id_hashes.push_back(contracts::fnv1a64(r.id));

    for (std::size_t s = 0; s < 3; ++s) {
      // Padding for rows with fewer than three songs; a fourth song or later is left out.
      if (s >= r.song_hashes.size()) {
        c.song_ids.push_back(-1);
        c.song_hashes.push_back(0);
        continue;
      }
      const std::uint32_t h = r.song_hashes[s];
      auto [it, fresh] = dense.try_emplace(h, std::int16_t{-1});
      // Once kMaxDenseSongs numbers are given out, a new song keeps -1, the same id as padding,
      // and only its hash tells the two apart.
      if (fresh && handed_out < kMaxDenseSongs) it->second = static_cast<std::int16_t>(handed_out++);
      c.song_ids.push_back(it->second);
      c.song_hashes.push_back(static_cast<std::int32_t>(h));
    }

    c.family_key.push_back(r.family_key);
    c.primary_artist.push_back(r.primary_artist);
    c.group_key.push_back(r.group_key);

    // The primary artist goes first, then other artists without repeats, up to four; 0 marks a
    // free place. Primary 7 with hashes 7, 0 and 9 gives 7, 9, 0, 0.
    std::array<std::int32_t, 4> slots{};
    std::size_t used = 0;
    if (r.primary_artist != 0) slots[used++] = r.primary_artist;
    for (std::uint32_t h : r.artist_hashes) {
      if (used == 4) break;
      const auto a = static_cast<std::int32_t>(h);
      if (a == 0 || std::find(slots.begin(), slots.begin() + used, a) != slots.begin() + used)
        continue;
      slots[used++] = a;
    }
    c.artist_slots.insert(c.artist_slots.end(), slots.begin(), slots.end());

    c.identity_known.push_back(r.identity_known);
    c.lane.push_back(r.lane);
    c.bpm.push_back(r.bpm);
    // A missing, zero or non-finite edge tempo falls back to the track's main tempo, which is
    // itself copied unchecked.
    c.bpm_in.push_back(positive_finite(r.bpm_in) ? r.bpm_in : r.bpm);
    c.bpm_out.push_back(positive_finite(r.bpm_out) ? r.bpm_out : r.bpm);
    c.energy.push_back(r.energy);
    c.energy_confidence.push_back(r.energy_confidence);
    c.vocal_class.push_back(r.vocal_class);
    c.key_number.push_back(r.key_number);
    c.key_mode.push_back(r.key_mode);
    c.key_confidence.push_back(r.key_confidence);
    c.pitch_offset.push_back(r.pitch_offset);
    c.is_preview.push_back(r.is_preview);
    c.preview_ok.push_back(r.preview_ok);
    c.flags.push_back(r.flags);
    c.rating.push_back(r.rating);
    c.pinned.push_back(r.pinned);
    c.requested.push_back(r.requested);
    c.peak_fit.push_back(r.peak_fit);
    c.hook_strength.push_back(r.hook_strength);
    c.excluded.push_back(r.excluded);

    c.has_sound.push_back(r.sound.has_value());
    if (r.sound) {
      const auto& v = r.sound->values;
      // Value 12 is stored as a base-2 logarithm, so a difference of 1 means a doubling. The floor
      // of 1 keeps the logarithm defined and not negative.
      for (std::size_t k = 0; k < 17; ++k)
        c.sound.push_back(k == 12 ? std::log2(std::max(v[12], 1.0f)) : v[k]);
    } else {
      // Zeros keep the width of 17; has_sound is what tells them from real values.
      c.sound.insert(c.sound.end(), 17, 0.0f);
    }

    c.base_score.push_back(r.base_score);
    c.familiarity.push_back(r.familiarity);
    c.lane_energy.push_back(r.lane_energy);
    c.vocal_amount.push_back(r.vocal_amount);
    c.vocal_confidence.push_back(r.vocal_confidence);
    c.opener_fit.push_back(r.opener_fit);
    c.role_fit_b.push_back(r.role_fit_b);
    c.role_fit_d.push_back(r.role_fit_d);
    c.role_fit_e.push_back(r.role_fit_e);
    c.closer_fit.push_back(r.closer_fit);
    c.outro_tonal.push_back(r.outro_tonal);
    c.intro_tonal.push_back(r.intro_tonal);
    c.outro_melody.push_back(r.outro_melody);
    c.intro_melody.push_back(r.intro_melody);
    c.preview_flag_a.push_back(r.preview_flag_a);
    c.preview_flag_b.push_back(r.preview_flag_b);
    if (r.sides) {
      c.sides.push_back(*r.sides);
    } else {
      // Without sides of its own, a row gets them from its tonal and melody fields, and a preview
      // is marked short_only.
      SketchSides d;
      d.out_tonal = r.outro_tonal;
      d.in_tonal = r.intro_tonal;
      d.out_melody = r.outro_melody;
      d.in_melody = r.intro_melody;
      d.short_only = r.is_preview;
      c.sides.push_back(d);
    }
    c.duration_s.push_back(positive_finite(r.duration_s) ? r.duration_s : 0.0f);
    // try_emplace keeps the first entry, so a repeated id leads to its earliest row.
    c.index_of.try_emplace(r.id, static_cast<std::uint32_t>(i));
    if (r.energy < 0.8f) ++c.low_energy_count;
  }
  c.count = n;
  // Songs that came after the limit are not in this count.
  c.distinct_songs = handed_out;
  return c;
}

// A weighted sum of four parts, each limited to 0..1, with weights that add up to 1. Two tracks
// that differ only by a doubling of value 12 are 0.35 apart. Without sound values on both sides
// there is no result, rather than a distance to the zero padding.
std::optional<float> CrateArrays::sound_distance(std::size_t a, std::size_t b) const {
  if (!has_sound[a] || !has_sound[b]) return std::nullopt;
  const float* p = &sound[a * 17];
  const float* q = &sound[b * 17];
  float sum = 0.0f;
  for (std::size_t i = 0; i < 12; ++i) sum += (p[i] - q[i]) * (p[i] - q[i]);
  // Root mean square of the first twelve differences, reaching its limit at 6.
  const float d1 = std::clamp(std::sqrt(sum / 12.0f) / 6.0f, 0.0f, 1.0f);
  const float d2 = std::min(1.0f, std::fabs(p[12] - q[12]));
  // The three differences are added first, so together they reach the limit at 0.5.
  const float d3 = std::min(
      1.0f, 2.0f * (std::fabs(p[13] - q[13]) + std::fabs(p[14] - q[14]) + std::fabs(p[15] - q[15])));
  const float d4 = std::min(1.0f, std::fabs(p[16] - q[16]) / 0.75f);
  return 0.25f * d1 + 0.35f * d2 + 0.30f * d3 + 0.10f * d4;
}

// The flag tells a measured distance (true) from an estimate made of energy and lane differences
// (false). The estimate is capped at 1 so that it shares the upper limit of the measured one.
std::pair<bool, float> CrateArrays::sound_or_proxy(std::size_t a, std::size_t b,
                                                   const ScoreConfig& config) const {
  if (auto d = sound_distance(a, b)) return {true, *d};
  const float proxy = std::fabs(energy[a] - energy[b]) * config.proxy_energy_weight +
                      config.proxy_lane_weight * static_cast<float>(distance(a, b));
  return {false, std::min(1.0f, proxy)};
}

// Takes row indexes, not lane codes.
std::uint8_t CrateArrays::distance(std::size_t a, std::size_t b) const {
  return StyleLanes::distance(lane[a], lane[b]);
}

}  // namespace kavrel::engine::set_plan
