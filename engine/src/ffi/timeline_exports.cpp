// The timeline exports: rendering and exporting an arranged timeline to files, and putting an
// arrangement into a harmonic order with its hand-off to the live decks.

#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>

#include "contracts/json/reader.h"
#include "ffi/guard.h"
#include "ffi/reply_helpers.h"
#include "io/atomic_file.h"
#include "kavrel/engine.h"
#include "timeline/arrangement.h"

namespace kavrel::engine::ffi {
namespace {

namespace json = contracts::json;
using timeline::TimelineArrangement;

// Each constant matches the name of its C export and reaches internal_panic_object through
// timeline_barrier, so renaming an export means changing its constant too.
constexpr std::string_view kTimelineExportName = "kavrel_engine_timeline_export_json";
constexpr std::string_view kTimelineHarmonizeName = "kavrel_engine_timeline_harmonize_json";

// A decoded export request. The initial values are what a request gets when it leaves out an
// optional field; which fields matter depends on the format, for instance bit_depth is read by the
// wav branch alone.
struct TimelineExportRequest {
  std::string format;
  std::string output_path;
  TimelineArrangement arrangement;
  std::uint32_t sample_rate = 44100;
  std::uint16_t bit_depth = 24;
  std::optional<double> max_render_seconds;
  std::uint32_t width = 1280, height = 720, fps = 30;
  std::optional<timeline::TimelineVideoScene> scene;
  std::string cue_mode = "hot";
  bool add_file_numbers = false;
  bool include_track_edits = false;
  std::string audio_format = "wav";
};

// Turns the request text into a TimelineExportRequest, or into the first error that read_fields
// hands back. It checks types and the scene name but not the format name, which
// timeline_export_reply settles when it picks a branch.
json::Result<TimelineExportRequest> read_timeline_export_request(std::string_view text) {
  return json::read(text, [](json::Value root) -> json::Result<TimelineExportRequest> {
    // The position of a name here is the index the switch below receives and the bit tested in
    // shape.optional. A new field therefore goes at the end, with a matching case, or the later
    // indices all shift.
    static constexpr std::string_view kFields[] = {
        "format", "outputPath", "arrangement", "sampleRate", "bitDepth",       "maxRenderSeconds",  "width",
        "height", "fps",        "scene",       "cueMode",    "addFileNumbers", "includeTrackEdits", "audioFormat"};
    json::Shape shape;
    shape.fields = kFields;
    shape.description = "struct ExportReq";
    // Clears bits 0, 1 and 2 and leaves the rest set, so format, outputPath and arrangement are
    // required and the fields from sampleRate onward may be missing.
    shape.optional = ~std::uint64_t{0} & ~7ull;
    shape.short_array = true;
    TimelineExportRequest r;
    // The callback answers empty for a stored field and an error for a bad one. It writes into r
    // by reference, so r is complete only once read_fields has returned without a failure.
    auto failure = json::read_fields(root, shape, [&](std::size_t f, json::Value x) -> std::optional<json::Error> {
      switch (f) {
        case 0: return json::assign(r.format, x.to_string());
        case 1: return json::assign(r.output_path, x.to_string());
        case 2: return json::assign(r.arrangement, TimelineArrangement::from_value(x));
        case 3: return json::assign(r.sample_rate, x.to_u32());
        case 4: return json::assign(r.bit_depth, x.to_u16());
        case 5:
          // An explicit null is accepted and leaves the limit unset, the same outcome as omitting
          // the field.
          if (x.is_null()) return std::nullopt;
          return json::assign(r.max_render_seconds, x.to_f64());
        case 6: return json::assign(r.width, x.to_u32());
        case 7: return json::assign(r.height, x.to_u32());
        case 8: return json::assign(r.fps, x.to_u32());
        case 9: {
          if (x.is_null()) return std::nullopt;
          auto name = x.to_string();
          if (!name) return std::move(name.error());
          r.scene = timeline::scene_from_name(*name);
          // A name that scene_from_name does not know is an error rather than a silent use of the
          // default scene. The default applies only when the scene is null or absent.
          if (!r.scene) return x.invalid_value("a video scene name");
          return std::nullopt;
        }
        case 10: return json::assign(r.cue_mode, x.to_string());
        case 11: return json::assign(r.add_file_numbers, x.to_bool());
        case 12: return json::assign(r.include_track_edits, x.to_bool());
        // Index 13, audioFormat, lands here; the default label also gives the lambda a return on
        // every path.
        default: return json::assign(r.audio_format, x.to_string());
      }
    });
    if (failure) return contracts::unexpected(std::move(*failure));
    return r;
  });
}

// The common failure shape of this file: ok is false and error holds the text. Callers tell
// failure from success by ok, since the exports return a string either way.
nlohmann::json timeline_failure(std::string text) { return nlohmann::json{{"ok", false}, {"error", std::move(text)}}; }

// Parses the request, prepares the arrangement and the output folder, then runs the one branch
// whose format name matches. Each branch returns its own reply, so control reaches the end only
// for a name that none accepted. Failures come back as an error object; exceptions are left to
// timeline_barrier.
nlohmann::json timeline_export_reply(const char* request_json) {
  const auto text = read_text_arg(request_json);
  if (!text) return timeline_failure("null export request JSON");
  auto parsed = read_timeline_export_request(*text);
  // The parser's detailed error is dropped here, so a missing field and a wrong type give the
  // caller the same text.
  if (!parsed) return timeline_failure("invalid export request JSON");
  // Both references point into parsed, which has to stay alive and unmoved until the reply is
  // built.
  TimelineExportRequest& req = *parsed;
  TimelineArrangement& a = req.arrangement;
  // Transitions are made up only when the request brought none and there are at least two tracks
  // to join; supplied transitions are left alone. This runs before the format is looked at, so
  // each export below sees the same aligned arrangement.
  if (a.transitions.empty() && a.tracks.size() >= 2) a.auto_align_phrases(16);
  // A bare file name such as set.wav has an empty parent path, so there is no folder to create.
  // The outcome is discarded on purpose with the void cast, and the reply depends on the export
  // step that follows.
  if (!std::filesystem::path(req.output_path).parent_path().empty()) (void)io::create_parent_folders(req.output_path);

  const std::string& f = req.format;
  // The fallback scene is used by both the mp4 and the video_manifest branches.
  const auto scene = req.scene.value_or(timeline::TimelineVideoScene::ObsidianPrismTunnel);
  // Filled by position: two strings, then two flags. Swapping neighbours of the same type would
  // still compile, so the order must follow the fields of DjSetExportOptions.
  const timeline::DjSetExportOptions options{req.cue_mode, req.audio_format, req.add_file_numbers,
                                             req.include_track_edits};
  const auto io_failure = [](const io::IoError& e) { return timeline_failure(e.display()); };

  // Format names are compared exactly, including case, so WAV does not match this branch. The
  // bitDepth in the reply comes from the render result, not from the request.
  if (f == "wav") {
    auto r = a.render_offline_wav_with_bit_depth(req.output_path, req.sample_rate, req.bit_depth, req.max_render_seconds);
    if (!r) return io_failure(r.error());
    return nlohmann::json{{"ok", true},
                          {"format", "wav"},
                          {"outputPath", r.value().output_path},
                          {"bitDepth", r.value().bits_per_sample},
                          {"report", r.value().to_json()}};
  }
  if (f == "flac" || f == "mp3" || f == "flac_mp3") {
    // The last arm needs no test of its own, because the enclosing condition leaves flac_mp3 as
    // the one remaining name.
    const auto mode = f == "flac" ? timeline::BundleMode::Flac
                      : f == "mp3" ? timeline::BundleMode::Mp3
                                   : timeline::BundleMode::FlacAndMp3;
    auto r = a.render_offline_audio_bundle(req.output_path, req.sample_rate, req.max_render_seconds, mode);
    if (!r) return io_failure(r.error());
    const auto& b = r.value();
    const auto optional_path = [](const std::optional<std::string>& p) {
      return p ? nlohmann::json(*p) : nlohmann::json(nullptr);
    };
    // A run without ffmpeg is still a success, but the reply says what was produced. For a request
    // of mp3 with encoded_with_ffmpeg false, format is wav, requestedFormat is mp3 and
    // fallbackUsed is true, so a caller must read format rather than assume it got what it asked
    // for.
    return nlohmann::json{{"ok", true},
                          {"format", b.encoded_with_ffmpeg ? f : std::string("wav")},
                          {"requestedFormat", f},
                          {"fallbackUsed", !b.encoded_with_ffmpeg},
                          {"outputPath", b.output_path},
                          {"flacPath", optional_path(b.flac_path)},
                          {"mp3Path", optional_path(b.mp3_path)},
                          {"encodedWithFfmpeg", b.encoded_with_ffmpeg},
                          {"encoder", b.encoder},
                          {"bytesWritten", b.bytes_written},
                          {"report", b.to_json()}};
  }
  if (f == "mp4" || f == "video_mp4") {
    // Filled by position; width, height and fps are all 32-bit integers, so a changed order would
    // go unnoticed by the compiler.
    timeline::TimelineVideoOptions video{req.max_render_seconds, req.width, req.height, req.fps, scene};
    auto r = a.render_audio_reactive_mp4(req.output_path, video);
    if (!r) return io_failure(r.error());
    const auto& v = r.value();
    // As with the audio bundle, ok may be true with no video made: rendered_mp4 false gives format
    // video_manifest and fallbackUsed true. requestedFormat is mp4 for the video_mp4 alias as
    // well.
    return nlohmann::json{{"ok", true},
                          {"format", v.rendered_mp4 ? "mp4" : "video_manifest"},
                          {"requestedFormat", "mp4"},
                          {"fallbackUsed", !v.rendered_mp4},
                          {"renderedMp4", v.rendered_mp4},
                          {"width", v.width},
                          {"height", v.height},
                          {"fps", v.fps},
                          {"encoder", v.encoder},
                          {"outputPath", v.output_path},
                          {"bytesWritten", v.bytes_written},
                          {"manifest", v.manifest.to_json()},
                          {"report", v.to_json()}};
  }
  if (f == "video_manifest") {
    // The manifest is built for a fixed 3840 by 2160 at 60 frames, so the request's width, height
    // and fps have no effect in this branch.
    const auto manifest = a.build_video_export_manifest(3840, 2160, 60, scene);
    if (auto st = timeline::write_timeline_text_file(req.output_path, manifest.to_pretty_text()); !st)
      return timeline_failure(st.error().message);
    return nlohmann::json{{"ok", true},
                          {"format", "video_manifest"},
                          {"renderedMp4", false},
                          {"outputPath", req.output_path},
                          {"manifest", manifest.to_json()}};
  }
  if (f == "m3u8" || f == "playlist") {
    // This exporter and the two set exporters below build the whole success reply themselves, so
    // it is returned untouched and only the error needs wrapping.
    auto r = a.export_playlist_m3u8(req.output_path, req.add_file_numbers);
    return r ? r.value() : io_failure(r.error());
  }
  if (f == "serato" || f == "serato_crate") {
    auto r = a.export_serato_set(req.output_path, options);
    return r ? r.value() : io_failure(r.error());
  }
  if (f == "rekordbox" || f == "rekordbox_xml") {
    auto r = a.export_rekordbox_set(req.output_path, options);
    return r ? r.value() : io_failure(r.error());
  }
  if (f == "ableton_als") {
    // This export yields just a status, so the reply is put together here and tracksExported is
    // the size of the arrangement's track list.
    if (auto st = a.export_ableton_project(req.output_path); !st) return io_failure(st.error());
    return nlohmann::json{
        {"ok", true}, {"format", "ableton_als"}, {"outputPath", req.output_path}, {"tracksExported", a.tracks.size()}};
  }
  if (f == "backup" || f == "project_backup") {
    auto r = a.export_project_backup(req.output_path);
    return r ? r.value() : io_failure(r.error());
  }
  if (f == "tracklist" || f == "mixcloud") {
    // The text is kept in a variable because it is used twice: written to the file and returned in
    // the reply, so a caller can show it without reading the file back.
    const std::string tracklist = a.export_timestamped_tracklist();
    if (auto st = timeline::write_timeline_text_file(req.output_path, tracklist); !st)
      return timeline_failure(st.error().message);
    return nlohmann::json{
        {"ok", true}, {"format", "tracklist"}, {"outputPath", req.output_path}, {"tracklist", tracklist}};
  }
  return timeline_failure("unsupported export format: " + f);
}

// Parses an arrangement, reorders it and returns the score, the arrangement and the live hand-off
// in one reply. Nothing is written to disk here, so the caller has to keep the returned
// arrangement.
nlohmann::json timeline_harmonize_reply(const char* arrangement_json) {
  const auto text = read_text_arg(arrangement_json);
  if (!text) return timeline_failure("null timeline JSON");
  auto parsed = TimelineArrangement::from_json(*text);
  if (!parsed) return timeline_failure("invalid TimelineArrangement JSON");
  TimelineArrangement& a = *parsed;
  // Must run before the bridge is built and the arrangement is serialized. Otherwise the hand-off
  // and the returned arrangement would describe the order from before harmonizing.
  const float score = a.harmonize_sequence();
  const auto handoff = a.build_perform_live_bridge();
  return nlohmann::json{{"ok", true},
                        {"harmonicScore", std::isfinite(score) ? nlohmann::json(f32_for_json(score)) : nlohmann::json(nullptr)},
                        {"arrangement", a.to_json_value()},
                        {"handoff", handoff.to_json()}};
}

// Every fault, from building the reply to writing it, answers the two-key error object.
template <class Body>
char* timeline_barrier(std::string_view export_name, Body&& body) noexcept {
  // Building and serializing the reply both happen inside the try, because the function is
  // noexcept and an escaping exception would terminate the process.
  try {
    // A null from json_to_c_char counts as a fault too, so it is replaced by the error object
    // instead of being passed to the caller.
    if (char* reply = json_to_c_char(body())) return reply;
    return internal_panic_object(export_name);
  } catch (...) {
    return internal_panic_object(export_name);
  }
}

}  // namespace
}  // namespace kavrel::engine::ffi

KAVREL_EXPORT char* kavrel_engine_timeline_export_json(const char* request_json) noexcept {
  using namespace kavrel::engine::ffi;
  // The lambda captures by reference, which is fine because the barrier runs it before returning.
  return timeline_barrier(kTimelineExportName, [&] { return timeline_export_reply(request_json); });
}

KAVREL_EXPORT char* kavrel_engine_timeline_harmonize_json(const char* arrangement_json) noexcept {
  using namespace kavrel::engine::ffi;
  return timeline_barrier(kTimelineHarmonizeName, [&] { return timeline_harmonize_reply(arrangement_json); });
}
