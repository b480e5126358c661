/*
 * Decodes tracks into shared buffers on reader threads, one current reader per deck, and hands the
 * results over through a queue. enqueue stamps a request with a new generation and puts it into
 * the deck's lane; run_reader takes it from there, and run_request decodes it and stores either a
 * completed load or a failure. The generation is compared before and after the decode, so
 * overtaken work is dropped. The lanes mutex is released during a decode, and the readers co-own
 * Shared, so a reader stuck in a read can outlive the worker.
 */
#include "core/track_loader.h"

#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <system_error>

#include "analysis/beat_grid.h"
#include "analysis/key_chroma.h"
#include "dsp/analysis_dsp.h"
#include "io/audio_decode.h"

namespace kavrel::engine {

void TrackAudioBuffer::set_track_id(std::string id) {
  track_id = std::move(id);
  // Clearing first leaves no bytes of a longer earlier id; a 70-byte id keeps its first 64 bytes
  // here and stays whole in track_id.
  inline_id.fill(0);
  inline_id_len = static_cast<std::uint8_t>(std::min<std::size_t>(track_id.size(), 64));
  std::memcpy(inline_id.data(), track_id.data(), inline_id_len);
}

namespace {

bool bpm_hint_counts(const std::optional<double>& h) { return h && std::isfinite(*h) && *h >= 40 && *h <= 240; }
bool first_beat_counts(const std::optional<double>& h) { return h && std::isfinite(*h) && *h >= 0; }

}  // namespace

QuickAnalysis analyze_stereo_quick_hinted(const std::vector<float>& left, const std::vector<float>& right,
                                          bool has_bpm_hint, double sample_rate, double bpm_hint,
                                          bool estimate_key) {
  QuickAnalysis out;
  const double rate = std::isfinite(sample_rate) ? std::max(sample_rate, 8000.0) : 8000.0;
  // With the tempo hinted and no key wanted, 20 s are enough; otherwise up to 90 s are read, which
  // at 48000 Hz is 4,320,000 frames.
  const double window = (!has_bpm_hint || estimate_key) ? 90.0 : 20.0;
  const std::size_t m = std::min({left.size(), right.size(), static_cast<std::size_t>(window * rate)});
  const double fallback = has_bpm_hint && std::isfinite(bpm_hint) ? bpm_hint : 128.0;
  // Too short to analyse: the key stays empty, the first beat stays 0, and the tempo is the hint,
  // or 128 without a finite one.
  if (m < 2048) {
    out.bpm = std::clamp(fallback, 40.0, 240.0);
    return out;
  }
  std::vector<float> mono(m);
  for (std::size_t i = 0; i < m; ++i) mono[i] = (left[i] + right[i]) * 0.5f;
  if (estimate_key) out.key = dsp::AnalysisDsp::estimate_key(mono, rate).camelot;
  analysis::BeatGridEstimator estimator;
  estimator.timing_noise_ms = 7.3;
  const auto grid = estimator.estimate_mono(mono, rate, has_bpm_hint ? std::optional<double>(bpm_hint) : std::nullopt,
                                            std::nullopt);
  double bpm = fallback;
  double first = 0;
  if (const auto* est = std::get_if<analysis::BeatGridEstimate>(&grid)) {
    bpm = est->bpm;
    if (!est->downbeats.empty()) first = est->downbeats.front();
    else if (!est->beats.empty()) first = est->beats.front();
  } else if (const auto flux = analysis::KeyChromaAnalyzer::fallback_flux_tempo(mono, rate)) {
    // Second try when the estimator yields no grid; if this finds nothing either, the hint or 128
    // stays, with the first beat at 0.
    bpm = flux->first;
    first = std::max(flux->second, 0.0);
  }
  // std::clamp passes NaN through, so finiteness is tested first.
  out.bpm = std::clamp(std::isfinite(bpm) ? bpm : 128.0, 40.0, 240.0);
  out.first_beat_s = std::isfinite(first) ? std::max(first, 0.0) : 0.0;
  return out;
}

LoadResult decode_and_build_track_buffer(const std::string& path, const std::string& track_id,
                                         const LoadHints& hints) {
  auto decoded = io::decode_audio_file(path, 0, io::DecodeBudget::for_tracks());
  if (!decoded) {
    return contracts::unexpected("failed to decode `" + path + "` for `" + track_id + "`: " +
                                 decoded.error().display());
  }
  io::DecodedAudio audio = std::move(decoded).value();
  const bool first_counts = first_beat_counts(hints.first_beat_s);
  double bpm, first;
  std::optional<contracts::CamelotKey> key;
  if (bpm_hint_counts(hints.bpm) && hints.key && first_counts) {
    bpm = *hints.bpm;
    key = hints.key;
    first = *hints.first_beat_s;
  } else {
    const QuickAnalysis a = analyze_stereo_quick_hinted(audio.left, audio.right, hints.bpm.has_value(),
                                                        static_cast<double>(audio.sample_rate),
                                                        hints.bpm.value_or(0.0), !hints.key.has_value());
    // A usable hint replaces just its own value: a 300 BPM hint still goes to the estimator but
    // fails the range check here, so the analysed tempo is taken.
    bpm = bpm_hint_counts(hints.bpm) ? *hints.bpm : a.bpm;
    key = hints.key ? hints.key : a.key;
    first = first_counts ? *hints.first_beat_s : a.first_beat_s;
  }
  auto buffer = std::make_shared<TrackAudioBuffer>();
  buffer->set_track_id(track_id);
  buffer->sample_rate = std::max(static_cast<double>(audio.sample_rate), 8000.0);
  // Has to come before the moves below empty the channels. 441,000 frames at 44100 Hz give 10 s;
  // of unequal channels the shorter one counts.
  buffer->duration = static_cast<double>(std::min(audio.left.size(), audio.right.size())) / buffer->sample_rate;
  buffer->mix.left = std::move(audio.left);
  buffer->mix.right = std::move(audio.right);
  if (std::isfinite(audio.integrated_lufs)) buffer->loudness = audio.integrated_lufs;
  buffer->bpm = std::clamp(bpm, 40.0, 240.0);
  buffer->first_beat = first == 0 ? 0.0 : first;  // negative zero reads as 0
  buffer->key = key;
  return SharedTrack(std::move(buffer));
}

namespace {

// Generations only grow: a late writer never lowers what another one stored.
void raise_to(std::atomic<std::uint64_t>& value, std::uint64_t to) {
  std::uint64_t seen = value.load();
  // A failed exchange reloads `seen`, so the loop ends once another writer has stored `to` or
  // more.
  while (seen < to && !value.compare_exchange_weak(seen, to)) {
  }
}

// A reader left running at the engine's end runs code of this library once its read returns:
// the library stays mapped for the rest of the process.
void keep_library_mapped() {
  // dladdr finds the file this function was loaded from; reopening it with RTLD_NOLOAD loads
  // nothing new and just marks the present mapping RTLD_NODELETE.
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&keep_library_mapped), &info) == 0 || info.dli_fname == nullptr) return;
  (void)::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace

