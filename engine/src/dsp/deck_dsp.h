#pragma once
// Per-deck channel strip run on the render thread after the deck's playback source: input gain
// stages, a three-band isolator EQ with kills, fading low-pass and high-pass filters, the deck
// effects (echo send, insert delay, reverb, phaser, flanger) and three output pairs (main,
// pre-fader, post-fader). Sized at creation for a capacity rate; processing never allocates.

#include <stdint.h>

extern "C" {

// Parameters of one block, filled by the caller. Every gain (current and previous) is linear,
// counts as 0 when not finite and is limited to 0..16.
struct KavrelDeckParams {
  float eq_low_db;  // -60..+12; at or below -23.5 dB the band is killed
  float eq_mid_db;
  float eq_high_db;
  float lpf_hz;  // on when 20 < cutoff < 19900
  float hpf_hz;  // on when 10.1 < cutoff < 0.45 x rate
  float input_gain;
  float fade_gain;
  float fader_gain;
  float trim_gain;
  float echo_wet;  // send 0..1
  float echo_time_s;
  float echo_feedback_pct;
  float echo_hpf_hz;
  float delay_mix_pct;
  float delay_time_s;
  float delay_feedback_pct;
  float reverb_mix_pct;
  float phaser_mix_pct;
  float phaser_phase;
  float flanger_mix_pct;
  float flanger_delay_s;
  uint32_t ramp_gains;  // non-zero: ramp every gain from its previous value across the block
  float prev_input_gain;
  float prev_fade_gain;
  float prev_fader_gain;
  float prev_trim_gain;
  float auto_gain;
  float prev_auto_gain;
  float crossfader_gain;  // main pair only
  float prev_crossfader_gain;
  float channel_gain;
  float prev_channel_gain;
  float post_gain;  // after the effects; also scales the reverb tail
  float prev_post_gain;
};

struct KavrelDeckDsp;

// Capacity is the larger of the request and 48000 Hz; prepared at 48000 Hz. Null when memory
// is exhausted.
KavrelDeckDsp* kavrel_deck_dsp_create(double capacity_rate) noexcept;
void kavrel_deck_dsp_destroy(KavrelDeckDsp* strip) noexcept;
void kavrel_deck_dsp_prepare(KavrelDeckDsp* strip, double sample_rate) noexcept;
void kavrel_deck_dsp_reset(KavrelDeckDsp* strip) noexcept;
// Pre-fader and post-fader pairs are written only when both of their pointers are non-null.
void kavrel_deck_dsp_process(KavrelDeckDsp* strip, const KavrelDeckParams* params,
                             const float* in_left, const float* in_right, float* main_left,
                             float* main_right, float* pre_left, float* pre_right, float* post_left,
                             float* post_right, uint32_t frames) noexcept;
// What the caller of kavrel_deck_dsp_process_known knows of a block before it runs.
enum : uint32_t {
  KAVREL_DECK_DSP_INPUT_SILENT = 1,  // every input sample is zero
  KAVREL_DECK_DSP_OUTPUTS_ZERO = 2,  // every output sample to be written holds +0 already
};
// kavrel_deck_dsp_process with what the caller knows (KAVREL_DECK_DSP_* bits), which spares the
// strip looking at or clearing buffers. Returns 1 when the block was silence into a quiet strip:
// every output is +0 and only the effect lines moved on; 0 otherwise.
int kavrel_deck_dsp_process_known(KavrelDeckDsp* strip, const KavrelDeckParams* params,
                                  const float* in_left, const float* in_right, float* main_left,
                                  float* main_right, float* pre_left, float* pre_right, float* post_left,
                                  float* post_right, uint32_t frames, uint32_t known) noexcept;
// Copies filter and effect state (including the audio in the delay lines) from one strip to
// another of the same capacity. Returns 1 when copied, 0 when refused.
int kavrel_deck_dsp_copy_state(KavrelDeckDsp* dst, const KavrelDeckDsp* src) noexcept;
// Bytes moved by the last copy into this strip.
uint64_t kavrel_deck_dsp_copied_bytes(const KavrelDeckDsp* strip) noexcept;

}  // extern "C"
