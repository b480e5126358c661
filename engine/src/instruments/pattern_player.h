// The built-in 16-step drum machine: eight synthesized voices, four kits with their grooves,
// swing and per-step probabilities. Runs on its own step counter at the master tempo and adds
// its output to the main bus.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace kavrel::engine {

class PatternPlayer {
 public:
  static constexpr std::size_t kRows = 8;
  static constexpr std::size_t kSteps = 16;
  using Grid = std::array<std::array<float, kSteps>, kRows>;

  struct Voice {
    float envelope = 0, phase = 0, aux = 0, velocity = 0;
  };

  PatternPlayer();  // kit 1 groove, disabled, level 0.65, swing 0.04

  // Stores the kit (0..3), clears the pattern and writes the kit's groove with probability 1.
  void load_kit_groove(std::uint8_t kit);
  // Kind 46: the groove is reloaded only when the kit changes.
  void configure(bool enabled, std::uint8_t kit, float level, float swing);
  // Kinds 56 and 47; out-of-range rows or steps and non-finite values change nothing.
  void set_step_velocity(std::uint8_t row, std::uint8_t step, float velocity);
  void set_step_probability(std::uint8_t row, std::uint8_t step, float probability);

  // Takes the fast form unless the instruments' fast paths are switched off; both give the same
  // samples and state.
  void render_add(std::span<float> left, std::span<float> right, double sample_rate, double tempo_bpm);

  Grid velocity{};
  Grid probability{};
  std::array<Voice, kRows> voices{};
  std::uint64_t step_index = 0;
  double frames_to_next_step = 0;
  float level = 0.65f;
  float swing = 0.04f;
  std::uint32_t random_state = 1369940482u;
  std::uint8_t kit = 1;
  bool on = false;

 private:
  float noise();
  void play_step(double step_frames);
  void render_add_plain(std::span<float> left, std::span<float> right, double sample_rate, double tempo_bpm);
  void render_add_fast(std::span<float> left, std::span<float> right, double sample_rate, double tempo_bpm);
  void render_rows(const float* nz, float* out_l, float* out_r, std::size_t count, float rate);
};

}  // namespace kavrel::engine