TrackLoadWorker::TrackLoadWorker() : shared_(std::make_shared<Shared>()) {}

TrackLoadWorker::~TrackLoadWorker() {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  // Set under the mutex, so a reader between its predicate check and its sleep cannot miss it.
  shared_->stop = true;
  for (Lane& lane : shared_->lanes) {
    lane.waiting.reset();
    if (lane.current && lane.current->watch) lane.current->watch->stop = true;
    for (const std::shared_ptr<Reader>& r : lane.abandoned)
      if (r->watch) r->watch->stop = true;
  }
  shared_->work_cv.notify_all();
  const auto all_exited = [&] {
    return std::all_of(threads_.begin(), threads_.end(), [](const auto& t) { return t.first->exited; });
  };
  (void)shared_->exit_cv.wait_for(lock, kStopWait, all_exited);
  bool left = false;
  for (auto& [reader, thread] : threads_) {
    if (reader->exited) {
      // A reader sets `exited` while holding the mutex and does not lock it again afterwards, so
      // joining with the lock held cannot deadlock.
      thread.join();
    } else {
      // The thread holds its own reference to Shared, so the state it touches after its read
      // returns survives this object.
      thread.detach();
      left = true;
    }
  }
  threads_.clear();
  lock.unlock();
  // Requests dropped at the stop never finish.
  settle_all(*shared_);
  if (left) keep_library_mapped();
}

