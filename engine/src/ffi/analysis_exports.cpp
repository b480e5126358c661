// C exports of track analysis: tempo and beat grid, key, loudness, energy, sections and tags of
// one file, and the melody riff and vocal word slices of the pad modes. Each call decodes the
// start of the file as mono, analyses it and answers a JSON object; nothing is kept between calls.

#include <algorithm>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "analysis/beat_grid.h"
#include "analysis/key_chroma.h"
#include "analysis/loudness.h"
#include "analysis/performance_pads.h"
#include "dsp/analysis_dsp.h"
#include "analysis/track_grid.h"
#include "ffi/analysis_frame.h"
#include "io/audio_tags.h"
#include "kavrel/engine.h"

namespace kavrel::engine::ffi {
namespace {

using nlohmann::json;

// Seconds asked of the decoder, counted from the start of the file. At the analysis rate of 22050
// Hz, 90 s is 1,984,500 mono samples and 60 s is 1,323,000.
constexpr double kTrackSpanS = 90.0;
constexpr double kPadSpanS = 60.0;
constexpr std::size_t kVocalSliceLimit = 64;

json optional_text(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

// Works on audio that is already decoded; the path serves only for the tags and the file name. The
// grid must be estimated before the energy and sections, which take its downbeats as input.
json analyze_track(const io::AnalysisAudio& audio, const std::string& path) {
  // The rate of the mono samples, which each estimator needs. The reply's sampleRate is a
  // different value, the rate of the source.
  const double rate = audio.sample_rate;

  const dsp::KeyEstimate key = dsp::AnalysisDsp::estimate_key(audio.mono, rate);

  const analysis::TrackGrid grid = analysis::estimate_track_grid(audio.mono, rate, audio.duration_s);

  const io::AudioFileTags tags = io::probe_audio_tags(path);
  const io::ArtistTitle from_name = io::parse_artist_title_from_filename(path);

  const analysis::ClubEnergyAndSections energy = analysis::compute_club_energy_and_sections(
      audio.mono, grid.downbeats, rate, audio.integrated_lufs, audio.duration_s);

  // Created as an array so that a track without sections answers [] and not null.
  json sections = json::array();
  for (const auto& section : energy.sections) {
    sections.push_back(json{{"label", section.label}, {"startS", section.start_s}, {"endS", section.end_s}});
  }
  // Prefers the first downbeat even when a plain beat comes earlier: beats from 0.5 and downbeats
  // from 1.0 give 1.0. The final 0.0 also stands for no beats at all, which only the empty beat
  // lists reveal.
  const double first_beat = !grid.downbeats.empty() ? grid.downbeats.front()
                            : !grid.beats.empty()   ? grid.beats.front()
                                                    : 0.0;
  json reply = json::object();
  reply["ok"] = true;
  // A tag that is present wins over the file name; the name parsed from the path only fills in for
  // an absent title or artist.
  reply["title"] = tag_text(tags.title ? *tags.title : from_name.title);
  reply["artist"] = tag_text(tags.artist ? *tags.artist : from_name.artist.value_or(""));
  // Album and genre have no file-name fallback, so an absent one is passed on as an empty string.
  reply["album"] = tag_text(tags.album.value_or(""));
  reply["genre"] = tag_text(tags.genre.value_or(""));
  reply["initialKeyTag"] = optional_text(optional_tag_text(tags.initial_key));
  // The tagged tempo is reported beside the estimated "bpm" and does not influence it; the same
  // holds for initialKeyTag and musicalKey.
  reply["bpmTag"] = tags.bpm_tag ? json(*tags.bpm_tag) : json(nullptr);
  reply["bpm"] = grid.bpm;
  reply["firstBeatS"] = first_beat;
  reply["beatTimesS"] = grid.beats;
  reply["downbeatTimesS"] = grid.downbeats;
  reply["confidence"] = grid.confidence;
  reply["musicalKey"] = optional_text(key.key_name);
  reply["camelotKey"] = key.camelot ? json(key.camelot->to_string()) : json(nullptr);
  // Passed through f32_for_json because a float widened directly to double prints stray digits, as
  // 0.1f would become 0.10000000149011612.
  reply["integratedLufs"] = f32_for_json(audio.integrated_lufs);
  reply["energy"] = energy.energy;
  reply["energyRating"] = energy.energy_rating;
  reply["cuePointsS"] = energy.cue_points;
  reply["sections"] = std::move(sections);
  reply["durationS"] = audio.duration_s;
  reply["sampleRate"] = audio.source_sample_rate;
  return reply;
}

json melody_riff(const io::AnalysisAudio& audio) {
  const auto riff = analysis::extract_melody_riff(audio.mono, audio.sample_rate);
  // The inner braces become a JSON object only because each entry is a pair starting with a
  // string. Adding an entry of another shape would turn the whole list into an array.
  return json{{"ok", true},
              {"riff",
               {{"rootPitchClass", riff.root_pitch_class},
                {"isMinor", riff.is_minor},
                {"musicalKey", riff.musical_key},
                {"camelotKey", riff.camelot_key},
                {"scaleSemitones", riff.scale_semitones},
                {"pentatonicSemitones", riff.pentatonic_semitones},
                {"riffSemitones", riff.riff_semitones},
                {"riffNoteNames", riff.riff_note_names}}}};
}

json vocal_slices(const io::AnalysisAudio& audio) {
  const auto slices =
      analysis::extract_vocal_word_slices(audio.mono, kVocalSliceLimit, audio.sample_rate);
  // Starts as an array so that audio without slices answers an empty list, still with "ok": true.
  json list = json::array();
  for (const auto& slice : slices) {
    list.push_back(json{{"index", slice.index},
                        {"startS", slice.start_s},
                        {"endS", slice.end_s},
                        {"peakEnergy", f32_for_json(slice.peak_energy)}});
  }
  return json{{"ok", true}, {"durationS", audio.duration_s}, {"slices", std::move(list)}};
}

}  // namespace
}  // namespace kavrel::engine::ffi

using namespace kavrel::engine::ffi;  // NOLINT(google-build-using-namespace)
namespace io = kavrel::engine::io;

extern "C" {

KAVREL_EXPORT char* kavrel_engine_analyze_track_json(const char* path) noexcept {
  // The export name is passed along because the fault reply quotes it, so it must match the
  // function.
  return run_analysis_export(path, kTrackSpanS, "kavrel_engine_analyze_track_json",
                             [](const io::AnalysisAudio& audio, const std::string& file) {
                               return analyze_track(audio, file);
                             });
}

KAVREL_EXPORT char* kavrel_engine_extract_melody_riff_json(const char* path) noexcept {
  // The lambda ignores the path because the riff depends on the decoded audio alone.
  return run_analysis_export(path, kPadSpanS, "kavrel_engine_extract_melody_riff_json",
                             [](const io::AnalysisAudio& audio, const std::string&) {
                               return melody_riff(audio);
                             });
}

KAVREL_EXPORT char* kavrel_engine_extract_vocal_slices_json(const char* path) noexcept {
  // Uses the shorter pad span, so slices are sought only in the first 60 s of the file.
  return run_analysis_export(path, kPadSpanS, "kavrel_engine_extract_vocal_slices_json",
                             [](const io::AnalysisAudio& audio, const std::string&) {
                               return vocal_slices(audio);
                             });
}
}
