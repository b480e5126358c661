// The timeline arrangement document: the studio's canvas of track blocks, the transitions between
// them, automation curves and sample-lane clips, with the operations that reorder, align, render
// and export it.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contracts/camelot.h"
#include "contracts/json/reader.h"
#include "io/io_error.h"

namespace kavrel::engine::timeline {

struct TimelineTrackBlock {
  std::string track_id;
  std::string title;
  std::string artist;
  std::string file_path;
  double bpm = 0.0;
  // The key as the document gave it (written back unchanged); `camelot` is its parsed form.
  std::optional<std::string> camelot_text;
  std::optional<contracts::CamelotKey> camelot;
  double energy = 5.0;
  double start_s = 0.0;
  double trim_in_s = 0.0;
  double duration_s = 0.0;
  double mix_out_offset_s = 0.0;
  double mix_in_offset_s = 0.0;
  std::uint32_t lane_index = 0;
  double bpm_change_pct = 0.0;
  std::int32_t key_shift_semitones = 0;
  bool stem_expanded = false;
  std::array<float, 4> stem_gains{1.0f, 1.0f, 1.0f, 1.0f};
  std::array<bool, 4> stem_muted{false, false, false, false};  // drums, bass, instruments, vocals
  std::vector<std::string> clip_fx;
  bool loop_enabled = false;

  double end_s() const { return start_s + duration_s; }
};

// One hand-over between two consecutive blocks, built by `auto_align_phrases`.
struct TimelineTransition {
  std::string id;
  std::string from_track_id;
  std::string to_track_id;
  std::string move;      // "phrase_blend" for an overlap, "cut" for none
  std::string relation;  // harmonic relation of the two keys (see relation_label)
  double mix_out_beat = 0.0;  // beats into the outgoing block where the incoming one enters
  double mix_in_beat = 0.0;   // beats into the incoming block at its entry
  double overlap_beats = 0.0;
  double score = 1.0;         // compatibility of the pair, 0..1
};

struct AutomationPoint {
  double time_s = 0.0;
  double value = 1.0;
  double in_handle_dt = 0.0, in_handle_dv = 0.0, out_handle_dt = 0.0, out_handle_dv = 0.0;
};

struct AutomationCurve {
  std::string param;             // "volume" is rendered
  std::string target_track_id;   // empty: every block
  std::vector<AutomationPoint> points;

  // Linear between points by time, held before the first and after the last; 1 without points.
  double value_at(double time_s) const;
};

struct SampleLaneClip {
  std::string id;
  std::string label;
  std::string source_path;
  double start_s = 0.0;
  double duration_s = 0.0;
  bool muted = false;
  std::uint8_t lane = 0;
};

struct LiveDeckHandoff {
  std::optional<std::string> deck_a_track_id, deck_b_track_id, deck_c_sample_id, deck_d_sample_id;
  std::vector<std::string> queued_track_ids;
  double master_bpm = 0.0;
  double mix_out_beat_a = 0.0;
  double mix_in_beat_b = 0.0;
  std::string transition_move;

  nlohmann::json to_json() const;
};

struct TimelineRenderReport {
  std::string output_path;
  double duration_s = 0.0;
  std::uint32_t sample_rate = 0;
  std::uint16_t bits_per_sample = 0;
  float peak_amplitude = 0.0f;
  std::uint32_t tracks_mixed = 0;
  std::uint32_t sample_clips_mixed = 0;
  double realtime_speed_factor = 0.0;

  nlohmann::json to_json() const;
};

struct TimelineAudioBundleReport {
  std::string output_path;
  std::optional<std::string> flac_path, mp3_path;
  bool encoded_with_ffmpeg = false;
  std::string encoder;
  std::uint32_t sample_rate = 0;
  double duration_s = 0.0;
  std::uint64_t bytes_written = 0;
  double realtime_speed_factor = 0.0;

  nlohmann::json to_json() const;
};

enum class TimelineVideoScene : std::uint8_t {
  ObsidianPrismTunnel,
  LiquidChromeCymatics,
  KineticLaserGrid,
  SpectralHorizon,
  SyncedLyricsStage,
};
std::string_view scene_name(TimelineVideoScene scene);
std::optional<TimelineVideoScene> scene_from_name(std::string_view name);

struct TimelineVideoExportManifest {
  std::string project_name;
  std::uint32_t width = 0, height = 0, fps = 0;
  double duration_s = 0.0;
  TimelineVideoScene scene = TimelineVideoScene::ObsidianPrismTunnel;
  std::vector<std::pair<double, std::string>> chapter_markers;