std::uint64_t TrackLoadWorker::bump(std::uint8_t deck) {
  const std::uint8_t d = deck & 3;
  const std::uint64_t next = shared_->generations[d].fetch_add(1) + 1;
  std::lock_guard<std::mutex> lock(shared_->mutex);
  // A decode of an older request would be dropped: it stops at its next block.
  const Lane& lane = shared_->lanes[d];
  const auto stop_stale = [next](const std::shared_ptr<Reader>& r) {
    if (r && r->busy && r->watch && r->work_generation != next) r->watch->stop = true;
  };
  // A request still waiting stays in the lane; a reader that takes it finds the mismatch in
  // run_request and returns without decoding.
  stop_stale(lane.current);
  for (const std::shared_ptr<Reader>& r : lane.abandoned) stop_stale(r);
  return next;
}

std::string TrackLoadWorker::spawn_locked(std::uint8_t d) {
  std::string spawn_error;
  auto reader = std::make_shared<Reader>();
  reader->deck = d;
  if (fail_next_spawn_) {
    spawn_error = std::move(*fail_next_spawn_);
    fail_next_spawn_.reset();
  } else {
    try {
      // The new thread first locks the mutex that the caller holds, so by the time it looks,
      // lane.current already points at its reader.
      std::thread thread(&TrackLoadWorker::run_reader, shared_, reader);
      pthread_setname_np(thread.native_handle(), kThreadName);
      threads_.emplace_back(reader, std::move(thread));
    } catch (const std::system_error& e) {
      spawn_error = e.what();
    }
  }
  if (!spawn_error.empty()) return "failed to spawn track loader thread: " + spawn_error;
  shared_->lanes[d].current = std::move(reader);
  return {};
}

std::string TrackLoadWorker::dispatch_locked(std::uint8_t d) {
  Lane& lane = shared_->lanes[d];
  if (!lane.waiting) return {};
  if (lane.current && !lane.current->busy) {
    // The readers of all decks share one condition variable; notify_one could wake another deck's
    // reader, whose predicate is false.
    shared_->work_cv.notify_all();
    return {};
  }
  if (lane.current) {
    // Busy with an older request (stale now): its read is left to its thread and the request goes
    // to a fresh reader, unless the engine already keeps as many such reads as it allows; then
    // the request waits for this reader, or for one of those reads to return.
    if (stuck_locked() >= kMaxStuckReads) return {};
    // The limit of 8 includes this reader once its request is stale: with six abandoned reads it
    // makes 7, so it is given up and a fresh one starts. With seven, the request stays in the
    // lane, and the empty string returned still means success.
    lane.current->abandoned = true;
    lane.abandoned.push_back(std::move(lane.current));
    shared_->work_cv.notify_all();
  }
  return spawn_locked(d);
}

int TrackLoadWorker::stuck_locked() const {
  int stuck = 0;
  for (std::uint8_t d = 0; d < 4; ++d) {
    const Lane& lane = shared_->lanes[d];
    stuck += static_cast<int>(std::count_if(lane.abandoned.begin(), lane.abandoned.end(),
                                            [](const std::shared_ptr<Reader>& r) { return !r->exited; }));
    if (lane.current && lane.current->busy && lane.current->work_generation != generation(d)) ++stuck;
  }
  return stuck;
}

void TrackLoadWorker::join_exited_locked() {
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (it->first->exited) {
      it->second.join();
      it = threads_.erase(it);
    } else {
      ++it;
    }
  }
}

std::string TrackLoadWorker::enqueue(TrackLoadRequest request) {
  const std::uint8_t d = request.deck & 3;
  request.deck = d;
  // bump locks the shared mutex itself, and that mutex is not recursive, so this has to run before
  // the block below takes it.
  request.generation = bump(d);
  const std::uint64_t generation = request.generation;
  shared_->requested[d].store(generation);
  std::string error;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    join_exited_locked();
    Lane& lane = shared_->lanes[d];
    lane.requested_track = request.track_id;
    if (shared_->stop) {
      error = "track loader worker stopped";
    } else {
      // Replaces an older request still waiting in the lane, which is then never read.
      lane.waiting = std::move(request);
      error = dispatch_locked(d);
      if (!error.empty()) lane.waiting.reset();
    }
  }
  // A request that is never queued is not in progress.
  if (!error.empty()) settle(d, generation);
  return error;
}

