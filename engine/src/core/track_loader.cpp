#include "core/track_loader.h"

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
  const double window = (!has_bpm_hint || estimate_key) ? 90.0 : 20.0;
  const std::size_t m = std::min({left.size(), right.size(), static_cast<std::size_t>(window * rate)});
  const double fallback = has_bpm_hint && std::isfinite(bpm_hint) ? bpm_hint : 128.0;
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
    bpm = flux->first;
    first = std::max(flux->second, 0.0);
  }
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
    bpm = bpm_hint_counts(hints.bpm) ? *hints.bpm : a.bpm;
    key = hints.key ? hints.key : a.key;
    first = first_counts ? *hints.first_beat_s : a.first_beat_s;
  }
  auto buffer = std::make_shared<TrackAudioBuffer>();
  buffer->set_track_id(track_id);
  buffer->sample_rate = std::max(static_cast<double>(audio.sample_rate), 8000.0);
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
  while (seen < to && !value.compare_exchange_weak(seen, to)) {
  }
}

}  // namespace

TrackLoadWorker::TrackLoadWorker() : shared_(std::make_shared<Shared>()) {}

TrackLoadWorker::~TrackLoadWorker() {
  {
    std::lock_guard<std::mutex> lock(shared_->request_mutex);
    shared_->stop = true;
    shared_->requests.clear();
  }
  shared_->request_cv.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::string TrackLoadWorker::enqueue(TrackLoadRequest request) {
  request.generation = bump(request.deck);
  const std::uint8_t d = request.deck & 3;
  shared_->requested[d].store(request.generation);
  // A request that is never queued is not in progress.
  auto refuse = [&](std::string text) {
    settle(d, request.generation);
    return text;
  };
  if (!thread_.joinable()) {
    std::string spawn_error;
    if (fail_next_spawn_) {
      spawn_error = std::move(*fail_next_spawn_);
      fail_next_spawn_.reset();
    } else {
      try {
        thread_ = std::thread(&TrackLoadWorker::run_loader_loop, shared_);
        pthread_setname_np(thread_.native_handle(), kThreadName);
      } catch (const std::system_error& e) {
        spawn_error = e.what();
      }
    }
    if (!spawn_error.empty()) return refuse("failed to spawn track loader thread: " + spawn_error);
  }
  {
    std::lock_guard<std::mutex> lock(shared_->request_mutex);
    if (shared_->stop) return refuse("track loader worker stopped");
    shared_->requests.push_back(std::move(request));
  }
  shared_->request_cv.notify_one();
  return {};
}

std::vector<CompletedTrackLoad> TrackLoadWorker::try_drain() {
  std::vector<CompletedTrackLoad> out;
  std::unique_lock<std::mutex> lock(shared_->completed_mutex, std::try_to_lock);
  if (!lock.owns_lock()) return out;
  while (!shared_->completed.empty()) {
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
  return asked != 0 && asked == generation(deck) && shared_->settled[deck & 3].load() != asked;
}

void TrackLoadWorker::settle(std::uint8_t deck, std::uint64_t generation) {
  raise_to(shared_->settled[deck & 3], generation);
}

void TrackLoadWorker::settle_all(Shared& s) {
  for (std::size_t d = 0; d < 4; ++d) raise_to(s.settled[d], s.requested[d].load());
}

bool TrackLoadWorker::idle() const {
  std::lock_guard<std::mutex> lock(shared_->request_mutex);
  return shared_->requests.empty() && !shared_->busy;
}

void TrackLoadWorker::run_loader_loop(std::shared_ptr<Shared> s) {
  try {
    for (;;) {
      std::deque<TrackLoadRequest> batch;
      {
        std::unique_lock<std::mutex> lock(s->request_mutex);
        s->request_cv.wait(lock, [&] { return s->stop || !s->requests.empty(); });
        if (s->stop) return;
        batch.swap(s->requests);
        s->busy = true;
      }
      for (TrackLoadRequest& r : batch) {
        {
          std::lock_guard<std::mutex> lock(s->request_mutex);
          if (s->stop) break;
        }
        auto& gen = s->generations[r.deck & 3];
        if (gen.load() != r.generation) continue;
        LoadResult built = [&]() -> LoadResult {
          try {
            return decode_and_build_track_buffer(r.path, r.track_id, r.hints);
          } catch (const std::exception& e) {
            return contracts::unexpected("failed to decode `" + r.path + "` for `" + r.track_id + "`: " + e.what());
          }
        }();
        if (gen.load() != r.generation) continue;
        if (built) {
          std::lock_guard<std::mutex> lock(s->completed_mutex);
          s->completed.push_back(CompletedTrackLoad{r.deck, r.generation, r.track_id, r.path, std::move(*built)});
        } else {
          {
            std::lock_guard<std::mutex> lock(s->failure_mutex);
            s->failures[r.deck & 3] = LoadFailure{r.generation, std::move(built.error())};
          }
          raise_to(s->settled[r.deck & 3], r.generation);
        }
      }
      std::lock_guard<std::mutex> lock(s->request_mutex);
      s->busy = false;
      // Requests dropped at the stop never finish.
      if (s->stop) settle_all(*s);
    }
  } catch (...) {
    // The loader is gone: nothing it held is in progress any longer.
    settle_all(*s);
    std::lock_guard<std::mutex> lock(s->request_mutex);
    s->busy = false;
  }
}

}  // namespace kavrel::engine
