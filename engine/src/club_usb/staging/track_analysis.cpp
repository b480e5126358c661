/*
 * Fills in a track's beat grid, tempo and sections from its decoded audio, and lays a constant
 * tempo out as a full list of beats. The first job reduces the stereo audio to a short mono
 * signal, estimates a grid on it and passes the downbeats and loudness on to the section search.
 * The second needs no audio, only a tempo, a starting beat and a duration. Both change the record
 * they are given in place, and both return early when their input cannot be used.
 */
#include "club_usb/staging/track_analysis.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "analysis/loudness.h"
#include "analysis/track_grid.h"

namespace kavrel::engine::club_usb {

namespace {

constexpr std::uint32_t kAnalysisRate = 22050;
constexpr double kAnalysisSpanS = 90.0;
// Tempi outside this range are not laid out beat by beat (a stored 1e300 would never end).
constexpr double kMinExpandBpm = 20.0;
constexpr double kMaxExpandBpm = 1000.0;
// Caps the whole list, beats already present included; at 1000 BPM, 0.06 s apart, that is 12000 s.
constexpr std::size_t kMaxStickBeats = 200000;

// The analysed start of the decoded audio as the single-file analysis sees it.
io::AnalysisAudio analysis_audio_of(const io::DecodedAudio& audio) {
  // The shorter channel sets the length, so channels of unequal size are never read past their
  // end.
  const std::size_t frames = std::min(audio.left.size(), audio.right.size());
  io::StreamingMonoDecimator decimator(audio.sample_rate, kAnalysisRate, kAnalysisSpanS, frames);
  for (std::size_t i = 0; i < frames && !decimator.full(); ++i) {
    decimator.push_mono(0.5f * (audio.left[i] + audio.right[i]));
  }
  io::AnalysisAudio out;
  out.sample_rate = decimator.output_rate();
  out.source_sample_rate = audio.source_sample_rate;
  out.duration_s = audio.duration_s;
  out.mono = std::move(decimator.output());
  out.integrated_lufs = analysis::compute_bs1770_integrated_lufs_mono(out.mono, out.sample_rate);
  return out;
}

}  // namespace

void derive_missing_analysis(imports::ImportedTrack& track, const io::DecodedAudio& audio) {
  const bool needs_grid = !track.beat_grid || track.beat_grid->beats_s.empty();
  const bool needs_sections = track.sections.empty();
  if ((!needs_grid && !needs_sections) || audio.sample_rate == 0 || audio.left.empty() || audio.right.empty()) {
    return;
  }
  const io::AnalysisAudio mono = analysis_audio_of(audio);
  if (mono.mono.empty()) return;
  const analysis::TrackGrid grid = analysis::estimate_track_grid(mono.mono, mono.sample_rate, mono.duration_s);
  if (needs_grid && !grid.beats.empty()) {
    crate_db::BeatGridRecord record;
    record.track_id = track.id();
    record.bpm = grid.bpm;
    // The first downbeat is preferred to the first beat: beats 0.2, 0.7, 1.2 with downbeat 0.7
    // give 0.7.
    record.first_beat_s = !grid.downbeats.empty() ? grid.downbeats.front() : grid.beats.front();
    record.confidence = grid.confidence;
    record.is_variable = false;
    record.beats_s = grid.beats;
    track.beat_grid = std::move(record);
    auto& bpm = track.record.summary.bpm;
    // A finite tempo above zero is kept even when the estimated grid has another one.
    if (!bpm || !std::isfinite(*bpm) || *bpm <= 0.0) bpm = grid.bpm;
  }
  if (needs_sections) {
    // The downbeats come from the fresh estimate, also when the track keeps a grid of its own.
    const analysis::ClubEnergyAndSections found = analysis::compute_club_energy_and_sections(
        mono.mono, grid.downbeats, mono.sample_rate, mono.integrated_lufs, mono.duration_s);
    for (const auto& s : found.sections) {
      track.sections.push_back(crate_db::TrackSectionRecord{s.label, s.start_s, s.end_s, found.energy, std::nullopt});
    }
  }
}

void expand_constant_grid(crate_db::BeatGridRecord& grid, double duration_s) {
  if (grid.is_variable || !std::isfinite(grid.bpm) || grid.bpm < kMinExpandBpm || grid.bpm > kMaxExpandBpm) return;
  if (!std::isfinite(duration_s) || duration_s <= 0.0) return;
  auto& beats = grid.beats_s;
  if (beats.empty()) {
    if (!std::isfinite(grid.first_beat_s) || grid.first_beat_s < 0.0) return;
    beats.push_back(grid.first_beat_s);
  }
  // At 120 BPM the spacing is 0.5 s: a last beat at 10.0 and a duration of 11.2 add 10.5 and 11.0,
  // and 11.5 ends the loop.
  const double spacing = 60.0 / grid.bpm;
  const double last = beats.back();
  if (!std::isfinite(last)) return;
  // Beats are placed from the last listed one so that rounding does not accumulate.
  for (std::size_t k = 1; beats.size() < kMaxStickBeats; ++k) {
    const double t = last + static_cast<double>(k) * spacing;
    if (!(t < duration_s)) break;
    beats.push_back(t);
  }
}

}  // namespace kavrel::engine::club_usb