void TrackLoadWorker::tend() {
  std::array<std::pair<std::uint64_t, std::string>, 4> failed{};
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    join_exited_locked();
    if (shared_->stop) return;
    for (std::uint8_t d = 0; d < 4; ++d) {
      Lane& lane = shared_->lanes[d];
      if (!lane.waiting) continue;
      const std::uint64_t generation = lane.waiting->generation;
      std::string error = dispatch_locked(d);
      if (error.empty()) continue;
      lane.waiting.reset();
      failed[d] = {generation, std::move(error)};
    }
  }
  for (std::uint8_t d = 0; d < 4; ++d) {
    if (failed[d].second.empty()) continue;
    // enqueue can return a spawn error to its caller; here it is stored for current_failure
    // instead, unless a later request has overtaken the load.
    if (generation(d) == failed[d].first) {
      std::lock_guard<std::mutex> lock(shared_->failure_mutex);
      shared_->failures[d] = LoadFailure{failed[d].first, std::move(failed[d].second)};
    }
    // Settled after the failure is stored, because progress reports a settled load without a
    // failure as `none`.
    settle(d, failed[d].first);
  }
}

std::vector<CompletedTrackLoad> TrackLoadWorker::try_drain() {
  std::vector<CompletedTrackLoad> out;
  std::unique_lock<std::mutex> lock(shared_->completed_mutex, std::try_to_lock);
  if (!lock.owns_lock()) return out;
  while (!shared_->completed.empty()) {
    // Generations are not compared here: a bump after run_request's last check leaves a stale load
    // in the list.
    out.push_back(std::move(shared_->completed.front()));
    shared_->completed.pop_front();
  }
  return out;
}

void TrackLoadWorker::requeue_completed(CompletedTrackLoad load) {
  std::lock_guard<std::mutex> lock(shared_->completed_mutex);
  shared_->completed.push_back(std::move(load));
}

std::optional<std::string> TrackLoadWorker::current_failure(std::uint8_t deck) const {
  std::lock_guard<std::mutex> lock(shared_->failure_mutex);
  const auto& f = shared_->failures[deck & 3];
  if (f && f->generation == generation(deck)) return f->message;
  return std::nullopt;
}

bool TrackLoadWorker::in_progress(std::uint8_t deck) const {
  const std::uint64_t asked = shared_->requested[deck & 3].load();
  // With requested and generation at 5 and settled at 4 the load is in progress; settling 5 or a
  // bump to 6 ends that.
  return asked != 0 && asked == generation(deck) && shared_->settled[deck & 3].load() != asked;
}

LoadProgress TrackLoadWorker::progress(std::uint8_t deck) const {
  const std::uint8_t d = deck & 3;
  LoadProgress p;
  // Still held when current_failure takes failure_mutex below, so code holding failure_mutex must
  // not go on to lock this one.
  std::lock_guard<std::mutex> lock(shared_->mutex);
  const Lane& lane = shared_->lanes[d];
  p.generation = generation(d);
  p.load_generation = shared_->requested[d].load();
  p.track_id = lane.requested_track;
  int abandoned = static_cast<int>(std::count_if(lane.abandoned.begin(), lane.abandoned.end(),
                                                 [](const std::shared_ptr<Reader>& r) { return !r->exited; }));
  if (lane.current && lane.current->busy && lane.current->work_generation != p.generation) ++abandoned;
  p.abandoned_reads = static_cast<std::uint8_t>(std::min(abandoned, 255));
  if (p.load_generation == 0 || p.load_generation != p.generation) return p;
  if (shared_->settled[d].load() == p.load_generation) {
    if (current_failure(d)) p.state = LoadProgress::State::failed;
    return p;
  }
  if (lane.waiting && lane.waiting->generation == p.load_generation) {
    p.state = LoadProgress::State::queued;
    p.waits_for_read = lane.current && lane.current->busy;
  } else if (lane.current && lane.current->busy && lane.current->work_generation == p.load_generation) {
    p.state = LoadProgress::State::reading;
    if (lane.current->watch) {
      p.bytes_read = lane.current->watch->bytes_read.load(std::memory_order_relaxed);
      p.frames_decoded = lane.current->watch->frames_decoded.load(std::memory_order_relaxed);
    }
  } else {
    // Neither waiting nor held by a busy reader, yet not settled: the result is in the completed
    // queue, or was drained and awaits settle.
    p.state = LoadProgress::State::decoded;
  }
  return p;
}

