#pragma once
// Effect section of the deck channel strip: an echo send through a 36 dB/octave high-pass, an
// insert delay, a Freeverb-tuned reverb, a six-stage phaser and a flanger. The echo and the
// reverb keep a decaying memory of the channel level so that their tails outlive a fader cut.
// Internal to the strip; buffers are sized at creation, reads beyond a line's valid count give 0
// so lines are never cleared in bulk.

#include <stdint.h>

#include <vector>

#include "dsp/biquad.h"

struct KavrelDeckParams;

namespace kavrel::engine::dsp {

// Three identical high-pass sections (Q = 1/sqrt 2) in series.
struct EchoHPF36 {
  KavrelBiquad stage[3];

  void design(double cutoff_hz, double rate);
  void clear();
  void process_sample(double& l, double& r) {
    for (auto& s : stage) process_frame(s, l, r);
  }
};

// Positions and counts of a stereo delay line; the samples live in DeckFxBuffers.
struct DelayLineState {
  uint32_t len;    // the whole buffer
  uint32_t pos;    // next write position
  uint32_t valid;  // samples written since the last reset, counted from the first non-zero one
  uint32_t max_valid;
  uint32_t zero_run;  // the latest writes that were silent on both channels, at most len
  KavrelBiquad feedback_lp;
};

struct CombState {
  uint32_t len, pos, valid;
  double memory;
  float damp1, damp2, feedback;
};

struct AllpassState {
  uint32_t len, pos, valid;
  float feedback;
};

constexpr int kCombs = 8;
constexpr int kAllpasses = 4;

// Fixed-size state of the effect section (copied whole between strips).
struct DeckFxState {
  DelayLineState echo, insert, flanger;
  EchoHPF36 echo_hpf;
  float echo_hpf_last;
  float echo_tail;
  float echo_env;
  bool echo_active;
  float echo_latched_feedback;

  CombState comb[2][kCombs];
  AllpassState allpass[2][kAllpasses];
  float reverb_latched_mix;
  float reverb_tail;
  float reverb_env;
  bool reverb_active;

  double phaser_a;
  double phaser_mem[2][6];
  double phaser_feedback[2];
  double phaser_last_phase;
  double phaser_rate;
};

// Sample storage, sized once for the capacity rate.
struct DeckFxBuffers {
  std::vector<float> echo[2], insert[2], flanger[2];
  std::vector<float> comb[2][kCombs];
  std::vector<float> allpass[2][kAllpasses];

  void allocate(double capacity_rate);  // throws std::bad_alloc
};

// Settings of one block, conditioned.
struct DeckFxSettings {
  float echo_send;
  double echo_delay;  // samples
  float echo_feedback;
  double delay_mix, delay_samples, delay_feedback;
  double reverb_mix;
  double phaser_mix;
  double flanger_mix, flanger_samples;
};

// What one frame of the section hands back to the strip.
struct DeckFxFrame {
  double y[2];     // strip signal
  double echo[2];  // echo return
  double echo_main_level;
  double echo_post_level;
  double tail[2];  // reverb tail
};

void deck_fx_prepare(DeckFxState& st, const DeckFxBuffers& buf, double rate);
void deck_fx_reset(DeckFxState& st);
// Once per block: conditions the settings, retunes the echo high-pass and the phaser.
DeckFxSettings deck_fx_update(DeckFxState& st, const KavrelDeckParams& p, double rate);
// One frame: x is the filtered signal, P the main level and N the post-fader level.
void deck_fx_frame(DeckFxState& st, DeckFxBuffers& buf, const DeckFxSettings& set,
                   const double x[2], double P, double N, DeckFxFrame& out);
// n frames at once, frame i from x[i], P[i] and N[i] into out[i]: the same outputs and state as
// n deck_fx_frame calls, bit for bit, with both channels side by side and the per-block work of
// the delay lines done once.
void deck_fx_frames(DeckFxState& st, DeckFxBuffers& buf, const DeckFxSettings& set, const double (*x)[2],
                    const double* P, const double* N, DeckFxFrame* out, uint32_t n);
// Whether n frames of silent input would leave every output at 0 (no echo send, the lines and
// filters that reach the signal silent, no reverb); an unheard insert delay may still ring.
bool deck_fx_silent_input_is_quiet(const DeckFxState& st, const DeckFxSettings& set);
// What silent steps in a row know of the line memory: for the echo, insert and flanger lines, how
// many positions before the write position they have stored +0 in. The owner clears it whenever
// anything else may have written the lines or moved them (a frame step, a reset, a copy).
struct SilentLineRuns {
  uint32_t cleared[3] = {0, 0, 0};
};
// Exactly what n deck_fx_frame calls with silent input do to a quiet section, storing nothing
// where `runs` shows a whole line already holds +0.
void deck_fx_skip_silence(DeckFxState& st, DeckFxBuffers& buf, const DeckFxSettings& set, uint32_t n,
                          SilentLineRuns& runs);
// Copies the valid samples of every line; returns the number of samples copied (all channels).
uint64_t deck_fx_copy_samples(const DeckFxState& st, const DeckFxBuffers& from, DeckFxBuffers& to);

}  // namespace kavrel::engine::dsp
