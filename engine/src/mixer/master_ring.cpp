/*
 * Stores master and microphone audio in fixed atomic buffers on the render thread and turns them
 * into WAV files on request. The writer stores samples first and then publishes a frame count with
 * release order; an export loads that count with acquire order, so it reads only frames already
 * stored. The master ring wraps, so its export checks a second counter after copying and drops
 * what may have been overwritten. The microphone take fills from index 0 until it is full, and a
 * pair of start counters leaves resetting its write position to the render thread.
 */
#include "mixer/master_ring.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "dsp/silent_blocks.h"
#include "io/audio_writers.h"

namespace kavrel::engine {

namespace {

// The finite test comes first because std::clamp would let a NaN through; an infinity becomes 0
// here, not full scale.
float clean(float v) { return std::isfinite(v) ? std::clamp(v, -1.0f, 1.0f) : 0.0f; }

std::unique_ptr<std::atomic<float>[]> zeroed(std::uint64_t n) {
  auto p = std::make_unique<std::atomic<float>[]>(n);
  // Relaxed stores are enough, since no other thread can reach the array before the constructor
  // has finished.
  for (std::uint64_t i = 0; i < n; ++i) p[i].store(0.0f, std::memory_order_relaxed);
  return p;
}

// The lower bound also turns a negative rate into 8000 before the unsigned cast; 44100.4 becomes
// 44100.
std::uint32_t label_rate(double rate) { return static_cast<std::uint32_t>(std::llround(std::max(rate, 8000.0))); }

}  // namespace

MasterAudioRing::MasterAudioRing() : left_(zeroed(kFrames)), right_(zeroed(kFrames)) {}

void MasterAudioRing::write_block(std::span<const float> left, std::span<const float> right,
                                  double sample_rate) noexcept {
  const std::size_t n = std::min(left.size(), right.size());
  if (std::isfinite(sample_rate) && sample_rate >= 8000.0) rate_.store(label_rate(sample_rate), std::memory_order_relaxed);
  // Only the render thread advances this counter, so a relaxed load already gives its latest
  // value.
  const std::uint64_t w = written_.load(std::memory_order_relaxed);
  // Announce the frames about to change before touching them (the reader's check pairs with it).
  claimed_.store(w + n, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  const bool zeros = dsp::silent_block_shortcuts() && dsp::samples_zero_bits(left.data(), n) &&
                     dsp::samples_zero_bits(right.data(), n);
  // Stores are skipped only when the block is silent and the whole ring already holds zeros;
  // silence after music still has to overwrite the old frames.
  if (!(zeros && zero_frames_ >= kFrames)) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t at = (w + i) % kFrames;
      left_[at].store(clean(left[i]), std::memory_order_relaxed);
      right_[at].store(clean(right[i]), std::memory_order_relaxed);
    }
  }
  // One block that is not silent starts the count again. With blocks of 512 frames, 1500 silent
  // ones in a row cover the ring.
  zero_frames_ = zeros ? std::min<std::uint64_t>(zero_frames_ + n, kFrames) : 0;
  written_.store(w + n, std::memory_order_release);
}

contracts::Expected<double, std::string> MasterAudioRing::export_wav(const std::string& path, double seconds) const {
  const double rate = std::max<double>(rate_.load(std::memory_order_relaxed), 8000.0);
  // A NaN is replaced before the clamp, which would pass it on to llround, where the result is
  // unspecified.
  const double s = std::isnan(seconds) ? 0.5 : std::clamp(seconds, 0.5, 15.0);
  // The frame cap shortens exports at high rates: 15 s at 96 kHz would be 1440000 frames, and the
  // cap of 720000 leaves 7.5 s.
  const auto wanted = std::min<std::uint64_t>(static_cast<std::uint64_t>(std::llround(s * rate)), kExportFrames);
  const std::uint64_t w = written_.load(std::memory_order_acquire);
  std::uint64_t n = std::min(w, wanted);
  if (n == 0) return contracts::unexpected(std::string(kMasterRingEmptyMessage));

  std::vector<float> l(n), r(n);
  const std::uint64_t first = w - n;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t at = (first + i) % kFrames;
    l[i] = clean(left_[at].load(std::memory_order_relaxed));
    r[i] = clean(right_[at].load(std::memory_order_relaxed));
  }
  // Frames older than (claimed - capacity) may have been overwritten while they were copied.
  std::atomic_thread_fence(std::memory_order_acquire);
  const std::uint64_t claimed = claimed_.load(std::memory_order_relaxed);
  // With w = 800000 and n = 720000 the copy starts at frame 80000. If the writer has claimed
  // 850000 by now, frames before 82000 may be overwritten, so the first 2000 are dropped.
  const std::uint64_t safe_from = claimed > kFrames ? claimed - kFrames : 0;
  std::size_t skip = 0;
  if (first < safe_from) {
    skip = static_cast<std::size_t>(std::min<std::uint64_t>(safe_from - first, n));
    n -= skip;
    if (n == 0) return contracts::unexpected(std::string("master ring moved on while exporting; try again"));
  }

  const auto frames = static_cast<std::size_t>(n);
  if (auto st = io::write_wav_16_or_24(path, static_cast<std::uint32_t>(rate), std::span<const float>(l).subspan(skip, frames),
                                       std::span<const float>(r).subspan(skip, frames), 24);
      !st)
    return contracts::unexpected("failed writing master ring WAV: " + st.error().display());
  // Uses the trimmed count, so the result can be shorter than the request.
  return static_cast<double>(n) / rate;
}

