// The mix recorder as far as the engine drives it: starts a run on the recording tap, lets a
// writer thread drain the tap into a file, takes the deck track notes, and stops on request.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace kavrel::engine {

class RecordingTapReader;

enum class RecordingSampleFormat : std::uint8_t { Pcm16, Pcm24, Float32 };

struct RecordingOptions {
  std::string output_path;
  std::uint8_t format = 0;  // 0 wav, 1 mp3, 2 flac
  std::uint32_t mp3_kbps = 192;
  RecordingSampleFormat sample_format = RecordingSampleFormat::Pcm16;
};

class RecordingController {
 public:
  static constexpr const char* kThreadName = "kavrel-recwrite";

  explicit RecordingController(std::shared_ptr<RecordingTapReader> reader);
  ~RecordingController();
  RecordingController(const RecordingController&) = delete;
  RecordingController& operator=(const RecordingController&) = delete;

  // Opens the output file and starts the writer; empty on success, else the error text.
  std::string start_with_sink(const RecordingOptions& options);
  // Clears the tap's active flag and asks the writer to finish; never waits.
  void request_stop();
  // Stops any recording and joins the writer (the file is complete afterwards).
  void shutdown();
  bool active() const;
  void note_deck_track(std::uint8_t deck, std::string track_id, std::string path);
  std::optional<std::pair<std::string, std::string>> noted_track(std::uint8_t deck) const;

 private:
  enum : std::uint8_t { kIdle, kRunning, kStopping };
  struct Sink;
  void writer_main(std::unique_ptr<Sink> sink);
  void join_finished();

  std::shared_ptr<RecordingTapReader> reader_;
  std::thread writer_;
  std::atomic<std::uint8_t> state_{kIdle};
  std::atomic<bool> stop_{false};
  mutable std::mutex notes_mutex_;
  std::array<std::optional<std::pair<std::string, std::string>>, 4> notes_;
};

}  // namespace kavrel::engine
