// After-the-fact capture: the master ring keeps the last 15 s of the master output, the dry
// microphone take records the unprocessed voice from an explicit start. The render thread writes
// both; exports run on a control thread and copy what they need without ever making the render
// thread wait (every sample and counter is an atomic; readers check afterwards what the writer
// may have overwritten while they copied).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "contracts/expected.h"

namespace kavrel::engine {

class MasterAudioRing {
 public:
  // 16 s at 48 kHz: an export reads at most 15 s of it, so the render thread, which keeps
  // writing while the export copies, never overwrites frames being exported.
  static constexpr std::uint64_t kFrames = 768000;
  static constexpr std::uint64_t kExportFrames = 720000;

  MasterAudioRing();

  // Render thread: appends one block (each sample clamped to -1..1, non-finite as 0) and, when
  // the rate is finite and at least 8000, labels the ring with it.
  void write_block(std::span<const float> left, std::span<const float> right, double sample_rate) noexcept;

  // Control thread: writes the last `seconds` (clamped to 0.5..15) as a 24-bit stereo WAV file,
  // replaced atomically. Returns the seconds written, or an error text; a ring that has never
  // been written is an error (nothing was captured), not a silent file.
  contracts::Expected<double, std::string> export_wav(const std::string& path, double seconds) const;

  std::uint64_t frames_written() const noexcept { return written_.load(std::memory_order_acquire); }
  std::uint32_t sample_rate() const noexcept { return rate_.load(std::memory_order_relaxed); }

 private:
  std::unique_ptr<std::atomic<float>[]> left_, right_;
  // Frames published, and frames the writer has started to write (ahead of `written_` while a
  // block is being stored); a reader trims what the writer may have overwritten under it.
  std::atomic<std::uint64_t> written_{0};
  std::atomic<std::uint64_t> claimed_{0};
  std::atomic<std::uint32_t> rate_{48000};
  // Render thread only: the latest frames stored as +0 on both channels (at most kFrames). Once it
  // covers the whole ring, a block of +0 stores nothing new and only moves the counters.
  std::uint64_t zero_frames_ = kFrames;
};

struct DryTakeResult {
  double seconds = 0;
  float peak_dbfs = -90.0f;
};

class DryMicTakeRing {
 public:
  static constexpr std::uint64_t kSamples = 1440000;  // 30 s at 48 kHz

  DryMicTakeRing();

  // Control thread: discards the previous take and starts recording. The render thread resets
  // its write position at its next block; until then the take counts as empty.
  void start() noexcept;
  bool recording() const noexcept { return recording_.load(std::memory_order_acquire) != 0; }

  // Render thread, once per block while recording: takes a pending start, labels the take with
  // max(rate, 8000) and appends up to the free room of `mono` (clamped, non-finite as 0). A full
  // take ignores further input.
  void write_block(std::span<const float> mono, double sample_rate) noexcept;

  // Control thread: stops recording and writes the take as a 24-bit stereo WAV file (the same
  // samples on both channels), replaced atomically. Returns its duration and peak, or an error
  // text; a take without any captured microphone audio is an error, no file is written.
  contracts::Expected<DryTakeResult, std::string> stop_and_export_wav(const std::string& path);

  // Frames of the current take (0 while a start waits for the render thread).
  std::uint64_t frames_written() const noexcept;
  std::uint32_t sample_rate() const noexcept { return rate_.load(std::memory_order_relaxed); }

 private:
  std::unique_ptr<std::atomic<float>[]> samples_;
  std::atomic<std::uint64_t> written_{0};
  std::atomic<std::uint32_t> rate_{48000};
  std::atomic<std::uint8_t> recording_{0};
  // Starts asked for by the control side and starts the render side has taken.
  std::atomic<std::uint64_t> starts_requested_{0};
  std::atomic<std::uint64_t> starts_taken_{0};
};

inline constexpr const char* kMasterRingEmptyMessage = "nothing to export: no master audio has been captured yet";
inline constexpr const char* kDryTakeEmptyMessage = "nothing to export: no microphone audio was captured";

}  // namespace kavrel::engine