  nlohmann::json to_json() const;
  // Indented text, fields in declaration order.
  std::string to_pretty_text() const;
};

struct TimelineVideoOptions {
  std::optional<double> max_seconds;
  std::uint32_t width = 1280, height = 720, fps = 30;
  TimelineVideoScene scene = TimelineVideoScene::ObsidianPrismTunnel;
};

struct TimelineVideoRenderReport {
  std::string output_path;
  std::optional<std::string> manifest_path;
  bool rendered_mp4 = false;
  std::string encoder;
  std::uint32_t width = 0, height = 0, fps = 0;
  double duration_s = 0.0;
  std::uint64_t bytes_written = 0;
  TimelineVideoScene scene = TimelineVideoScene::ObsidianPrismTunnel;
  TimelineVideoExportManifest manifest;

  nlohmann::json to_json() const;
};

struct DjSetExportOptions {
  std::string cue_mode = "hot";
  std::string audio_format = "wav";
  bool add_file_numbers = false;
  bool include_track_edits = false;
};

enum class BundleMode : std::uint8_t { Flac = 0, Mp3 = 1, FlacAndMp3 = 2 };

// Harmonic relation of two keys and its compatibility (0.325 when either key is missing).
std::string relation_label(const std::optional<contracts::CamelotKey>& a, const std::optional<contracts::CamelotKey>& b);
double key_compatibility(const std::optional<contracts::CamelotKey>& a, const std::optional<contracts::CamelotKey>& b);

struct TimelineArrangement {
  std::string project_name;
  double master_bpm = 120.0;
  bool mashup_mode = false;
  std::optional<std::string> master_key;
  std::vector<TimelineTrackBlock> tracks;
  std::vector<TimelineTransition> transitions;
  std::vector<AutomationCurve> automation;
  std::vector<SampleLaneClip> sample_clips;

  // Strict reading: malformed JSON, a repeated key, a missing required key (projectName,
  // masterBpm, tracks; per track trackId, filePath, startS, durationS) or a value of the wrong
  // type fails with the reader's message. Unknown keys are skipped.
  static contracts::json::Result<TimelineArrangement> from_json(std::string_view text);
  static contracts::json::Result<TimelineArrangement> from_value(contracts::json::Value root);
  // The document with its keys in the document's own order.
  std::string to_json_text() const;
  // The document as a generic value (keys in ascending order).
  nlohmann::json to_json_value() const;

  // The tempo every block is played at (60..240 BPM; 120 when the document's is unusable).
  double render_bpm() const;
  // Seconds up to the end of the last block or unmuted sample clip.
  double length_s() const;

  void auto_align_phrases(std::uint32_t phrase_beats);
  float harmonize_sequence();
  // Mean compatibility of consecutive blocks (key and energy); 1 with fewer than two blocks.
  float harmonic_score() const;
  LiveDeckHandoff build_perform_live_bridge() const;

  io::IoResult<TimelineRenderReport> render_offline_wav_with_bit_depth(const std::string& output_path,
                                                                      std::uint32_t sample_rate,
                                                                      std::uint16_t bits_per_sample,
                                                                      std::optional<double> max_seconds) const;
  io::IoResult<TimelineAudioBundleReport> render_offline_audio_bundle(const std::string& output_path,
                                                                     std::uint32_t sample_rate,
                                                                     std::optional<double> max_seconds,
                                                                     BundleMode mode) const;
  io::IoResult<TimelineVideoRenderReport> render_audio_reactive_mp4(const std::string& output_path,
                                                                   const TimelineVideoOptions& options) const;
  TimelineVideoExportManifest build_video_export_manifest(std::uint32_t width, std::uint32_t height,
                                                          std::uint32_t fps, TimelineVideoScene scene) const;

  io::IoResult<nlohmann::json> export_playlist_m3u8(const std::string& output_path, bool add_file_numbers) const;
  io::IoResult<nlohmann::json> export_serato_set(const std::string& output_path,
                                                 const DjSetExportOptions& options) const;
  io::IoResult<nlohmann::json> export_rekordbox_set(const std::string& output_path,
                                                    const DjSetExportOptions& options) const;
  io::IoStatus export_ableton_project(const std::string& output_path) const;
  io::IoResult<nlohmann::json> export_project_backup(const std::string& output_path) const;
  std::string export_timestamped_tracklist() const;
};

// Writes a whole text file atomically (temporary file beside it, synced, renamed).
io::IoStatus write_timeline_text_file(const std::string& path, std::string_view text);

}  // namespace kavrel::engine::timeline
