// The engine command variants that work on the caller's thread beside loads: starting a mix
// recording.
#include <algorithm>

#include "core/audio_engine.h"

namespace kavrel::engine {

std::string AudioEngine::start_recording(const std::string& output_path, std::uint8_t format) {
  RecordingOptions options;
  options.output_path = output_path;
  options.format = format;
  options.mp3_kbps = 192;
  options.sample_format = format == 0 ? RecordingSampleFormat::Pcm16 : RecordingSampleFormat::Pcm24;
  return recorder_->start_with_sink(options);
}


}  // namespace kavrel::engine
