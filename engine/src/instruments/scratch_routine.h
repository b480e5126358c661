// Scratch routines a deck performs by itself: the platter motion and fader of every routine as a
// function of the routine clock, and the per-frame fader ramp, DC blocker and entry fade that turn
// a read of the track into the routine's sound.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace kavrel::engine {

// The routine's tempo: track tempo times the tempo ratio, kept within 40..240 BPM. A tempo that
// is not a finite number plays at 120 BPM.
double scratch_routine_bpm(double track_bpm, double tempo_ratio);

struct RoutineMotion {
  double offset_s = 0.0;  // platter offset from the routine's start, seconds of track
  double velocity = 0.0;  // multiples of normal speed
  bool gate_open = true;
  float level = 1.0f;
};

// Motion of routine `routine` at `phi` beats after its start, at `bpm` (already clamped) and
// the routine's intensity (0.55..1.25; 0.98 and above plays the fast variants).
RoutineMotion evaluate_scratch_routine(std::uint16_t routine, double phi, double bpm, float intensity);

// What the patterns take from the tempo and intensity: the beat length and its shares, the
// variant and its top speed, stroke shares and distance limits. evaluate_scratch_routine works
// them out on every call; a caller that evaluates many frames at one tempo can keep them.
struct RoutineConstants {
  double bpm = 120.0;  // clamped as scratch_routine_bpm does
  float intensity = 1.0f;
  double beta = 0.5, h = 0, q = 0, e = 0, s = 0, w3 = 0;
  bool fast = false;
  double V = 3, u = 0.76, a = 0.18, z = 0.3;
  static RoutineConstants at(double bpm, float intensity);
  double LV(double x, double d) const { return std::min(x, V * u * d); }
  static double L5(double x, double d) { return std::min(x, 5 * 0.82 * d); }
  static double L3(double x, double d) { return std::min(x, 3 * 0.76 * d); }
};
// The same motion as evaluate_scratch_routine(routine, phi, bpm, intensity) with the constants
// of that tempo and intensity.
RoutineMotion evaluate_scratch_routine(std::uint16_t routine, double phi, const RoutineConstants& k);

// Whether the routine has its own written-out pattern (else the generic stroke pair plays).
bool scratch_routine_has_pattern(std::uint16_t routine);

// Per-frame sound shaping of a running routine. The deck supplies, per frame, the track read at
// the routine's position and the normal-playback read used by the entry fade.
class ScratchRoutineRunner {
 public:
  void start(std::uint16_t routine, float intensity, std::uint8_t option, double start_frames, double sample_rate);
  // A switch to another routine while one runs: the new pattern starts from its clock 0 at a new
  // position; the fader, DC blocker and entry fade carry on.
  void switch_to(std::uint16_t routine, float intensity, std::uint8_t option, double start_frames);
  // A new output rate for a running routine's ramps, DC blocker and clock.
  void set_rate(double sample_rate);
  void stop() { routine_ = 0; }
  bool running() const { return routine_ != 0; }
  std::uint16_t routine() const { return routine_; }
  void set_option(std::uint8_t option) { option_ = option; }
  bool in_entry_fade() const { return entry_pos_ < entry_len_; }
  // An intensity change of the running routine keeps its clock and entry fade.
  void set_intensity(float intensity) {
    intensity_ = intensity;
    forget_motion();
  }

  struct Frame {
    double position_frames;  // where to read the track
    double step;             // kernel step of the read (track frames per output frame)
  };
  // Position of the next frame. `track_rate` is the track's own rate, `max_frames` the last
  // readable position.
  Frame locate(double bpm, double track_rate, double max_frames) const;
  // Shapes the read input (and the normal read, already times the full-mix gain, for the entry
  // fade) into the output sample
  // pair, and advances the routine clock by one frame.
  void shape(const float in[2], const float normal[2], double bpm, float out[2]);

