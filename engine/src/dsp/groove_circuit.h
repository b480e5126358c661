// Two blocks a deck runs inside its render block: the groove circuit on the deck's drum band
// (capture and loop, a small drum machine, roll, trans gate and release effects) and the
// 280 Hz tone split with matched Linkwitz-Riley slopes.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace kavrel::engine::dsp {

class GrooveCircuit {
 public:
  static constexpr std::size_t kCaptureFrames = 192000;
  static constexpr std::size_t kRingFrames = 131072;
  static constexpr std::uint32_t kRingMask = 0x1FFFF;

  explicit GrooveCircuit(double sample_rate);  // allocates the buffers; throws std::bad_alloc

  // Clears buffers and state for a new rate (last step -1, gain 1).
  void prepare(double sample_rate);
  // Real-time settings.
  void set_mode(std::uint8_t mode, std::uint8_t pattern);  // mode 1 replace, 2 add, else off
  void set_gain_roll(float gain, float roll_beats);
  void set_trans_release(float trans_beats, std::uint8_t release_kind);
  void start_capture(double beats, double bpm);

  // Whether the deck must run the circuit this block.
  bool active() const;
  // One sample of the drum band; returns the new drum band pair.
  std::array<float, 2> process(float left, float right, double beat, double beat_length_s, bool playing);
  // n samples of the drum band in place, each with its beat: the same samples and state as n
  // process calls in order. With the fast paths on, a run that neither captures nor releases
  // (nothing in such a run switches either on) takes a loop of its own with the run's constants
  // worked out once and the drum machine's voices in locals.
  void process_run(float* left, float* right, const double* beat, std::size_t n, double beat_length_s, bool playing);

  // State (read by tests and telemetry).
  std::uint64_t captured_length = 0, capture_count = 0, capture_target = 0;
  double capture_beats = 4.0;
  std::uint64_t ring_write_index = 0;
  std::uint64_t roll_start = 0, roll_length = 0, roll_position = 0;
  std::uint32_t release_base = 0;
  double rewind_acc = 0, tape_acc = 0;
  std::int64_t last_step = -1;
  float gain = 1.0f, roll_beats = 0, trans_beats = 0, release_amount = 0;
  float gate_level = 1.0f;
  bool capturing = false, roll_running = false;
  std::uint8_t mode = 0, release_kind = 0, pattern = 0;

 private:
  struct NoBuffers {};
  GrooveCircuit(double sample_rate, NoBuffers);
  // Per-sample factors that depend only on the rate: kept from construction by the fast form,
  // worked out again every sample by the plain one.
  struct RateConstants {
    float gate_coeff, snare_lp_coeff, kick_decay, snare_decay, hat_decay, perc_decay, release_decay;
    static RateConstants at(double rate);
  };
  float noise();
  // The machine's next sample; when it is not `heard` its voices move on without their sound.
  std::array<float, 2> drum_machine(double beat, const RateConstants& k, bool fast, bool heard);
  double rate_ = 48000.0;
  RateConstants consts_{};
  // The roll length of the last roll setting and beat length.
  float roll_for_ = -1.0f;
  double roll_beat_for_ = -1.0;
  std::uint64_t roll_frames_ = 0;
  std::vector<float> capture_l_, capture_r_, ring_l_, ring_r_;
  float kick_env_ = 0, kick_phase_ = 0, snare_env_ = 0, snare_phase_ = 0, snare_lp_ = 0, hat_env_ = 0,
        hat_prev_ = 0, perc_env_ = 0, perc_phase_ = 0;
  std::uint32_t noise_state_ = 1735552886u;
};

// The tone split's shared coefficients: three Butterworth sections at 280 Hz.
struct ToneSplitCoefficients {
  struct Section {
    double a1 = 0, a2 = 0, b_low = 0, b_high = 0;
  };
  std::array<Section, 3> sections{};
  static ToneSplitCoefficients at(double sample_rate, double hz = 280.0);
};

class ToneSplit {
 public:
  struct Out {
    float low, high;
  };
  void set_coefficients(const ToneSplitCoefficients& c) { coeffs_ = c; }
  void clear();
  // The tone-play mix 0..1: 0 passes the input as the low output, 1 gives the full low part.
  void set_mix(double mix) { mix_ = mix < 0 ? 0 : mix > 1 ? 1 : mix; }
  Out sample(std::size_t channel, float x);

 private:
  struct State {
    double z1 = 0, z2 = 0;
  };
  ToneSplitCoefficients coeffs_{};
  std::array<std::array<State, 6>, 2> low_{}, high_{};
  double mix_ = 0;
};

}  // namespace kavrel::engine::dsp
