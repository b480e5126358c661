// Exports of an arrangement for other programs: M3U8 playlist, Serato crate, rekordbox collection,
// Ableton Live set, the project backup, and the tracks' rendered edits the DJ sets may carry.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numeric>

#include "contracts/text_util.h"
#include "crate_db/records.h"
#include "imports/ableton.h"
#include "imports/import_model.h"
#include "imports/rekordbox.h"
#include "imports/serato.h"
#include "stems/remix_bounce.h"
#include "timeline/arrangement.h"

namespace kavrel::engine::timeline {

namespace {

namespace fs = std::filesystem;

// Pads to two digits so that names sort in play order up to 99: 3 gives "03. ", while 100 simply
// grows to "100. ".
std::string numbered(std::size_t number, const std::string& text) {
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "%02zu. ", number);
  return prefix + text;
}

// The name shown in playlists and reports, with a fixed fallback so that an unnamed project still
// gets one.
std::string set_name_of(const TimelineArrangement& a) {
  return a.project_name.empty() ? std::string("Kavrel Timeline") : a.project_name;
}

// Tracks in the order they are heard.
std::vector<const TimelineTrackBlock*> play_order(const TimelineArrangement& a) {
  // The pointers refer to a.tracks itself, so the result is valid only while the arrangement lives
  // and its track list is unchanged.
  std::vector<const TimelineTrackBlock*> out;
  for (const auto& t : a.tracks) out.push_back(&t);
  // Stable, so tracks that start together keep their stored order and get the same numbers in
  // every export.
  std::stable_sort(out.begin(), out.end(), [](const auto* x, const auto* y) { return x->start_s < y->start_s; });
  return out;
}

// The edit of one block: that block alone from its trim-in point, at the master tempo. Its file
// name comes from the slugged track id, so no id can put it outside the set's folder.
io::IoResult<std::string> render_track_edit(const TimelineArrangement& a, const TimelineTrackBlock& t,
                                            const std::string& folder, std::size_t number,
                                            const DjSetExportOptions& options) {
  // Only the project name, the master tempo and this block are copied in. Without neighbours there
  // are no hand-over fades, and the volume curves and sample clips of the full arrangement do not
  // reach the edit.
  TimelineArrangement one;
  one.project_name = a.project_name;
  one.master_bpm = a.master_bpm;
  one.tracks.push_back(t);
  // Moved to the start of the timeline, otherwise the edit would open with silence as long as the
  // block's original start time.
  one.tracks.front().start_s = 0.0;
  char prefix[16] = "";
  // With numbers on, the third track's file is "03_", the slug, then "_edit.wav"; with numbers off
  // the prefix stays empty.
  if (options.add_file_numbers) std::snprintf(prefix, sizeof prefix, "%02zu_", number);
  const std::string base = prefix + stems::sanitize_slug(t.track_id) + "_edit";
  const std::string wav = (fs::path(folder) / (base + ".wav")).string();
  const std::string format = contracts::ascii_lower(options.audio_format);
  // The format is compared in lower case. FLAC and MP3 go through the bundle render, and the path
  // it reports is returned; any other value falls through to a plain 24-bit WAV.
  if (format == "flac" || format == "mp3") {
    auto bundle = one.render_offline_audio_bundle(wav, 44100, std::nullopt,
                                                  format == "flac" ? BundleMode::Flac : BundleMode::Mp3);
    if (!bundle) return bundle.take_error();
    return bundle.value().output_path;
  }
  // Rendered at 44100 Hz, the same rate that set_tracks writes into each track's record.
  auto rendered = one.render_offline_wav_with_bit_depth(wav, 44100, 24, std::nullopt);
  if (!rendered) return rendered.take_error();
  return wav;
}

// What both DJ set exports need: the tracks in play order, the paths of the edits made for them
// (empty when edits are off) and the number of cues of both kinds.
struct SetTracks {
  std::vector<imports::ImportedTrack> tracks;
  std::vector<std::string> rendered_edits;
  std::size_t cue_count = 0;
};

// Builds the track list shared by the Serato and rekordbox exports. When edits are requested this
// renders audio for each track, so it can take long; the first failure ends the export, and edits
// finished before it stay on disk.
io::IoResult<SetTracks> set_tracks(const TimelineArrangement& a, const std::string& output_path,
                                   const DjSetExportOptions& options) {
  SetTracks out;
  // Case does not matter. A mode that matches none of the names below gives tracks without cues,
  // not an error.
  const std::string cue_mode = contracts::ascii_lower(options.cue_mode);
  // Edits are placed next to the set file. A bare file name has no parent folder, and "." then
  // stands for the current one.
  const std::string folder = fs::path(output_path).parent_path().string();
  std::size_t number = 0;
  for (const TimelineTrackBlock* t : play_order(a)) {
    // Counted from 1 in play order; the same number goes into the title and the edit's file name,
    // so the two match.
    ++number;
    contracts::TrackSummary s;
    s.id = t->track_id;
    s.uri = t->file_path;
    s.title = options.add_file_numbers ? numbered(number, t->title) : t->title;
    s.artist = t->artist;
    s.duration_s = t->duration_s;
    s.sample_rate = 44100;
    // A BPM that is zero, negative or not finite is left unset rather than exported.
    if (std::isfinite(t->bpm) && t->bpm > 0.0) s.bpm = t->bpm;
    s.camelot_key = t->camelot;
    double cue_in = std::max(t->trim_in_s, 0.0);
    // The mix-out offset is counted from the trim-in point and limited to the track's length. A
    // trim of 8 s and an offset of 180 s in a 200 s track put the cues at 8 and 188 s of the
    // source file.
    double cue_out = cue_in + std::clamp(t->mix_out_offset_s, 0.0, t->duration_s);
    if (options.include_track_edits) {
      auto edit = render_track_edit(a, *t, folder.empty() ? "." : folder, number, options);
      if (!edit) return edit.take_error();
      // From here the track points at the edit instead of the source file, so the cues and the BPM
      // have to describe the edit as well.
      s.uri = edit.value();
      out.rendered_edits.push_back(edit.value());
      // The edit starts at the block's trim-in point and plays at the master tempo.
      cue_in = 0.0;
      cue_out = std::clamp(t->mix_out_offset_s, 0.0, t->duration_s);
      s.bpm = a.render_bpm();
    }
    imports::ImportedTrack track;
    // The summary is moved from here and must not be read afterwards; the code below takes the id
    // from the block instead.
    track.record = crate_db::TrackInsertRecord::from_summary(std::move(s));
    track.source_id = t->track_id;
    // "all" satisfies this test and the next one, so such a track carries four cues: two hot and
    // two memory.
    if (cue_mode == "hot" || cue_mode == "hot_cues" || cue_mode == "all") {
      track.hot_cues.push_back(contracts::HotCue{0, cue_in, std::string("Mix In"), std::nullopt});
      track.hot_cues.push_back(contracts::HotCue{1, cue_out, std::string("Mix Out"), std::nullopt});
    }
    if (cue_mode == "memory" || cue_mode == "memory_cues" || cue_mode == "all") {
      // The suffixes give the two memory cues of a track different ids.
      track.memory_cues.push_back(contracts::MemoryCue{t->track_id + "-in", cue_in, std::string("Mix In"), std::nullopt});
      track.memory_cues.push_back(contracts::MemoryCue{t->track_id + "-out", cue_out, std::string("Mix Out"), std::nullopt});
    }
    out.cue_count += track.hot_cues.size() + track.memory_cues.size();
    out.tracks.push_back(std::move(track));
  }
  return out;
}

// Sends binary data through the text writer. The view is built with an explicit length, so zero
// bytes inside the crate do not end it early.
io::IoStatus write_bytes_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  return write_timeline_text_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

// Each track becomes two lines, an #EXTINF line with length and name and then its path, in play
// order. The entries point at the source files; no edits are rendered here.
io::IoResult<nlohmann::json> TimelineArrangement::export_playlist_m3u8(const std::string& output_path,
                                                                      bool add_file_numbers) const {
  std::string text = "#EXTM3U\n#PLAYLIST:" + set_name_of(*this) + "\n";
  std::size_t number = 0;
  for (const TimelineTrackBlock* t : play_order(*this)) {
    ++number;
    // Without an artist the title stands alone, so no entry begins with a stray " - ".
    std::string name = t->artist.empty() ? t->title : t->artist + " - " + t->title;
    if (add_file_numbers) name = numbered(number, name);
    // Line breaks would end the entry early: a title cannot carry them into the playlist.
    std::replace(name.begin(), name.end(), '\n', ' ');
    std::replace(name.begin(), name.end(), '\r', ' ');
    std::string location = t->file_path;
    std::replace(location.begin(), location.end(), '\n', ' ');
    // The length is rounded to whole seconds and not allowed below 0: 244.6 s is written as 245.
    text += "#EXTINF:" + std::to_string(std::lround(std::max(t->duration_s, 0.0))) + "," + name + "\n" + location + "\n";
  }
  if (auto st = write_timeline_text_file(output_path, text); !st) return st.error();
  return nlohmann::json{{"ok", true},
                        {"format", "playlist_m3u8"},
                        {"outputPath", output_path},
                        {"tracksExported", tracks.size()},
                        {"bytesWritten", text.size()}};
}

// The crate is written last, after any edits have been rendered, so a failed edit leaves no new
// crate behind. The set's name appears only in the returned report; the crate writer receives just
// the tracks.
io::IoResult<nlohmann::json> TimelineArrangement::export_serato_set(const std::string& output_path,
                                                                   const DjSetExportOptions& options) const {
  auto set = set_tracks(*this, output_path, options);
  if (!set) return set.take_error();
  const auto bytes = imports::serato::export_serato_crate(set.value().tracks);
  if (auto st = write_bytes_file(output_path, bytes); !st) return st.error();
  return nlohmann::json{{"ok", true},
                        {"format", "serato_crate"},
                        {"outputPath", output_path},
                        {"crateName", set_name_of(*this)},
                        {"tracksExported", set.value().tracks.size()},
                        {"cueCount", set.value().cue_count},
                        {"addFileNumbers", options.add_file_numbers},
                        {"includeTrackEdits", options.include_track_edits},
                        {"renderedEdits", set.value().rendered_edits},
                        {"bytesWritten", bytes.size()}};
}

io::IoResult<nlohmann::json> TimelineArrangement::export_rekordbox_set(const std::string& output_path,
                                                                      const DjSetExportOptions& options) const {
  auto set = set_tracks(*this, output_path, options);
  if (!set) return set.take_error();
  imports::ImportedPlaylist playlist;
  playlist.id = "timeline";
  playlist.name = set_name_of(*this);
  // The playlist refers to tracks by the ids of the same records that go into the collection,
  // which keeps its entries resolvable.
  for (const auto& t : set.value().tracks) playlist.track_ids.push_back(t.id());
  const std::string xml = imports::rekordbox::export_rekordbox_xml(set.value().tracks, {playlist});
  if (auto st = write_timeline_text_file(output_path, xml); !st) return st.error();
  return nlohmann::json{{"ok", true},
                        {"format", "rekordbox_xml"},
                        {"outputPath", output_path},
                        {"playlistName", playlist.name},
                        {"tracksExported", set.value().tracks.size()},
                        {"cueMode", options.cue_mode},
                        {"cueCount", set.value().cue_count},
                        {"addFileNumbers", options.add_file_numbers},
                        {"includeTrackEdits", options.include_track_edits},
                        {"renderedEdits", set.value().rendered_edits},
                        {"bytesWritten", xml.size()}};
}

io::IoStatus TimelineArrangement::export_ableton_project(const std::string& output_path) const {
  // Seconds become beats through the master tempo: at 120 BPM there are 2 beats per second, so a
  // block at 30 s begins on beat 60. A tempo that is below 60 or not finite counts as 60 here.
  const double beats_per_s = std::max(std::isfinite(master_bpm) ? master_bpm : 0.0, 60.0) / 60.0;
  std::vector<imports::ableton::AbletonTrackClip> clips;
  // The stored order is enough here, since each clip carries its own start and end beat.
  for (const auto& t : tracks)
    clips.push_back({t.track_id, t.title, t.artist, t.file_path, t.duration_s, t.bpm, t.start_s * beats_per_s,
                     t.end_s() * beats_per_s, 44100});
  for (const auto& c : sample_clips) {
    if (c.muted) continue;
    // Lanes are counted from 0 in the arrangement and from 1 in the clip name, so lane 0 appears
    // as "[Lane 1]". Sample clips are given the master tempo as their BPM.
    clips.push_back({c.id, "[Lane " + std::to_string(c.lane + 1) + "] " + c.label, "Sample Lane", c.source_path,
                     c.duration_s, master_bpm, c.start_s * beats_per_s, (c.start_s + c.duration_s) * beats_per_s,
                     44100});
  }
  return imports::ableton::export_ableton_als(output_path, project_name, clips, master_bpm);
}

io::IoResult<nlohmann::json> TimelineArrangement::export_project_backup(const std::string& output_path) const {
  // An ordered document keeps the keys in the sequence written here. The arrangement's own JSON
  // text is parsed back, so it is nested as an object and not as one long escaped string.
  nlohmann::ordered_json doc{{"schema", "kavrel-timeline-backup/1"},
                             {"projectName", project_name},
                             {"masterBpm", master_bpm},
                             {"mashupMode", mashup_mode},
                             {"harmonicScore", static_cast<double>(harmonic_score())},
                             {"arrangement", nlohmann::ordered_json::parse(to_json_text())},
                             {"tracklist", export_timestamped_tracklist()}};
  // The final line break is part of the text and so also of the reported byte count.
  const std::string text = doc.dump(2) + "\n";
  if (auto st = write_timeline_text_file(output_path, text); !st) return st.error();
  return nlohmann::json{{"ok", true},
                        {"format", "project_backup"},
                        {"outputPath", output_path},
                        {"tracksExported", tracks.size()},
                        {"bytesWritten", text.size()}};
}

}  // namespace kavrel::engine::timeline
