#pragma once
// Extended deck effects: one ExtendedDeckFx per deck renderer. Holds the 35 beat-synced effect
// types, the bipolar colour effect, the merge riser and its drop tone, the three release
// effects, the capture of recent deck audio that rolls, slices and spin-backs replay, and the
// tails that keep echoes and reverbs ringing after an effect is switched off.
//
// Created on the control side (allocates about 5 MiB of rings); afterwards every method runs on
// the render thread without allocation, locking or system calls. The setters are what the
// engine's real-time command handling calls at the start of a block.

#include <stddef.h>
#include <stdint.h>

#include "dsp/extended_fx_blocks.h"

namespace kavrel::engine::dsp {

// One processed sample: the main pair replaces the deck signal before the channel strip, the
// tail send is added after it so that wet signal outlives a closed fader.
struct ExtFxSample {
  float main_l, main_r, tail_l, tail_r;
};

// Effect type numbers.
enum ExtFxType : uint8_t {
  kFxNone = 0,
  kFxEcho = 1,
  kFxEchoOut = 2,
  kFxDelay = 3,
  kFxReverb = 4,
  kFxHallReverb = 5,
  kFxFlanger = 6,
  kFxPhaser = 7,
  kFxChorus = 8,
  kFxFilter = 9,
  kFxLfoFilter = 10,
  kFxNoise = 11,
  kFxDubEcho = 12,
  kFxSpace = 13,
  kFxSweep = 14,
  kFxCrush = 15,
  kFxBitcrusher = 16,
  kFxDistortion = 17,
  kFxTremolo = 18,
  kFxTrans = 19,
  kFxTransform = 20,
  kFxRoll = 21,
  kFxSlipRoll = 22,
  kFxSpiral = 23,
  kFxSpiralUp = 24,
  kFxSpiralDown = 25,
  kFxPingPong = 26,
  kFxBrake = 27,
  kFxBackspin = 28,
  kFxLoopRoll = 29,
  kFxStutter = 30,
  kFxSlowDownSlices = 31,
  kFxWah = 32,
  kFxHelix = 33,
  kFxHalftimeSlices = 34,
  kFxBuildUp = 35,
  kFxTypeCount = 36,
};

// Interface names of the types (index = type number; 0 is "Off").
const char* extended_fx_name(uint8_t type);

enum ExtReleaseType : uint8_t { kReleaseNone = 0, kReleaseBrake = 1, kReleaseEchoOut = 2, kReleaseBackspin = 3 };

struct ExtendedDeckFx {
  explicit ExtendedDeckFx(double sample_rate);  // throws std::bad_alloc
  ExtendedDeckFx(const ExtendedDeckFx&) = delete;
  ExtendedDeckFx& operator=(const ExtendedDeckFx&) = delete;

  // Clears the running audio state (O(1): the rings forget their contents); the selection
  // (type, amount, parameters, division, mask, colour, merge kind, tempo override) stays.
  void reset();

  // Real-time command settings, applied at the start of a block (command kind in brackets).
  void set_extended_fx(uint8_t type, float amount);          // [63] type 0..35, amount 0..1
  void set_params(float param1, float param2);               // [64]
  void set_division(float division, uint8_t stem_mask_byte);  // [65]
  void set_colour(uint8_t kind, float value);                // [66]
  void trigger_release_fx(uint8_t type);                     // [67] 1..3; others cancel
  void set_merge(uint8_t kind, float value);                 // [68] value <= 0: the drop
  void set_bpm_override(double tempo);                       // [69]

  // The stems (bits 0..3 in the deck's stem order) a deck playing separated stems feeds into
  // the effect; the others bypass it and are added to the returned main pair. 15 = all.
  uint8_t effect_stem_mask() const {
    return (fx_active && stem_mask != 0 && stem_mask != 15) ? stem_mask : 15;
  }

  // Whether the deck must call process_extended_fx_with_tail for this sample (rather than
  // feed_capture_sample).
  bool needs_processing() const;

  // One deck sample through the whole chain.
  ExtFxSample process_extended_fx_with_tail(float left, float right, float level,
                                            double beat_position, double deck_tempo);
  // n samples through the chain with each sample's level and beat: the same samples and state as
  // n process_extended_fx_with_tail calls in order. An echo or delay on its own (no colour,
  // merge, drop tone, release, switch-off fade or short-ring tail) runs in a loop of its own.
  void process_run(const float* left, const float* right, const float* level, const double* beat,
                   double deck_tempo, ExtFxSample* out, std::size_t n);

  // Keeps the capture and the input low-pass current while nothing processes. `level` is the
  // deck's channel level, as for processing: a release triggered later takes its reference
  // level from it (a level of 0.05 or below, or none, leaves the last open level).
  void feed_capture_sample(float left, float right, float level = 0.0f);
  // n silent samples at once, as n feed_capture_sample(0, 0, level) calls whose last level above
  // 0.05 is `open_level` (not-a-number when none is). False, and nothing fed, while the input
  // low-pass still rings: the caller then feeds sample by sample.
  bool feed_capture_silence(std::size_t n, float open_level);

