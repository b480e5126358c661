// The engine command variants that work on the caller's thread beside loads: starting a mix
// recording and choosing the output device.
#include <algorithm>

#include "audio/audio_engine.h"

namespace kavrel::engine {

std::string AudioEngine::start_recording(const std::string& output_path, std::uint8_t format) {
  RecordingOptions options;
  options.output_path = output_path;
  options.format = format;
  options.mp3_kbps = 192;
  // Format 0 records 16-bit samples and every other format 24-bit.
  options.sample_format = format == 0 ? RecordingSampleFormat::Pcm16 : RecordingSampleFormat::Pcm24;
  return recorder_->start_with_sink(options);
}

// Records the requested device and, unless the engine is stopped, restarts the stream with it. A
// failed switch is rolled back and its message returned.
std::string AudioEngine::select_output_device(const std::string& device_id, double now) {
  std::string result;
  bool stream_ran = false;
  {
    std::lock_guard<std::mutex> lock(cell_mutex_);
    CellHeldScope held;
    BackendCell& cell = cell_;
    if (cell.poisoned) return kPoisonedMessage;
    try {
      const auto devices = cell.backend->enumerate_devices();
      const bool usable = std::any_of(devices.begin(), devices.end(),
                                      [&](const auto& d) { return d.id == device_id && d.output_channels > 0; });
      // Refused before the cell is touched, so the running stream and the earlier request stay as
      // they were.
      if (!usable) return "the selected output device is not available";
      const std::optional<std::string> previous = cell.requested_device_id;
      cell.requested_device_id = device_id;
      if (cell.state != WatchdogState::Stopped) {
        stream_ran = true;
        // The device in use can differ from the one requested, so both are kept: `current` is what
        // a failed switch reopens, `previous` is the request put back afterwards.
        const std::optional<std::string> current = cell.backend->selected_device_id();
        const auto switched = start_stream(cell, now);
        if (!switched) {
          // Bring the old output back, then keep the earlier request.
          cell.requested_device_id = current;
          const auto restored = start_stream(cell, now);
          cell.requested_device_id = previous;
          result = restored ? switched.error().message
                            : switched.error().message + "; restoring audio failed: " + restored.error().message;
        }
      }
      const BackendStatusResult published = cell.publish(*shared_, now);
      if (!published.ok()) result = published.error().message;
    } catch (...) {
      // An exception can leave the switch half done, so the cell is marked and later calls stop at
      // the poisoned test above.
      cell.poisoned = true;
      return kPoisonedMessage;
    }
  }
  // Runs after the block above has released cell_mutex_, and also after a failed switch, because
  // the stream was restarted or attempted then too.
  if (stream_ran) {
    const BackendStatusResult sup = update_supervisor();
    if (!sup.ok()) result = sup.error().message;
  }
  return result;
}

}  // namespace kavrel::engine
