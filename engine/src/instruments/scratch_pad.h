// Scratch pads: a short capture of a deck's track that the user scratches with touch gestures.
// The controller (control threads) captures and sends gestures; the voice (render thread) plays
// the capture. They meet only through three single-producer single-consumer rings.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/rt_command.h"

namespace kavrel::engine {

inline constexpr std::size_t kScratchWaveformPoints = 128;

struct ScratchPcm {
  std::vector<float> left, right;
  std::uint64_t id = 0;
  double sample_rate = 48000.0;
  double anchor = 0.0;  // frames
  std::array<float, kScratchWaveformPoints> waveform{};

  std::size_t frames() const { return left.size(); }
  // Up to 4 s around the playhead (frames of the source), with its anchor and waveform.
  static std::unique_ptr<ScratchPcm> capture(std::uint64_t id, const float* left, std::size_t left_len,
                                             const float* right, std::size_t right_len, double rate, double playhead);
};

struct ScratchGesture {
  std::uint64_t capture_id = 0;
  std::uint64_t sequence = 0;
  double position = 0.0;  // seconds from the anchor
  double level = 0.0;     // 0..2
  std::uint8_t start = 0;  // bit 0: start a throw
  std::uint8_t hold = 0;   // 1 while the finger holds the pad
};

struct ScratchUpload {
  std::uint64_t id = 0;  // 0: the capture ring was full
  std::array<float, kScratchWaveformPoints> waveform{};
};

class ScratchPadVoice;

class ScratchPadController {
 public:
  ScratchPadController() = default;
  ScratchPadController(ScratchPadController&&) = default;
  ScratchPadController& operator=(ScratchPadController&&);
  ~ScratchPadController();

  ScratchUpload upload_pcm_with_waveform(const float* left, std::size_t left_len, const float* right,
                                         std::size_t right_len, double rate, double playhead);
  // Frees every capture the voice gave back; returns how many.
  std::size_t reap_retired();
  // False when the values are not finite or the gesture ring is full (the gesture is lost).
  bool send_gesture(double position, double level, bool start, bool hold);

  std::uint64_t last_capture_id() const { return last_id_; }

 private:
  friend class ScratchPadVoice;
  SpscProducer<ScratchPcm*> captures_;
  SpscConsumer<ScratchPcm*> retired_;
  SpscProducer<ScratchGesture> gestures_;
  // Set when this end goes away: the voice then frees what it would have handed back.
  std::shared_ptr<std::atomic<bool>> gone_;
  std::uint64_t last_id_ = 0;
  std::uint64_t sequence_ = 0;
};

class ScratchPadVoice {
 public:
  // Builds both halves with empty state.
  static std::pair<ScratchPadController, ScratchPadVoice> with_reap_overflows(
      std::shared_ptr<std::atomic<std::uint64_t>> reap_overflows, double output_rate);

  ScratchPadVoice() = default;
  ScratchPadVoice(ScratchPadVoice&& o) noexcept { *this = std::move(o); }
  ScratchPadVoice& operator=(ScratchPadVoice&&);
  ~ScratchPadVoice();

  // Adds the scratched sound to the deck's buffers. Render thread; never allocates or frees.
  void render_add(float* left, std::size_t left_len, float* right, std::size_t right_len);

  // The deck's output rate (at least 8000); a throw in progress keeps its countdown.
  void set_output_rate(double rate) { output_rate_ = rate >= 8000.0 ? rate : 8000.0; }

  // State read by tests and telemetry.
  double position() const { return position_; }
  double velocity() const { return velocity_; }
  double gain() const { return gain_; }
  std::int32_t throw_countdown() const { return throw_countdown_; }
  std::uint64_t capture_id() const { return capture_id_; }
  bool has_capture() const { return current_ != nullptr; }

 private:
  void release_all();
  // The frames of render_add once the rings and the gesture are dealt with (fast form).
  void render_frames(float* left, float* right, std::size_t n, double level);

  ScratchPcm* current_ = nullptr;
  std::array<ScratchPcm*, 8> pending_{};
  std::uint64_t capture_id_ = 0;
  std::uint64_t last_sequence_ = 0;
  double position_ = 0.0, target_ = 0.0, velocity_ = 0.0, gain_ = 0.0;
  double output_rate_ = 48000.0;
  SpscConsumer<ScratchPcm*> captures_;
  SpscProducer<ScratchPcm*> retired_;
  SpscConsumer<ScratchGesture> gestures_;
  std::shared_ptr<std::atomic<std::uint64_t>> reap_overflows_;
  std::shared_ptr<std::atomic<bool>> controller_gone_;
  ScratchGesture last_gesture_{};
  bool dragging_ = false;
  float declick_[2] = {0, 0};
  float last_out_[2] = {0, 0};
  std::int32_t throw_countdown_ = 0;
};

}  // namespace kavrel::engine