  // The same frame in two steps, for a deck that works out a run of frames' positions before it
  // reads them: plan() gives the frame's position and fader inputs and advances the clock, as
  // locate() and the clock step of shape() do; shape_planned() then shapes the read as shape()
  // would have. Planning k frames ahead is the same as locate() and shape() frame by frame, as
  // long as each planned frame is shaped once, in order.
  struct Planned {
    Frame frame;
    bool gate_open;
    float level;
  };
  Planned plan(double bpm, double track_rate, double max_frames);
  // n frames of plan() at one tempo, with the clock step worked out once.
  void plan_run(double bpm, double track_rate, double max_frames, std::size_t n, Planned* out);
  void shape_planned(const float in[2], const float normal[2], const Planned& p, float out[2]);
  // n frames of shape_planned(in, zero normal read, p[i], out), the reads and results as two
  // channel arrays (out may be the deck's buffers).
  void shape_run(const float* in_l, const float* in_r, const Planned* p, std::size_t n, float* out_l, float* out_r);

  double clock_beats() const { return phi_; }
  float fader() const { return fader_; }
  std::uint32_t ramp_frames() const { return ramp_len_; }
  std::uint32_t entry_fade_frames() const { return entry_len_; }

 private:
  // The motion at the current clock; locate and shape of one frame share one evaluation. With
  // `keep_constants` the pattern constants of the tempo and intensity are kept between frames.
  const RoutineMotion& motion(double bpm, bool keep_constants = false) const {
    if (!(phi_ == cached_phi_ && bpm == cached_bpm_)) {
      if (keep_constants) {
        if (!(constants_for_bpm_ == bpm && constants_.intensity == intensity_)) {
          constants_ = RoutineConstants::at(bpm, intensity_);
          constants_for_bpm_ = bpm;
        }
        cached_ = evaluate_scratch_routine(routine_, phi_, constants_);
      } else {
        cached_ = evaluate_scratch_routine(routine_, phi_, bpm, intensity_);
      }
      cached_phi_ = phi_;
      cached_bpm_ = bpm;
    }
    return cached_;
  }
  void forget_motion() { cached_phi_ = -1.0; }
  // plan_run for the routines whose motion is one stroke pair, in one pass with the strokes'
  // shapes worked out once; false (nothing done) for the others.
  bool plan_pair_run(double bpm, double track_rate, double max_frames, std::size_t n, Planned* out);
  // The fader, DC blocker and entry fade of one frame with its gate and level.
  void shape_with(const float in[2], const float normal[2], bool gate_open, float level, float out[2]);

  std::uint16_t routine_ = 0;
  float intensity_ = 1.0f;
  std::uint8_t option_ = 0;
  double start_frames_ = 0.0;
  double rate_ = 48000.0;
  double phi_ = 0.0;
  bool started_ = false;
  mutable RoutineMotion cached_{};
  mutable double cached_phi_ = -1.0, cached_bpm_ = 0.0;
  mutable RoutineConstants constants_{};
  mutable double constants_for_bpm_ = -1.0;
  // Fader gate ramp.
  float fader_ = 0.0f, target_ = -1.0f, ramp_start_ = 0.0f;
  std::uint32_t ramp_pos_ = 0, ramp_len_ = 1;
  // The ramp's raised-cosine curve at each of its frames, for ramps up to kRampCurve frames
  // (0.00075 s at rates up to 680 kHz); ramp_curve_len_ is the ramp length it holds, 0 for none.
  static constexpr std::uint32_t kRampCurve = 512;
  float ramp_curve_[kRampCurve] = {};
  std::uint32_t ramp_curve_len_ = 0;
  // DC blocker.
  double pole_ = 0.0;
  float last_in_[2] = {0, 0}, last_out_[2] = {0, 0};
  // Entry fade.
  std::uint32_t entry_pos_ = 0, entry_len_ = 16;
};

// The cross-fade from a stopped routine's last sound to the resumed playback: the old sound keeps
// moving at its last velocity and fades out over max(0.004 s, 16) frames.
class ScratchRoutineExit {
 public:
  void begin(double old_position, double old_velocity, float gain, double sample_rate);
  bool active() const { return remaining_ > 0; }
  struct Step {
    double read_position;  // where to read the old sound
    double read_step;      // its kernel step
    float mix;             // weight of the resumed playback; the old sound gets (1 - mix) * gain
    float gain;
  };
  // One frame; call only while active(). Positions are kept within 0..max_frames.
  Step next(double max_frames);
  std::uint32_t remaining() const { return remaining_; }

 private:
  std::uint32_t remaining_ = 0, length_ = 1;
  double position_ = 0.0, velocity_ = 1.0;
  float gain_ = 1.0f;
};

}  // namespace kavrel::engine
