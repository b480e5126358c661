// Generative accompaniment that follows the master tempo, beat position and key: five layers
// (drums, bass, pad chords, lead arpeggio, stab and riser) built from a fixed sixteenth-note
// arrangement, summed, soft-clipped and added to the main bus.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace kavrel::engine {

struct AiLayerClock {
  bool present = false;
  double tempo_bpm = 124.0;
  double beat = 0.0;  // beat position at the block's first frame
};

class AiLayerSynth {
 public:
  // Kind 48: mask = byte & 0x1F, gain clamped to -24..12 dB when finite, mode = min(byte, 3).
  void set_state(std::uint8_t layer_mask, float gain_db, std::uint8_t mode);
  // True when render_add would do anything (switched on, or still fading out).
  bool wants_render() const { return (mode != 0 && mask != 0) || master_level > 0.0001f; }

  // key_letter: 0 = A (minor), 1 = B (major), 2 = no key; key_number 1..12. Takes the fast form
  // unless the instruments' fast paths are switched off; both give the same samples and state.
  void render_add(std::span<float> left, std::span<float> right, const AiLayerClock& clock, double sample_rate,
                  std::uint8_t key_letter, std::uint8_t key_number);

  // Root MIDI note for a key, and whether it is major.
  static int root_note(std::uint8_t key_letter, std::uint8_t key_number, bool* major);
  static float note_hz(double midi_note);

  std::uint64_t last_sixteenth = ~0ull;
  float gain_db = 0;
  float master_level = 0;
  std::array<float, 5> layer_levels{};
  std::uint32_t random_state = 0xA11A7E59u;
  float hat_env = 0, hat_decay = 0.996f, snare_env = 0, perc_env = 0, perc_phase = 0, drum_hp = 0;
  float bass_env = 0, bass_phase1 = 0, bass_phase2 = 0, bass_hz = 55.0f, bass_s1 = 0, bass_s2 = 0;
  float pad_env = 0;
  std::array<float, 3> pad_phase{}, pad_hz{220.0f, 261.63f, 329.63f};
  float pad_sl = 0, pad_sr = 0;
  float lead_env = 0, lead_phase = 0, lead_hz = 440.0f, lead_pan = 0, lead_s1 = 0, lead_s2 = 0, lead_s3 = 0;
  float stab_env = 0, stab_phase = 0, riser_r1 = 0, riser_r2 = 0;
  std::uint8_t mask = 0;
  std::uint8_t mode = 0;

 private:
  struct Block;
  struct Chunk;
  // What both forms of a block's render work out once from the settings and the clock.
  struct BlockSettings {
    bool clock_ok = false, major = false;
    float master_target = 0.0f, ro = 0.0f, c = 0.0f;  // level target, rate as float, glide coefficient
    double beats_per_frame = 0.0, start_beat = 0.0;
    int root = 0;
  };
  BlockSettings block_settings(const AiLayerClock& clock, double sample_rate, std::uint8_t key_letter,
                               std::uint8_t key_number) const;
  void fire_events(std::uint64_t sixteenth, int root, bool major);
  void render_add_plain(std::span<float> left, std::span<float> right, const AiLayerClock& clock,
                        double sample_rate, std::uint8_t key_letter, std::uint8_t key_number);
  // The fast form's body, compiled twice: for the baseline instruction set and for AVX2 (chosen at
  // run time), where rounding down is one instruction.
  void render_add_fast(std::span<float> left, std::span<float> right, const AiLayerClock& clock,
                       double sample_rate, std::uint8_t key_letter, std::uint8_t key_number);
  void render_add_fast_avx2(std::span<float> left, std::span<float> right, const AiLayerClock& clock,
                            double sample_rate, std::uint8_t key_letter, std::uint8_t key_number);
  void render_add_fast_base(std::span<float> left, std::span<float> right, const AiLayerClock& clock,
                            double sample_rate, std::uint8_t key_letter, std::uint8_t key_number);
  void render_layers(const Block& k, Chunk& c, std::size_t from, std::size_t to);
};

}  // namespace kavrel::engine
