// The mix recorder as the engine drives it: starts and stops takes, reports their status and
// result, keeps a note per deck of the track it plays, and owns the writer thread of the current
// take. The tap's consumer half is lent to each take and comes back when the take ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "contracts/expected.h"
#include "recording/media_sink.h"
#include "recording/records.h"
#include "recording/take_state.h"

namespace kavrel::engine {

class RecordingTapReader;
struct TapShared;

namespace recording {
struct DeckTable;
struct ReaderSlot;
}  // namespace recording

class RecordingController {
 public:
  static constexpr const char* kThreadName = "kavrel-recwrite";
  using SinkFactory = std::function<recording::IoResult<std::unique_ptr<recording::MediaSink>>(const std::filesystem::path&)>;

  explicit RecordingController(std::shared_ptr<RecordingTapReader> reader);
  ~RecordingController();
  RecordingController(const RecordingController&) = delete;
  RecordingController& operator=(const RecordingController&) = delete;

  // Starts a take into a new file; the chosen path, or the refusal text (also kept as the last
  // start error until the next start).
  contracts::Expected<std::filesystem::path, std::string> start(const recording::RecordingOptions& options);
  contracts::Expected<std::filesystem::path, std::string> start_with_sink(const recording::RecordingOptions& options,
                                                                          const SinkFactory& make_sink);
  // Remembers a refusal made before the recorder was reached (for the result's "startError").
  void note_start_refusal(std::string text) { start_error_ = std::move(text); }
  // Switches the tap off and asks the writer to finish; never waits.
  void request_stop();
  // Stops any take and waits up to the join timeout; false when the writer was left running.
  bool shutdown();
  recording::RecordingStatus status() const;
  std::optional<recording::RecordingResult> result() const;
  const std::optional<std::string>& start_error() const { return start_error_; }
  bool active() const;
  // Frames the render thread queued that the writer has not taken yet (0 without a take).
  std::uint64_t queued_frames() const;

  void note_deck_track(std::uint8_t deck, std::string track_id, std::optional<std::filesystem::path> path);
  bool set_deck_track_meta(std::uint8_t deck, std::string_view title, std::string_view artist);
  std::optional<std::pair<std::string, std::string>> noted_track(std::uint8_t deck) const;

  void set_join_timeout(std::chrono::milliseconds t) { join_timeout_ = t; }

 private:
  struct Session {
    std::filesystem::path path;
    recording::RecordingOptions options;
    std::shared_ptr<recording::SessionShared> shared;
    std::thread writer;
  };
  contracts::Expected<std::filesystem::path, std::string> refuse(std::string text);

  std::optional<Session> take_;
  std::optional<std::string> start_error_;
  std::chrono::milliseconds join_timeout_{15000};
  std::shared_ptr<TapShared> tap_;
  std::shared_ptr<recording::ReaderSlot> reader_slot_;
  std::shared_ptr<recording::DeckTable> decks_;
};

}  // namespace kavrel::engine
