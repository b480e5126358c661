// The output stage's state: smoothed master, cue and booth values, the limiters, booth EQ,
// alignment delay lines and the test tone, and the mixer output commands that set them.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "mixer/master_dsp.h"

namespace kavrel::engine {

// One mixer output command as it travels in bytes 8..23 of a real-time record.
struct MixerOutputBytes {
  std::array<std::uint8_t, 16> bytes{};

  std::uint8_t tag() const { return bytes[0]; }
  std::uint8_t flag() const { return bytes[1]; }
  float value(std::size_t at = 4) const;
  // Accepts the command when its values are in range (finite, within the documented limits).
  bool is_valid() const;

  static MixerOutputBytes make_value(std::uint8_t tag, float v);
  static MixerOutputBytes make_flag(std::uint8_t tag, bool on);
  static MixerOutputBytes make_booth_eq(float low, float mid, float high);
  static MixerOutputBytes make_test_tone(std::uint8_t output, std::uint8_t kind);
  static MixerOutputBytes make_stop_test_tone();
};

enum MixerOutputTag : std::uint8_t {
  kCueMix = 0,
  kSplitCue = 1,
  kHeadphoneGain = 2,
  kSamplerCue = 3,
  kMasterGain = 4,
  kMasterMono = 5,
  kLimiterCeiling = 6,
  kBoothGain = 7,
  kBoothMono = 8,
  kBoothEq = 9,
  kTestTone = 10,
  kStopTestTone = 11,
};

struct Smoothed {
  float current = 0;
  float target = 0;
  // Block law: returns the end value of this block and stores it as current.
  float advance(std::size_t frames, double rate);
};

struct DelayLine {
  std::array<std::array<float, 2>, 512> frames{};
  std::uint64_t write_index = 0;
  std::uint64_t length = 1;
  void reset(std::uint64_t len);
  // Stores (l, r) and returns the frame that falls out.
  void push(float& l, float& r);
  // push() over a block in place: l[i], r[i] are stored and replaced by the frames that fall out.
  void push_block(float* l, float* r, std::size_t n);
};

struct BoothEq {
  BiquadBlock low, mid, high;
  std::array<Smoothed, 3> bands{};
  std::array<float, 3> designed{};
};

struct OutputSection {
  std::vector<float> pink_noise;
  std::uint64_t tone_position = 0;
  float tone_level = 0;
  std::uint8_t tone_output = 0;
  std::uint8_t tone_kind = 2;
  std::uint8_t pending_output = 0;
  std::uint8_t pending_kind = 2;
  std::uint8_t pending_flag = 0;
  LimiterBlock master_limiter, cue_limiter, booth_limiter;
  BoothEq booth_eq;
  DelayLine cue_delay, master_delay, booth_delay;
  Smoothed cue_mix{0, 0}, split_cue{0, 0}, headphone_gain{1, 1}, master_gain{1, 1}, master_mono{0, 0},
      booth_gain{1, 1}, booth_mono{0, 0}, limiter_ceiling{-1, -1}, sampler_cue{0, 0};
  bool ceiling_live = false;

  void prepare(double rate);
  void set(const MixerOutputBytes& command);
};

// The 65536-sample pink-noise loop at -18 dBFS peak, its peak at index 1024.
std::vector<float> build_pink_noise_loop();

inline constexpr float kTestToneLevel = 0.12589253f;  // -18 dBFS

}  // namespace kavrel::engine