void TrackLoadWorker::settle(std::uint8_t deck, std::uint64_t generation) {
  // A late call for an older load changes nothing: with settled at 7, settling 6 leaves 7.
  raise_to(shared_->settled[deck & 3], generation);
}

void TrackLoadWorker::settle_all(Shared& s) {
  for (std::size_t d = 0; d < 4; ++d) raise_to(s.settled[d], s.requested[d].load());
}

bool TrackLoadWorker::thread_running() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return std::any_of(threads_.begin(), threads_.end(), [](const auto& t) { return !t.first->exited; });
}

bool TrackLoadWorker::idle() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return std::none_of(shared_->lanes.begin(), shared_->lanes.end(),
                      [](const Lane& lane) { return lane.waiting || (lane.current && lane.current->busy); });
}

void TrackLoadWorker::run_request(Shared& s, const TrackLoadRequest& r, io::DecodeWatch& watch) {
  const std::uint8_t d = r.deck & 3;
  auto& gen = s.generations[d];
  if (gen.load() != r.generation) return;
  LoadResult built = [&]() -> LoadResult {
    io::ScopedDecodeWatch scope(&watch);
    try {
      return decode_and_build_track_buffer(r.path, r.track_id, r.hints);
    } catch (const std::exception& e) {
      return contracts::unexpected("failed to decode `" + r.path + "` for `" + r.track_id + "`: " + e.what());
    }
  }();
  // A bump may have come during the decode, so the generation is checked again; an overtaken
  // result is neither queued nor recorded as a failure.
  if (gen.load() != r.generation) return;
  if (built) {
    std::lock_guard<std::mutex> lock(s.completed_mutex);
    // Success does not settle the load: it stays in progress until settle is called for its
    // generation.
    s.completed.push_back(CompletedTrackLoad{d, r.generation, r.track_id, r.path, std::move(*built)});
  } else {
    {
      std::lock_guard<std::mutex> lock(s.failure_mutex);
      s.failures[d] = LoadFailure{r.generation, std::move(built.error())};
    }
    raise_to(s.settled[d], r.generation);
  }
}

void TrackLoadWorker::run_reader(std::shared_ptr<Shared> s, std::shared_ptr<Reader> reader) {
  std::unique_lock<std::mutex> lock(s->mutex);
  Lane& lane = s->lanes[reader->deck];
  try {
    for (;;) {
      // The test against lane.current keeps a reader that lost its lane from taking the newer
      // request. A request that arrived during a decode needs no further notification, since the
      // predicate is tested before sleeping.
      s->work_cv.wait(lock, [&] { return s->stop || reader->abandoned || (lane.current == reader && lane.waiting); });
      if (s->stop || reader->abandoned) break;
      TrackLoadRequest request = std::move(*lane.waiting);
      lane.waiting.reset();
      // Set in the same lock hold that empties lane.waiting, so progress never finds the load
      // between queued and reading and takes it for decoded.
      reader->busy = true;
      reader->work_generation = request.generation;
      reader->watch = std::make_shared<io::DecodeWatch>();
      // A bump between the take and here already made it stale.
      if (s->generations[reader->deck].load() != request.generation) reader->watch->stop = true;
      const std::shared_ptr<io::DecodeWatch> watch = reader->watch;
      lock.unlock();
      run_request(*s, request, *watch);
      lock.lock();
      reader->busy = false;
      reader->watch.reset();
    }
  } catch (...) {
    // The reader is gone: nothing it held is in progress any longer.
    if (!lock.owns_lock()) lock.lock();
    reader->busy = false;
    settle_all(*s);
  }
  // An ended reader has to leave the lane, or the next dispatch would notify a thread that is gone
  // instead of spawning one.
  if (lane.current == reader) lane.current.reset();
  std::erase(lane.abandoned, reader);
  // Comes after the lane is tidied and still under the mutex: whoever sees it set may join the
  // thread.
  reader->exited = true;
  s->exit_cv.notify_all();
}

}  // namespace kavrel::engine
