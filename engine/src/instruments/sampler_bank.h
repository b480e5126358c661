// The one-shot and loop sampler: 64 pads of stereo audio played by 16 voices on the render
// thread, mixed into a sampler bus for the main output and a cue bus for the headphones.
// Pad audio arrives from the control side through an upload ring and leaves through a retire
// ring, so the render thread never allocates or frees sample memory.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "core/rt_command.h"
#include "core/stereo_pcm_layer.h"

namespace kavrel::engine {

struct SamplerPad {
  bool loop = false;
  bool cue_full = false;
  bool cue_only = false;
  bool sync = false;
  bool quantize = false;
  bool waiting_for_beat = false;  // a quantised trigger waits for the next beat
  float pending_velocity = 0;
  float gain = 1.0f;              // 0..2
  std::uint8_t choke_group = 0;   // 0 = none
  std::uint64_t sync_length = 0;  // frames; 0 = whole sample
  float tempo_bpm = 120.0f;       // the tempo the pad's audio was made at, 40..240
};

struct SamplerVoice {
  double position = 0;
  std::uint64_t fade_remaining = 0;
  std::uint64_t fade_length = 0;  // 0 = not fading
  float velocity = 0;
  std::uint8_t pad = 0;
  bool active = false;
};

// Ring entries carry owning raw pointers: the rings copy plain values, and ownership moves with
// the pointer from the control side to the bank and back.
struct SamplerUpload {
  std::uint8_t pad = 0;
  StereoPcmLayer* layer = nullptr;
};

// Control end of the bank, owned by the engine object.
class SamplerBankHandle {
 public:
  static constexpr std::size_t kRingEntries = 128;

  SamplerBankHandle() = default;
  SamplerBankHandle(SamplerBankHandle&&) = default;
  SamplerBankHandle& operator=(SamplerBankHandle&& other) noexcept;
  ~SamplerBankHandle();

  // Hands new pad audio to the bank. False (and the layer is kept by the caller) when the
  // upload ring is full.
  bool upload(std::uint8_t pad, std::unique_ptr<StereoPcmLayer>& layer);
  // Frees the layers the bank has given back; returns how many.
  std::size_t free_retired();

 private:
  friend class SamplerBank;
  SpscProducer<SamplerUpload> uploads_;
  SpscConsumer<StereoPcmLayer*> retired_;
};

class SamplerBank {
 public:
  static constexpr std::size_t kPads = 64;
  static constexpr std::size_t kVoices = 16;
  static constexpr std::uint8_t kCuePad = 63;

  struct Pair;
  // Builds the bank with its built-in pads at the given rate, and its control end.
  static Pair create_pair(double sample_rate);

  SamplerBank();
  SamplerBank(SamplerBank&&) = default;
  SamplerBank& operator=(SamplerBank&&) = default;
  ~SamplerBank();

  void set_sample_rate(double rate);
  double sample_rate() const { return sample_rate_; }

  void drain_uploads();
  void trigger(std::uint8_t pad, float velocity);
  void trigger_immediate(std::uint8_t pad, float velocity);
  void stop_pad(std::uint8_t pad);
  void stop_all();
  void configure_slot_extended(std::uint8_t pad, bool loop, bool cue_full, float beats, float bpm);
  // Kind 37: gain (when finite), choke group and loop flag.
  void set_pad_config(std::uint8_t pad, float gain, std::uint8_t choke_group, bool loop);
  void set_pad_loop(std::uint8_t pad, bool loop);
  // Kind 83: pad tempo (when finite and within 40..240), sync and quantize flags.
  void set_pad_sync_quantize(std::uint8_t pad, float bpm, bool sync, bool quantize);
  void set_level(float target);

  // Once per block before rendering: fires pending quantised triggers on a new beat, or at once
  // when no beat clock runs.
  void advance_beat_clock(bool clock_running, double master_beat);

  void render_add_routed_with_sync(std::span<float> main_l, std::span<float> main_r, std::span<float> cue_l,
                                   std::span<float> cue_r, float cue_level, double master_bpm,
                                   bool clock_running);

  const SamplerPad& pad(std::uint8_t p) const { return pads_[p]; }
  const SamplerVoice& voice(std::size_t v) const { return voices_[v]; }
  std::size_t pad_frames(std::uint8_t p) const { return p < kPads && layers_[p] ? layers_[p]->frames() : 0; }
  bool pad_playing(std::uint8_t p) const;
  float level() const { return level_; }
  float level_target() const { return level_target_; }
  std::int64_t last_beat_index() const { return last_beat_index_; }
  // The fade and loop-seam windows in frames at the current rate.
  std::uint64_t fade_frames() const;
  std::uint64_t seam_frames() const;

 private:
  void fade_voice(SamplerVoice& v) const;
  static std::size_t straight_run(SamplerVoice& v, const float* sl, const float* sr, std::uint64_t W, std::uint64_t L,
                                  float* main_l, float* main_r, float* cue_l, float* cue_r, bool to_main, bool to_cue,
                                  float send, float base_gain, std::size_t j, std::size_t n, const float* levels);
  static std::size_t varispeed_run(SamplerVoice& v, const float* sl, const float* sr, std::uint64_t L, double Ld,
                                   double rate, float* main_l, float* main_r, float* cue_l, float* cue_r, bool to_main,
                                   bool to_cue, float send, float base_gain, std::size_t j, std::size_t n,
                                   const float* levels);
  void render_voice(SamplerVoice& v, std::span<float> main_l, std::span<float> main_r, float* cue_l,
                    float* cue_r, float cue_level, double master_bpm, bool clock_running, std::size_t n,
                    float level_start, float level_end, const float* levels);

  std::array<std::unique_ptr<StereoPcmLayer>, kPads> layers_;
  std::array<SamplerPad, kPads> pads_{};
  std::array<SamplerVoice, kVoices> voices_{};
  std::array<float, 4096> level_ramp_{};  // the fast form's level of each frame of the block
  SpscConsumer<SamplerUpload> uploads_;
  SpscProducer<StereoPcmLayer*> retire_;
  double sample_rate_ = 48000.0;
  std::int64_t last_beat_index_ = -1;
  float level_ = 1.0f;
  float level_target_ = 1.0f;
  std::uint64_t steal_index_ = 0;
};

struct SamplerBank::Pair {
  SamplerBank bank;
  SamplerBankHandle handle;
};

// The built-in pad content at a rate (pads 0..7 tones, 32..39 the groove kit; others empty).
std::unique_ptr<StereoPcmLayer> builtin_sampler_pad(std::uint8_t pad, double sample_rate);

}  // namespace kavrel::engine