DryMicTakeRing::DryMicTakeRing() : samples_(zeroed(kSamples)) {}

void DryMicTakeRing::start() noexcept {
  // Counted before the flag is set, so a render block that sees the flag set here also sees the
  // pending start and does not append to the old take.
  starts_requested_.fetch_add(1, std::memory_order_acq_rel);
  recording_.store(1, std::memory_order_release);
}

std::uint64_t DryMicTakeRing::frames_written() const noexcept {
  const std::uint64_t taken = starts_taken_.load(std::memory_order_acquire);
  // Differing counters mean that a start is still waiting and written_ describes the previous
  // take.
  if (taken != starts_requested_.load(std::memory_order_acquire)) return 0;
  return std::min(written_.load(std::memory_order_acquire), kSamples);
}

void DryMicTakeRing::write_block(std::span<const float> mono, double sample_rate) noexcept {
  if (!recording()) return;
  const std::uint64_t requested = starts_requested_.load(std::memory_order_acquire);
  // Takes all pending starts at once, so two starts before one block cause a single reset. The
  // zero is stored before starts_taken_ is released; otherwise frames_written() could see matching
  // counters together with the old length.
  if (requested != starts_taken_.load(std::memory_order_relaxed)) {
    written_.store(0, std::memory_order_relaxed);
    starts_taken_.store(requested, std::memory_order_release);
  }
  if (std::isfinite(sample_rate)) rate_.store(label_rate(sample_rate), std::memory_order_relaxed);
  const std::uint64_t w = written_.load(std::memory_order_relaxed);
  if (w >= kSamples) return;
  // With 100 samples of room left, a block of 512 stores its first 100 and drops the rest.
  const std::uint64_t count = std::min<std::uint64_t>(mono.size(), kSamples - w);
  for (std::uint64_t i = 0; i < count; ++i) samples_[w + i].store(clean(mono[i]), std::memory_order_relaxed);
  written_.store(w + count, std::memory_order_release);
}

contracts::Expected<DryTakeResult, std::string> DryMicTakeRing::stop_and_export_wav(const std::string& path) {
  recording_.store(0, std::memory_order_release);
  const double rate = std::max<double>(rate_.load(std::memory_order_relaxed), 8000.0);
  // A start that the render thread has not taken yet gives 0 here, so the stop reports an empty
  // take and does not export the previous one.
  const std::uint64_t n = frames_written();
  if (n == 0) return contracts::unexpected(std::string(kDryTakeEmptyMessage));

  std::vector<float> take(n);
  float peak = 0.0f;
  for (std::uint64_t i = 0; i < n; ++i) {
    take[i] = clean(samples_[i].load(std::memory_order_relaxed));
    peak = std::max(peak, std::fabs(take[i]));
  }
  if (auto st = io::write_wav_16_or_24(path, static_cast<std::uint32_t>(rate), take, take, 24); !st)
    return contracts::unexpected("failed writing dry mic take WAV: " + st.error().display());
  DryTakeResult result;
  result.seconds = static_cast<double>(n) / rate;
  // The logarithm of zero is minus infinity, so a silent take reports -90 instead; a peak of 0.5
  // gives about -6.0.
  result.peak_dbfs = peak > 0.000001f ? 20.0f * std::log10(peak) : -90.0f;
  return result;
}

}  // namespace kavrel::engine
