// Smaller sections of the mix graph, holding the state that real-time commands set: the sampler
// bank, the pattern player, the AI layer, the mix-point link and the controller mirror. Their
// sound is rendered by their own modules as those land; here they keep state and render nothing.
#pragma once

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <span>

#include "audio/rt_command.h"

namespace kavrel::engine {

struct SamplerPad {
  bool loop = false;
  float gain = 1.0f;
  std::uint8_t choke_group = 0;
  float tempo_bpm = 120.0f;
  bool sync = false;
  bool quantize = false;
  bool waiting_for_beat = false;
  float pending_velocity = 0;
  bool playing = false;
  float velocity = 0;
  std::uint8_t slot_a = 0, slot_b = 0;
  float slot_x = 0, slot_y = 0;
};

class SamplerBank {
 public:
  static constexpr std::size_t kPads = 64;

  void drain_uploads() {}
  void set_sample_rate(double rate) { sample_rate = rate; }
  void trigger(std::uint8_t pad, float level) {
    if (pad >= kPads || !std::isfinite(level)) return;
    SamplerPad& p = pads[pad];
    if (p.quantize) {
      p.waiting_for_beat = true;
      p.pending_velocity = level;
    } else {
      trigger_immediate(pad, level);
    }
  }
  void trigger_immediate(std::uint8_t pad, float velocity) {
    if (pad >= kPads) return;
    pads[pad].playing = true;
    pads[pad].velocity = velocity;
    triggers_fired += 1;
  }
  void stop_pad(std::uint8_t pad) {
    if (pad >= kPads) return;
    pads[pad].playing = false;
    pads[pad].waiting_for_beat = false;
  }
  void stop_all() {
    for (std::size_t i = 0; i < kPads; ++i) stop_pad(static_cast<std::uint8_t>(i));
  }
  void configure_slot_extended(std::uint8_t pad, std::uint8_t a, std::uint8_t b, float x, float y) {
    if (pad >= kPads) return;
    pads[pad].slot_a = a;
    pads[pad].slot_b = b;
    pads[pad].slot_x = x;
    pads[pad].slot_y = y;
  }
  void render_add_routed_with_sync(std::span<float>, std::span<float>, std::span<float>, std::span<float>,
                                   float /*cue_send*/, double /*master_bpm*/, bool /*synced*/) {}

  std::array<SamplerPad, kPads> pads{};
  float level = 1.0f;
  double sample_rate = 48000.0;
  std::uint64_t triggers_fired = 0;
};

struct PatternPlayer {
  std::array<std::array<float, 16>, 8> velocity{};
  std::array<std::array<float, 16>, 8> probability{};
  float level = 0.8f;
  float swing = 0;
  std::uint8_t kit = 0;
  bool on = false;
  std::uint32_t kits_loaded = 0;

  PatternPlayer() {
    for (auto& row : probability) row.fill(1.0f);
  }
  void load_kit_groove(std::uint8_t k) {
    kit = k;
    kits_loaded += 1;
  }
  void render_add(std::span<float>, std::span<float>, double /*rate*/, double /*bpm*/) {}
};

struct AiLayerSynth {
  std::uint64_t index = ~0ull;
  float gain_db = 0;
  std::uint32_t generator = 0xA11A7E59u;
  float output_gain = 0;
  std::uint8_t mask = 0;
  std::uint8_t level = 0;
};

struct MixPointLink {
  double position_a = 0;
  double position_b = 0;
  double value = 0;
  std::uint8_t from_deck = 0;
  std::uint8_t to_deck = 0;
  std::uint8_t state = 255;
  std::uint8_t run_state[5] = {};
};

class AudioGraph;

// The controller bridge's mirror of the mixer: 14 cells per deck, then the crossfader.
class EngineControlMirror {
 public:
  static constexpr std::size_t kCells = 57;
  struct Cell {
    std::uint32_t value = 0;
    std::uint16_t changes = 0;
    bool from_bridge = false;
  };

  void refresh(const AudioGraph& graph, std::uint64_t mask, double crossfader_position);
  Cell cell(std::size_t i) const;

 private:
  void store(std::size_t i, std::uint32_t value, bool from_bridge);
  std::array<std::atomic<std::uint64_t>, kCells> cells_{};
};

// The mirror cells one record changes.
std::uint64_t touched_cells(const RtAudioCommand& cmd);

}  // namespace kavrel::engine
