// Per-block working memory of one deck and the gains its channel end hands to the effect stages.
#pragma once

#include <array>
#include <cstddef>

#include "audio/render_io.h"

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
};

// The smoothed gains of the current block, each as its block-start and block-end value, written
// by the channel end before the effect stages read them (the effect send sits after the fader).
struct DeckBlockGains {
  float fader_start = 1, fader_end = 1;
  float crossfader_start = 1, crossfader_end = 1;
  float silent_cue_start = 1, silent_cue_end = 1;
  // Frame at which a silent cue released inside this block (the block length when it did not).
  std::size_t silent_cue_release_frame = 0;
  bool extended_fx_active = false;  // the extended FX runs or rings out this block
};

}  // namespace kavrel::engine
