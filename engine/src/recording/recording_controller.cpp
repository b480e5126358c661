/*
 * Runs one take at a time, from choosing a file name to joining or detaching its writer thread.
 * start_with_sink refuses early where it can, then borrows the tap's reader, creates the file and
 * marker, switches the tap on and launches the writer. From then on the two sides share state
 * through SessionShared, the tap's atomics and the deck table behind its mutex, so status can be
 * polled during a take. take_ itself has no lock, so calls that use it must not overlap with ones
 * that change it.
 */
#include "recording/recording_controller.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "contracts/text_util.h"
#include "recording/recording_tap.h"
#include "recording/recovery.h"
#include "recording/writer_thread.h"

namespace kavrel::engine {

namespace {

namespace fs = std::filesystem;
using recording::RecordingState;
using Clock = std::chrono::steady_clock;

constexpr int kMaxNumbered = 9999;

// Existence without following links; any error of the query counts as absent.
bool exists_no_follow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// A name also counts as taken while its marker exists. mix.wav and mix.mp3 share mix.recovering,
// so that one marker blocks both.
bool is_free(const fs::path& candidate) {
  fs::path marker = candidate;
  marker.replace_extension("recovering");
  return !exists_no_follow(candidate) && !exists_no_follow(marker);
}

// A writer left running after its engine is gone must keep its code: the library is pinned in
// memory (a no-op when this code is part of the executable).
void pin_this_library() noexcept {
  static std::once_flag once;
  std::call_once(once, [] {
    // This function's own address finds the library that holds it. RTLD_NOLOAD loads nothing new,
    // and RTLD_NODELETE keeps the code mapped after later dlclose calls.
    Dl_info info{};
    if (::dladdr(reinterpret_cast<const void*>(&pin_this_library), &info) != 0 && info.dli_fname)
      (void)::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  });
}

}  // namespace

RecordingController::RecordingController(std::shared_ptr<RecordingTapReader> reader)
    : reader_slot_(std::make_shared<recording::ReaderSlot>()), decks_(std::make_shared<recording::DeckTable>()) {
  // The tap is kept separately because the reader is lent out during a take while the counters are
  // still needed here. A null reader leaves tap_ null, and start then refuses.
  if (reader) tap_ = reader->shared;
  reader_slot_->reader = std::move(reader);
}

// May block for as long as the join timeout. shutdown leaves the thread joined or detached, as
// destroying a joinable std::thread would end the process.
RecordingController::~RecordingController() { (void)shutdown(); }

contracts::Expected<fs::path, std::string> RecordingController::refuse(std::string text) {
  start_error_ = text;
  return contracts::unexpected(std::move(text));
}

contracts::Expected<fs::path, std::string> RecordingController::start(const recording::RecordingOptions& options) {
  return start_with_sink(options, [](const fs::path& p) { return recording::open_new_file_sink(p); });
}

contracts::Expected<fs::path, std::string> RecordingController::start_with_sink(
    const recording::RecordingOptions& options, const SinkFactory& make_sink) {
  // 1. Options.
  if (auto refused = options.validate()) return refuse(std::move(*refused));
  // 2. The previous take.
  if (take_) {
    // A take that is just finalising gets up to 500 ms to end, so a quick stop and start can
    // succeed. One still recording is refused at once.
    recording::SessionShared& prev = *take_->shared;
    if (prev.current_state() == RecordingState::Finalising) {
      const auto until = Clock::now() + std::chrono::milliseconds(500);
      while ((prev.current_state() == RecordingState::Recording ||
              prev.current_state() == RecordingState::Finalising) &&
             Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const RecordingState s = prev.current_state();
    if (s == RecordingState::Recording) return refuse("a recording is already in progress");
    if (s == RecordingState::Finalising) return refuse("the previous recording is still finalising");
    // The take has ended, but its thread must still be joined: replacing a joinable std::thread in
    // take_ would call std::terminate.
    if (take_->writer.joinable()) take_->writer.join();
  }
  if (!tap_) return refuse("recording tap is not available");
  // 3. The folder.
  const fs::path& requested = options.output_path;
  // A bare file name has an empty parent path, and there is no folder to create.
  if (const fs::path parent = requested.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return refuse("create recording folder failed: " + ec.message());
  }
  // 4. A free name.
  fs::path base = requested;
  const std::string format_ext(recording::format_name(options.format));
  // A name that brings its own extension keeps it, whatever the format.
  if (!base.has_extension()) base += "." + format_ext;
  const std::string stem = base.stem().native();
  if (!contracts::is_valid_utf8(stem)) return refuse("recording file name is not valid text");
  // For a name ending in a lone dot the extension is just ".", so numbered names take the format's
  // extension instead.
  const std::string path_ext = base.extension().native();
  const std::string ext =
      path_ext.size() > 1 && contracts::is_valid_utf8(path_ext) ? path_ext.substr(1) : format_ext;
  std::optional<fs::path> chosen;
  if (is_free(base)) chosen = base;
  // If mix.wav is taken, mix-2.wav is tried next, up to mix-9999.wav. The plain name counts as the
  // first, which makes kMaxNumbered attempts in all.
  for (int n = 2; !chosen && n <= kMaxNumbered; ++n) {
    fs::path candidate = base.parent_path() / (stem + "-" + std::to_string(n) + "." + ext);
    if (is_free(candidate)) chosen = std::move(candidate);
  }
  if (!chosen)
    return refuse("no free file name next to `" + contracts::utf8_lossy(base.native()) + "` after " +
                  std::to_string(kMaxNumbered) + " attempts");
  const fs::path path = *chosen;
  const std::string shown = contracts::utf8_lossy(path.native());
  // 5. The tap's reader.
  std::shared_ptr<RecordingTapReader> reader;
  {
    // Moving the reader out leaves the slot empty, so another taker would find null and be
    // refused.
    std::lock_guard<std::mutex> lock(reader_slot_->mutex);
    reader = std::move(reader_slot_->reader);
  }
  if (!reader) return refuse("recording tap is not available");
  // Made before the first step that can fail, so the early returns below do not have to deal with
  // the reader themselves.
  recording::ReaderGuard guard(reader_slot_, reader);
  // 6. The file.
  auto sink = make_sink(path);
  if (!sink) return refuse("cannot create recording file `" + shown + "`: " + sink.error().message);
  // 7. The recovery marker.
  auto marker = recording::create_marker(path, options);
  if (!marker) {
    // The sink is released before the file is looked at and removed.
    sink.value().reset();
    recording::remove_if_empty(path);
    return refuse("cannot create recovery marker: " + marker.error().message);
  }
  // 8.–9. Let the render thread leave the tap, then drop what a previous take left queued.
  TapShared& tap = *tap_;
  // The wait is bounded, so a stalled render thread cannot hold up start; after 50 ms it goes on
  // either way.
  const auto until = Clock::now() + std::chrono::milliseconds(50);
  while (tap.in_use.load(std::memory_order_acquire) && Clock::now() < until) std::this_thread::yield();
  {
    TapFrame f;
    while (reader->pop_frame(f)) {
    }
    TapEvent e;
    while (reader->pop_event(e)) {
    }
  }
  // 10.–11. A new take on a fresh tap run.
  auto shared = std::make_shared<recording::SessionShared>();
  // The counters are reset before active is set. The release store on active makes the zeros
  // visible to a thread that sees the flag through an acquire load. frames_pushed starts again
  // together with the new SessionShared, which keeps the difference in queued_frames meaningful.
  tap.frames_pushed.store(0);
  tap.frames_dropped.store(0);
  tap.events_dropped.store(0);
  tap.recording_rate.store(0);
  tap.changed_rate.store(0);
  tap.run_counter.fetch_add(1, std::memory_order_acq_rel);
  tap.active.store(true, std::memory_order_release);
  // 12. The writer.
  recording::WriterContext ctx{path, options, marker.value(), shared, tap_, decks_, std::move(sink).value()};
  // The tap is already on, so frames pushed before the writer gets going wait in the queue.
  std::thread writer;
  try {
    writer = std::thread(
        [](recording::WriterContext c, recording::ReaderGuard g) {
          // Linux allows 15 characters plus the terminator, and this name uses all 15; a longer
          // one would be rejected and the thread left without it.
          pthread_setname_np(pthread_self(), kThreadName);
          recording::writer_thread_main(std::move(c), std::move(g));
        },
        std::move(ctx), std::move(guard));
  } catch (const std::system_error& e) {
    // 13. The context and guard were not moved when the thread could not start.
    tap.active.store(false, std::memory_order_release);
    (void)recording::remove_marker(marker.value());
    ctx.sink.reset();
    recording::remove_if_empty(path);
    return refuse(std::string("failed to spawn recording writer thread: ") + e.what());
  }
  // 14.
  take_.emplace(Session{path, options, std::move(shared), std::move(writer)});
  start_error_.reset();
  return path;
}

void RecordingController::request_stop() {
  if (!take_) return;
  // The tap goes off first, so that the writer is not asked to finish while new frames are still
  // being let in.
  if (tap_) tap_->active.store(false, std::memory_order_release);
  std::uint8_t expected = static_cast<std::uint8_t>(RecordingState::Recording);
  // The exchange succeeds only from Recording. A take that has already reached Done or Failed
  // keeps that state, and a repeated call changes nothing.
  take_->shared->state.compare_exchange_strong(expected, static_cast<std::uint8_t>(RecordingState::Finalising));
  take_->shared->stop_requested.store(true, std::memory_order_release);
}

bool RecordingController::shutdown() {
  if (!take_) return true;
  request_stop();
  // std::thread has no join with a timeout, so the state is polled every millisecond and join is
  // called only once the take has ended.
  const auto until = Clock::now() + join_timeout_;
  auto running = [&] {
    const RecordingState s = take_->shared->current_state();
    return s == RecordingState::Recording || s == RecordingState::Finalising;
  };
  while (running() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!running()) {
    if (take_->writer.joinable()) take_->writer.join();
    return true;
  }
  // The writer co-owns all it uses; it finishes on its own.
  pin_this_library();
  // Pinning comes before this, while the library is certainly still loaded. take_ is kept after
  // the detach, so a later start still sees the writer's state and refuses until it has ended.
  if (take_->writer.joinable()) take_->writer.detach();
  return false;
}

bool RecordingController::active() const {
  return take_ && take_->shared->current_state() == RecordingState::Recording;
}

std::uint64_t RecordingController::queued_frames() const {
  if (!take_ || !tap_) return 0;
  // The two counters are read at different moments, so the writer may have moved on in between:
  // 100 pushed and then 105 taken must give 0, not a huge unsigned number.
  const std::uint64_t pushed = tap_->frames_pushed.load(std::memory_order_acquire);
  const std::uint64_t taken = take_->shared->frames.load(std::memory_order_acquire);
  return pushed > taken ? pushed - taken : 0;
}

std::optional<recording::RecordingResult> RecordingController::result() const {
  if (!take_) return std::nullopt;
  const RecordingState s = take_->shared->current_state();
  // Callers get nothing until the take has reached a final state, so an unfinished result is not
  // handed out.
  if (s != RecordingState::Done && s != RecordingState::Failed) return std::nullopt;
  return take_->shared->result_copy();
}

recording::RecordingStatus RecordingController::status() const {
  if (!take_) return recording::RecordingStatus::idle();
  recording::RecordingStatus st;
  const recording::RecordingOptions& o = take_->options;
  st.format = static_cast<std::uint8_t>(o.format);
  // The field that does not apply to the format is reported as 0: the bit rate for PCM takes, the
  // bit depth for MP3.
  st.bitrate_kbps = o.format == recording::RecordingFormat::Mp3 ? o.mp3_bitrate_kbps : 0;
  st.bit_depth = o.format == recording::RecordingFormat::Mp3 ? 0 : recording::bits_per_sample(o.sample_format);
  // A finished take is reported from its stored result and not from the live counters, which the
  // next start resets.
  if (auto r = result()) {
    st.path = r->path;
    st.error = r->error;
    st.frames = r->frames;
    st.dropped_frames = r->dropped_frames;
    st.duration_s = r->duration_s;
    st.bytes = r->bytes;
    st.sample_rate = r->sample_rate;
    st.peak_linear = r->peak_linear;
    st.state = r->state;
    return st;
  }
  // These relaxed loads are independent, so the figures may be a moment apart; they serve for
  // display and not for synchronising.
  const recording::SessionShared& s = *take_->shared;
  st.path = contracts::utf8_lossy(take_->path.native());
  st.frames = s.frames.load(std::memory_order_relaxed);
  st.bytes = s.bytes.load(std::memory_order_relaxed);
  st.peak_linear = s.peak_value();
  if (tap_) {
    st.dropped_frames = tap_->frames_dropped.load(std::memory_order_relaxed);
    st.sample_rate = tap_->recording_rate.load(std::memory_order_relaxed);
  }
  // 96000 frames at 48000 Hz give 2.0 s. start sets the rate to 0, so until a rate is recorded the
  // duration stays 0 and nothing is divided by zero.
  st.duration_s = st.sample_rate ? static_cast<double>(st.frames) / st.sample_rate : 0.0;
  st.state = s.current_state();
  return st;
}

void RecordingController::note_deck_track(std::uint8_t deck, std::string track_id,
                                          std::optional<std::filesystem::path> path) {
  if (deck > 3) return;
  std::lock_guard<std::mutex> lock(decks_->mutex);
  // The whole note is replaced, which clears the previous track's title and artist.
  // set_deck_track_meta must therefore come after this call for the same track.
  decks_->decks[deck] = recording::DeckTrackMeta{std::move(track_id), {}, {}, std::move(path)};
}

bool RecordingController::set_deck_track_meta(std::uint8_t deck, std::string_view title, std::string_view artist) {
  if (deck > 3) return false;
  // The writer's context holds the same table, so even this small update needs the lock.
  std::lock_guard<std::mutex> lock(decks_->mutex);
  recording::DeckTrackMeta& note = decks_->decks[deck];
  note.title = std::string(contracts::trim_unicode(title));
  note.artist = std::string(contracts::trim_unicode(artist));
  return true;
}

std::optional<std::pair<std::string, std::string>> RecordingController::noted_track(std::uint8_t deck) const {
  if (deck > 3) return std::nullopt;
  std::lock_guard<std::mutex> lock(decks_->mutex);
  const recording::DeckTrackMeta& note = decks_->decks[deck];
  // A deck counts as empty only when both the id and the path are missing; with a path alone the
  // pair has an empty id. The strings are copied under the lock, so the caller can keep them after
  // the note changes.
  if (note.track_id.empty() && !note.path) return std::nullopt;
  return std::make_pair(note.track_id, note.path ? note.path->string() : std::string());
}

}  // namespace kavrel::engine
