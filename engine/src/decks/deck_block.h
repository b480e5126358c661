// Per-block working memory of one deck and the gains its channel end hands to the effect stages.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "devices/render_io.h"

namespace kavrel::engine {

// The deck's pre-allocated work buffers, one block of kMaxBlockFrames each.
struct DeckWorkBuffers {
  static constexpr std::size_t kFrames = kMaxBlockFrames;
  std::array<float, kFrames> source_l{}, source_r{};        // the signal before the strip
  std::array<float, kFrames> side_l{}, side_r{};            // tone-play split and drum side
  std::array<float, kFrames> send_l{}, send_r{};            // extended-FX send (tails)
  std::array<float, kFrames> strip_out_l{}, strip_out_r{};  // strip main output
  std::array<float, kFrames> strip_cue_l{}, strip_cue_r{};  // strip pre-fader output
  std::array<float, kFrames> strip_aux_l{}, strip_aux_r{};  // strip third output
  // Leading frames known to hold +0 (all bits clear) in the source and send pairs, and in the
  // three strip pairs. Only the deck's render block writes these buffers; every step of it that
  // may write one lowers its count, so a block of a deck at rest neither clears nor scans them.
  std::size_t source_zero_frames = 0;
  std::size_t strip_zero_frames = 0;
};

// The smoothed gains of the current block, each as its block-start and block-end value, written
// by the channel end before the effect stages read them (the effect send sits after the fader).
struct DeckBlockGains {
  float fader_start = 1, fader_end = 1;
  float crossfader_start = 1, crossfader_end = 1;
  float silent_cue_start = 1, silent_cue_end = 1;
  float silent_cue_mid = 1;  // the value reached at the release frame when the cue released in the block
  // Frame at which a silent cue released inside this block (the block length when it did not).
  std::size_t silent_cue_release_frame = 0;
  bool extended_fx_active = false;  // the extended FX runs or rings out this block
};

// What the render cycle writes into a deck before its block: crossfader fusion, the XY pad and
// the crossfader flip. The deck's strip and source stages read them.
struct DeckMixInputs {
  bool fusion_active = false;
  std::array<float, 6> fusion_lanes{1, 1, 1, 1, 1, 1};  // 1 = unchanged; F0 vocals, F1 drums, F2 bass
  float fusion_filter = 0;  // -1..1, added to the deck's filter position
  float fusion_echo = 0;    // 0..1
  float pad_filter = 0;
  float pad_echo = 0;
  double flip_beat = 0;     // master beat position of the block
  double flip_tempo = 120;  // master tempo, 40..240 BPM
  std::array<float, 3> flip_gates{1, 1, 1};  // current, start and target gate
  std::array<std::uint32_t, 2> flip_counters{0, 0};  // ramp position and length
  std::uint8_t flip_state = 0;  // 0 none, 1 flip deck, 2 partner, 3 or 4 pattern 3 or 4 deck
  std::uint8_t flip_mode = 0;
  bool flip_hold = false;
};

}  // namespace kavrel::engine
