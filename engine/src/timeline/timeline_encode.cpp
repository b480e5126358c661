// Encoded renders: FLAC and MP3 beside the rendered WAV, and the audio-reactive MP4 with its
// manifest, all through the outside ffmpeg program when it is found.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include <unistd.h>

#include "timeline/arrangement.h"
#include "timeline/ffmpeg_tool.h"

namespace kavrel::engine::timeline {

namespace {

namespace fs = std::filesystem;

// Swaps the last extension or appends one: "mix.flac" becomes "mix.wav", and "mix" does too.
std::string with_extension(const std::string& path, const char* ext) {
  return fs::path(path).replace_extension(ext).string();
}

// Gives 0 when the size cannot be read, so a report's byte total may be low but never turns a
// finished render into an error.
std::uint64_t size_of_file(const std::string& path) {
  std::error_code ec;
  const auto n = fs::file_size(path, ec);
  return ec ? 0 : static_cast<std::uint64_t>(n);
}

// One ffmpeg audio-visualisation filter per scene, drawn at the video's size.
std::string scene_filter(TimelineVideoScene scene, std::uint32_t w, std::uint32_t h, std::uint32_t fps) {
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  const std::string rate = std::to_string(fps);
  switch (scene) {
    case TimelineVideoScene::ObsidianPrismTunnel:
      return "showspectrum=s=" + size + ":mode=combined:color=magma:slide=scroll:scale=log,fps=" + rate;
    case TimelineVideoScene::LiquidChromeCymatics:
      return "avectorscope=s=" + size + ":r=" + rate + ":draw=line:mode=lissajous_xy:zoom=1.5";
    case TimelineVideoScene::KineticLaserGrid:
      return "showwaves=s=" + size + ":r=" + rate + ":mode=cline:colors=0x00ffd0|0xff00c8";
    case TimelineVideoScene::SpectralHorizon:
      // Its own rate: without it the filter draws a picture per audio window, and a trailing fps
      // filter neither thins them nor keeps the video to the soundtrack's length.
      return "showfreqs=s=" + size + ":mode=bar:ascale=log:fscale=log:r=" + rate;
    case TimelineVideoScene::SyncedLyricsStage:
      // The meter is drawn small and then stretched to the full frame: at 1280x720 it is 640 wide
      // and 90 high before scaling. The clamps keep very small or very large frames within
      // 80..8192 and 8..900.
      return "showvolume=r=" + rate + ":w=" + std::to_string(std::clamp<std::uint32_t>(w / 2, 80, 8192)) + ":h=" +
             std::to_string(std::clamp<std::uint32_t>(h / 8, 8, 900)) + ",scale=" + size + ":force_original_aspect_ratio=disable";
  }
  // Reached only by a value outside the enumerators, which still gets a valid picture.
  return "showwaves=s=" + size + ":r=" + rate;
}

// Clearing the lowest bit rounds down to even, as yuv420p halves both dimensions for colour: 1281
// gives 1280. The lower bound has to be even itself, or the result could fall below it.
std::uint32_t even_between(std::uint32_t v, std::uint32_t lo, std::uint32_t hi) {
  return std::clamp(v, lo, hi) & ~1u;
}

}  // namespace

// Renders the WAV first, since both encodes read it, and keeps it beside them. A failed encode
// fails the whole call, but files finished before it stay on disk.
io::IoResult<TimelineAudioBundleReport> TimelineArrangement::render_offline_audio_bundle(
    const std::string& output_path, std::uint32_t sample_rate, std::optional<double> max_seconds, BundleMode mode) const {
  const auto wall_start = std::chrono::steady_clock::now();
  const std::string wav_path = with_extension(output_path, ".wav");
  auto rendered = render_offline_wav_with_bit_depth(wav_path, sample_rate, 24, max_seconds);
  if (!rendered) return rendered.take_error();

  TimelineAudioBundleReport r;
  r.output_path = wav_path;
  r.sample_rate = sample_rate;
  r.duration_s = rendered.value().duration_s;
  r.bytes_written = size_of_file(wav_path);
  // These WAV values stand as the result when no ffmpeg is found; that case is a success with
  // `encoded_with_ffmpeg` left false.
  r.encoder = "kavrel-wav";
  if (const auto ffmpeg = find_ffmpeg_program()) {
    const bool flac = mode == BundleMode::Flac || mode == BundleMode::FlacAndMp3;
    const bool mp3 = mode == BundleMode::Mp3 || mode == BundleMode::FlacAndMp3;
    std::string encoders;
    if (flac) {
      const std::string path = with_extension(output_path, ".flac");
      auto n = ffmpeg_encode_checked(*ffmpeg, {wav_path}, {"-c:a", "flac", "-compression_level", "8"}, "flac", path);
      if (!n) return n.take_error();
      r.flac_path = path;
      r.bytes_written += n.value();
      encoders = "ffmpeg/flac";
    }
    if (mp3) {
      const std::string path = with_extension(output_path, ".mp3");
      auto n = ffmpeg_encode_checked(*ffmpeg, {wav_path}, {"-c:a", "libmp3lame", "-b:a", "320k"}, "mp3", path);
      if (!n) return n.take_error();
      r.mp3_path = path;
      r.bytes_written += n.value();
      // Both formats together give "ffmpeg/flac+libmp3lame", MP3 alone "ffmpeg/libmp3lame".
      encoders += encoders.empty() ? "ffmpeg/libmp3lame" : "+libmp3lame";
    }
    r.encoded_with_ffmpeg = true;
    r.encoder = encoders;
    // With both formats the FLAC is named as the main output; the MP3 is found through `mp3_path`.
    r.output_path = flac ? *r.flac_path : *r.mp3_path;
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  // The time covers rendering and encoding: 300 s of audio done in 20 s gives 15.
  r.realtime_speed_factor = wall > 0.0 ? r.duration_s / wall : 0.0;
  return r;
}

// Writes the manifest first, then a temporary soundtrack, then the video drawn from that
// soundtrack. Without ffmpeg it succeeds with the manifest alone, so callers must look at
// `rendered_mp4` to know whether a video exists.
io::IoResult<TimelineVideoRenderReport> TimelineArrangement::render_audio_reactive_mp4(
    const std::string& output_path, const TimelineVideoOptions& options) const {
  TimelineVideoRenderReport r;
  r.width = even_between(options.width, 16, 7680);
  r.height = even_between(options.height, 16, 4320);
  r.fps = std::clamp<std::uint32_t>(options.fps, 1, 240);
  r.scene = options.scene;
  // Built from the clamped size and rate, so the manifest describes the video as it is really
  // drawn.
  r.manifest = build_video_export_manifest(r.width, r.height, r.fps, r.scene);
  double length = length_s();
  // A limit can only shorten: with 240 s of timeline, 30 gives 30, 500 gives 240 and -5 gives 0. A
  // limit that is not finite is ignored.
  if (options.max_seconds && std::isfinite(*options.max_seconds)) length = std::min(length, std::max(*options.max_seconds, 0.0));
  // Must be set before the manifest is written below, or the file would carry the duration from
  // before the limit.
  r.manifest.duration_s = length;
  r.duration_s = length;
  const std::string manifest_path = with_extension(output_path, ".manifest.json");
  if (auto st = write_timeline_text_file(manifest_path, r.manifest.to_pretty_text()); !st) return st.error();
  r.manifest_path = manifest_path;
  r.bytes_written = size_of_file(manifest_path);

  const auto ffmpeg = find_ffmpeg_program();
  if (!ffmpeg) {
    r.output_path = manifest_path;
    r.encoder = "manifest-only";
    return r;
  }
  // The soundtrack is rendered beside the video and removed once the video holds it.
  const std::string audio = output_path + ".audio-" + std::to_string(::getpid()) + ".wav";
  auto rendered = render_offline_wav_with_bit_depth(audio, 44100, 16, options.max_seconds);
  if (!rendered) return rendered.take_error();
  // The picture is made from the soundtrack itself and labelled [v], the name the first -map below
  // asks for; the second -map takes the same audio as the sound.
  const std::string graph = "[0:a]" + scene_filter(r.scene, r.width, r.height, r.fps) + ",format=yuv420p[v]";
  auto n = ffmpeg_encode_checked(*ffmpeg, {audio},
                                 {"-filter_complex", graph, "-map", "[v]", "-map", "0:a", "-c:v", "libx264", "-preset",
                                  "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "256k", "-shortest",
                                  "-movflags", "+faststart"},
                                 "mp4", output_path);
  std::error_code ec;
  // Removed before the encode's result is looked at, so a failed encode leaves no soundtrack
  // behind either.
  fs::remove(audio, ec);
  if (!n) return n.take_error();
  r.output_path = output_path;
  r.rendered_mp4 = true;
  r.encoder = "ffmpeg/libx264+aac";
  // The total covers manifest and video; the removed soundtrack is not counted.
  r.bytes_written += n.value();
  return r;
}

}  // namespace kavrel::engine::timeline
