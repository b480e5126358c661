// Decoding of track files away from the render thread: the synchronous build of a track buffer,
// the quick tempo/key/first-beat estimate, and the loader's readers with per-deck generations so
// that only a deck's latest request takes effect.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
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
#include "io/decode_watch.h"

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

// Where a deck's newest queued load stands, as the loader sees it.
struct LoadProgress {
  enum class State : std::uint8_t {
    none = 0,     // no load of the deck is under way (it ended, or something later overtook it)
    queued = 1,   // waiting for a reader
    reading = 2,  // being read and decoded
    decoded = 3,  // decoded, waiting for its commit to the deck
    failed = 4,   // failed (current_failure says why)
  };
  State state = State::none;
  std::uint64_t generation = 0;       // the deck's counter now
  std::uint64_t load_generation = 0;  // the generation of the deck's newest queued request (0: none yet)
  std::uint64_t bytes_read = 0;       // of the load being read, so far
  std::uint64_t frames_decoded = 0;
  // Reads of given-up loads of the deck that have not returned yet (its reader's stale read
  // included); any number up to the engine's bound.
  std::uint8_t abandoned_reads = 0;
  // The queued load waits for a reader: the engine already keeps as many reads that do not return
  // as it allows (TrackLoadWorker::kMaxStuckReads), the deck's busy reader among them.
  bool waits_for_read = false;
  std::string track_id;  // of the newest queued request
};

// Decodes queued loads on threads of its own, each deck on its own reader, so that a read that
// does not return (a hung share, a failing drive) holds neither another deck's load nor a newer
// load of its deck: a request for a deck whose reader is still busy with an older request leaves
// that read to its thread (the read's result is dropped by the deck's generation) and goes to a
// fresh reader, however many reads of the deck already hang. The readers held by such reads are
// bounded for the whole engine: once kMaxStuckReads of them are alive, a request for a deck whose
// reader is busy waits until one of them returns (or the deck's reader does).
class TrackLoadWorker {
 public:
  static constexpr const char* kThreadName = "kavrel-loader";
  // The most readers that the engine keeps busy with reads of given-up loads.
  static constexpr int kMaxStuckReads = 8;
  // How long the destructor waits for readers to end: a read that does not return is left to its
  // thread, which ends on its own once the read returns.
  static constexpr std::chrono::milliseconds kStopWait{400};

  TrackLoadWorker();
  // Cancels the queued requests, stops the decodes in progress and joins the readers that end
  // within kStopWait; the others are left running (their result goes nowhere).
  ~TrackLoadWorker();
  TrackLoadWorker(const TrackLoadWorker&) = delete;
  TrackLoadWorker& operator=(const TrackLoadWorker&) = delete;

  // Stamps the request with the deck's next generation, starts the deck's reader on first use and
  // hands the request to it. Empty string on success, else the error text.
  std::string enqueue(TrackLoadRequest request);
  // Every finished load in arrival order; empty when a reader holds the queue right now.
  std::vector<CompletedTrackLoad> try_drain();
  void requeue_completed(CompletedTrackLoad load);
  // Joins the readers that ended and starts a reader for a request that waited for one. Called
  // by the maintenance step.
  void tend();

  // Makes every earlier request of the deck stale (a decode of one in progress stops at its next
  // block); returns the new generation.
  std::uint64_t bump(std::uint8_t deck);
  std::uint64_t generation(std::uint8_t deck) const { return shared_->generations[deck & 3].load(); }
  // The failure of the deck's newest queued load, while no later request was made.
  std::optional<std::string> current_failure(std::uint8_t deck) const;
  // Whether the deck's newest request is a queued load the loader has not finished yet: queued,
  // decoding, or decoded and waiting for `settle` (its commit to the deck).
  bool in_progress(std::uint8_t deck) const;
  LoadProgress progress(std::uint8_t deck) const;
  // Ends the deck's queued load of this generation: it reached the deck.
  void settle(std::uint8_t deck, std::uint64_t generation);
  // Whether any reader thread is alive.
  bool thread_running() const;
  // Whether the readers that serve the decks' newest requests have nothing queued and nothing in
  // progress (an abandoned read does not count).
  bool idle() const;

  // Test seam: fails the next thread start with this system error text.
  void fail_next_spawn(std::string text) { fail_next_spawn_ = std::move(text); }

 private:
  struct Reader {
    std::uint8_t deck = 0;
    bool busy = false;
    // Given up: it ends once its read returns.
    bool abandoned = false;
    bool exited = false;
    std::uint64_t work_generation = 0;
    std::shared_ptr<io::DecodeWatch> watch;
  };
  struct Lane {
    std::shared_ptr<Reader> current;
    // Readers left to reads of given-up loads; each leaves the list as it ends.
    std::vector<std::shared_ptr<Reader>> abandoned;
    std::optional<TrackLoadRequest> waiting;
    std::string requested_track;
  };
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
    // Guards the lanes, the readers' records and `stop`.
    mutable std::mutex mutex;
    std::condition_variable work_cv;
    std::condition_variable exit_cv;
    std::array<Lane, 4> lanes;
    bool stop = false;
  };
  static void run_reader(std::shared_ptr<Shared> shared, std::shared_ptr<Reader> reader);
  static void run_request(Shared& shared, const TrackLoadRequest& request, io::DecodeWatch& watch);
  static void settle_all(Shared& shared);
  // Under the shared mutex: gives the lane's waiting request to a reader that can start it now.
  std::string dispatch_locked(std::uint8_t deck);
  // Under the shared mutex: readers alive that are held by reads of given-up loads, over all decks.
  int stuck_locked() const;
  std::string spawn_locked(std::uint8_t deck);
  void join_exited_locked();

  std::shared_ptr<Shared> shared_;
  // Every reader thread not joined yet; under the shared mutex.
  std::vector<std::pair<std::shared_ptr<Reader>, std::thread>> threads_;
  std::optional<std::string> fail_next_spawn_;
};

}  // namespace kavrel::engine
