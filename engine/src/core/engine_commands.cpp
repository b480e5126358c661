// The engine command variants that work on the caller's thread beside loads: starting a mix
// recording.
#include <algorithm>
#include <filesystem>
#include <optional>

#include "contracts/text_util.h"
#include "core/audio_engine.h"

namespace kavrel::engine {

namespace {

// A recording goes to an absolute path that names its own place: a blank, relative or ".."
// path would land wherever the process happens to run.
std::optional<std::string> refuse_recording_path(const std::string& path) {
  if (contracts::trim_unicode(path).empty()) return "recording output path is empty";
  const std::filesystem::path p(path);
  if (!p.is_absolute()) return "recording output path `" + path + "` is not absolute";
  for (const auto& part : p)
    if (part == "..") return "recording output path `" + path + "` must not contain `..`";
  if (!p.has_filename()) return "recording output path `" + path + "` names no file";
  return std::nullopt;
}

}  // namespace

std::string AudioEngine::start_recording(const std::string& output_path, std::uint8_t format) {
  // A blank path reaches the recorder, whose own check words the refusal.
  if (!contracts::trim_unicode(output_path).empty()) {
    if (auto refused = refuse_recording_path(output_path)) {
      recorder_->note_start_refusal(*refused);
      return *refused;
    }
  }
  if (format > 2) return "recording format " + std::to_string(format) + " is not 0 (wav), 1 (mp3) or 2 (flac)";
  recording::RecordingOptions options;
  options.output_path = output_path;
  options.format = static_cast<recording::RecordingFormat>(format);
  options.mp3_bitrate_kbps = 192;
  options.sample_format = format == 0 ? recording::SampleFormat::Pcm16 : recording::SampleFormat::Pcm24;
  auto started = recorder_->start(options);
  return started ? std::string() : started.error();
}


}  // namespace kavrel::engine
