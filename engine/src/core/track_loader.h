// Decoding of track files away from the render thread: the synchronous build of a track buffer,
// the quick tempo/key/first-beat estimate, and the loader thread with per-deck generations so
// that only a deck's latest request takes effect.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "decks/track_buffer.h"
#include "contracts/camelot.h"
#include "contracts/expected.h"

namespace kavrel::engine {

using LoadResult = contracts::Expected<SharedTrack, std::string>;

struct LoadHints {
  std::optional<double> bpm;
  std::optional<double> first_beat_s;
  std::optional<contracts::CamelotKey> key;
};

struct QuickAnalysis {
  double bpm = 128.0;
  std::optional<contracts::CamelotKey> key;
  double first_beat_s = 0;
};

QuickAnalysis analyze_stereo_quick_hinted(const std::vector<float>& left, const std::vector<float>& right,
                                          bool has_bpm_hint, double sample_rate, double bpm_hint,
                                          bool estimate_key);

// Decodes the file at its own rate and builds the buffer; hints that are complete and valid
// skip the analysis.
LoadResult decode_and_build_track_buffer(const std::string& path, const std::string& track_id,
                                         const LoadHints& hints);

struct TrackLoadRequest {
  std::uint8_t deck = 0;
  std::uint64_t generation = 0;
  std::string track_id;
  std::string path;
  LoadHints hints;
};

struct CompletedTrackLoad {
  std::uint8_t deck = 0;
  std::uint64_t generation = 0;
  std::string track_id;
  std::string path;
  SharedTrack buffer;
};

struct LoadFailure {
  std::uint64_t generation = 0;
  std::string message;
};

class TrackLoadWorker {
 public:
  static constexpr const char* kThreadName = "kavrel-loader";

  TrackLoadWorker();
  // Cancels the queued requests and joins the thread (a decode in progress finishes first).
  ~TrackLoadWorker();
  TrackLoadWorker(const TrackLoadWorker&) = delete;
  TrackLoadWorker& operator=(const TrackLoadWorker&) = delete;

  // Stamps the request with the deck's next generation, starts the thread on first use and queues
  // it. Empty string on success, else the error text.
  std::string enqueue(TrackLoadRequest request);
  // Every finished load in arrival order; empty when the loader holds the queue right now.
  std::vector<CompletedTrackLoad> try_drain();
  void requeue_completed(CompletedTrackLoad load);

  // Makes every earlier request of the deck stale; returns the new generation.
  std::uint64_t bump(std::uint8_t deck) { return shared_->generations[deck & 3].fetch_add(1) + 1; }
  std::uint64_t generation(std::uint8_t deck) const { return shared_->generations[deck & 3].load(); }
  // The failure of the deck's newest queued load, while no later request was made.
  std::optional<std::string> current_failure(std::uint8_t deck) const;
  // Whether the deck's newest request is a queued load the loader has not finished yet: queued,
  // decoding, or decoded and waiting for `settle` (its commit to the deck).
  bool in_progress(std::uint8_t deck) const;
  // Ends the deck's queued load of this generation: it reached the deck.
  void settle(std::uint8_t deck, std::uint64_t generation);
  bool thread_running() const { return thread_.joinable(); }
  // Whether the loader has nothing queued and nothing in progress.
  bool idle() const;

  // Test seam: fails the next thread start with this system error text.
  void fail_next_spawn(std::string text) { fail_next_spawn_ = std::move(text); }

 private:
  struct Shared {
    std::array<std::atomic<std::uint64_t>, 4> generations{};
    // Per deck the generation of the newest queued request, and the newest one that ended
    // (failed, dropped or committed).
    std::array<std::atomic<std::uint64_t>, 4> requested{};
    std::array<std::atomic<std::uint64_t>, 4> settled{};
    std::mutex completed_mutex;
    std::deque<CompletedTrackLoad> completed;
    mutable std::mutex failure_mutex;
    std::array<std::optional<LoadFailure>, 4> failures;
    mutable std::mutex request_mutex;
    std::condition_variable request_cv;
    std::deque<TrackLoadRequest> requests;
    bool stop = false;
    bool busy = false;
  };
  static void run_loader_loop(std::shared_ptr<Shared> shared);
  static void settle_all(Shared& shared);

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
  std::optional<std::string> fail_next_spawn_;
};

}  // namespace kavrel::engine