  // Tempo in force for a deck tempo (override, deck tempo, or 120 BPM).
  double effective_tempo(double deck_tempo) const;
  bool capture_frozen() const;

  // ---- State (read by tests and telemetry; written only by the methods above) ----
  FxRing ring;     // main delay rings
  FxRing short_ring;  // short rings
  FxRing capture;  // capture of the deck input
  const RingSincTables* sinc_tables;

  double sample_rate;
  double bpm_override = 0.0;
  double release_offset = 0.0;
  uint64_t release_head = 0;
  uint64_t ring_pos = 0, short_pos = 0, capture_pos = 0;
  // Frames just before capture_pos known to hold +0 in the capture's memory (at most its length):
  // written by feed_capture_silence, forgotten by every other write.
  uint64_t capture_zero_run = 0;
  uint64_t loop_start = 0, loop_prev = 0;
  uint64_t loop_age = 0, loop_len = 0;
  double loop_phase = 0.0;
  double tail_delay = 12000.0;
  double tail_size = 1.0;
  StereoSvf svf_main, svf_colour, svf_merge, svf_dub, svf_spin;
  float allpass_state[8] = {};
  double pitch_phase = 0.0;
  float in_lp[2][2] = {};
  float in_lp_g = 0.0f, in_lp_h = 0.0f;
  int64_t loop_slot = -1;
  double effect_clock = 0.0;
  double spin_progress = 0.0;
  float spin_hold[2] = {};
  double slow_fade_pos = 0.0;
  double slow_fade_rate = 0.5;
  double release_phase = 0.0;
  float fx_amount = 0.5f;
  float fx_division = 0.5f;
  float fx_param1 = 0.55f, fx_param2 = 0.5f;
  float colour_value = 0.0f;
  float release_level = 0.0f;
  float release_ref = 1.0f;
  float merge_progress = 0.0f;
  float boom_level = 0.0f, boom_phase = 0.0f;
  float tail_env = 0.0f;
  float tail_feedback = 0.0f, tail_gain = 0.0f;
  float short_feedback = 0.0f, short_gain = 0.0f;
  float held_level = 0.0f;
  float last_level = 1.0f;
  float gate_gain = 1.0f;
  FxCosineEdge gate_ramp;
  float spin_lp[2] = {};
  uint32_t fade_in_count = 0;
  uint32_t spin_fade = 0;
  uint32_t slow_count = 0;
  uint32_t slow_fade = 0, slow_fade_len = 1;
  float crush_hold[2] = {};
  float crush_count = 0.0f;
  float echo_out_gain = 1.0f;
  uint32_t noise_state = 0x2545F491u;
  bool fx_active = false;
  bool loop_armed = false;
  bool spin_latch = false;
  uint8_t release_type = 0;
  uint8_t colour_kind = 0;
  uint8_t fx_type = 0;
  uint8_t stem_mask = 15;
  uint8_t merge_kind = 0;

 private:
  // Per-sample values shared by the effects.
  struct Ctx {
    float xl, xr;      // guarded input
    float lpl, lpr;    // 178 Hz low-passed input
    float level;
    double spb;        // seconds per beat
    double div;
    double beat;
    double phase, angle, lfo01;
    double g_in;
    double D, delay;   // one division in samples; as a main-ring delay
    float a, dry, fb, p1, p2;
    float rate;
  };
  struct Wet {
    double ml, mr;  // main pair
    double wl, wr;  // wet pair
    bool wrote_main = false;
    bool wrote_short = false;
  };

  StereoFrame input_lowpass(float xl, float xr);
  StereoFrame input_lowpass_pair(float xl, float xr);  // the same, both channels in one vector
  float noise();
  uint32_t ms4_count() const;  // a 4 ms crossfade in samples, at least 16

  void run_effect(Ctx& c, Wet& w);
  bool echo_runs_alone() const;
  void echo_run(const float* left, const float* right, const float* level, double deck_tempo, ExtFxSample* out,
                std::size_t n);
  void run_loop_effect(Ctx& c, Wet& w);   // rolls, brake, spin-back, slices
  void run_pitch_effect(Ctx& c, Wet& w);  // Spiral family and helix
  void spin_voice(StereoFrame s, double progress, double speed);
  void run_switch_off_fades(Wet& w);
  void run_colour(Ctx& c, Wet& w);
  void run_merge(Ctx& c, Wet& w);
  void run_tails(Wet& w);
  void run_release(Ctx& c, Wet& w, double& tl, double& tr);
};

}  // namespace kavrel::engine::dsp
