// The writer thread of one take: drains the recording tap into the take's encoder, keeps the file
// durable every few seconds, turns track-start events into the take's track list, and at the end
// completes (or salvages) the file, writes the sidecars, disposes of the recovery marker and
// publishes the result. Everything it uses it co-owns, so a writer that outlives its controller
// (a shutdown that timed out) never touches freed memory.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "recording/media_sink.h"
#include "recording/records.h"
#include "recording/take_state.h"

namespace kavrel::engine {
class RecordingTapReader;
struct TapShared;
}  // namespace kavrel::engine

namespace kavrel::engine::recording {

// The four per-deck track notes, shared by the controller and the writer.
struct DeckTable {
  std::mutex mutex;
  std::array<DeckTrackMeta, 4> decks;
};

// Where the tap's consumer half waits while no take borrows it.
struct ReaderSlot {
  std::mutex mutex;
  std::shared_ptr<RecordingTapReader> reader;
};

struct WriterContext {
  std::filesystem::path output_path;
  RecordingOptions options;
  std::filesystem::path marker_path;
  std::shared_ptr<SessionShared> session;
  std::shared_ptr<TapShared> tap;
  std::shared_ptr<DeckTable> decks;
  std::unique_ptr<MediaSink> sink;  // until an encoder takes it over
};

// Holds the borrowed reader and always puts it back into its slot when destroyed.
class ReaderGuard {
 public:
  ReaderGuard(std::shared_ptr<ReaderSlot> slot, std::shared_ptr<RecordingTapReader> reader)
      : slot_(std::move(slot)), reader_(std::move(reader)) {}
  ~ReaderGuard();
  ReaderGuard(ReaderGuard&&) = default;
  ReaderGuard& operator=(ReaderGuard&&) = delete;
  RecordingTapReader* reader() const { return reader_.get(); }

 private:
  std::shared_ptr<ReaderSlot> slot_;
  std::shared_ptr<RecordingTapReader> reader_;
};

// The thread's body: runs the take, returns the reader, stores the result, then the final state.
void writer_thread_main(WriterContext ctx, ReaderGuard guard);
RecordingResult run_writer(WriterContext& ctx, RecordingTapReader& reader);
RecordingResult failed_result(const WriterContext& ctx, std::string error);
// Deletes a regular file of 0 bytes; every error is ignored.
void remove_if_empty(const std::filesystem::path& path) noexcept;
// "disk full: …", "write failed: …", or the text itself for invalid input or data.
std::string describe_write_error(const IoError& e);

}  // namespace kavrel::engine::recording
