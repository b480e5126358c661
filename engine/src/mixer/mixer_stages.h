// The mixer's own stages of the render cycle: crossfader with fusion, flip and XY pad (before the
// decks render, and the riser noise after them), the microphone channel with talkover, and the
// capture rings the output stage feeds. The graph holds one MixerStageState; the stage
// functions work on the graph and run on the render thread only (no lock, no allocation).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "mixer/master_ring.h"
#include "devices/render_io.h"

namespace kavrel::engine {

class AudioGraph;

// One side's fusion values: six lanes (1 = unchanged), a filter offset and an echo send.
struct FusionSide {
  std::array<float, 6> lanes{1, 1, 1, 1, 1, 1};
  float filter = 0;
  float echo = 0;
};

// What the crossfader gives one block: the two side gains, each side's fusion values (in force
// when `fusion_active`), the riser amount and the reversed position the riser filter follows.
struct CrossfaderBlock {
  float gain_a = 1, gain_b = 1;
  bool fusion_active = false;
  FusionSide side_a, side_b;
  float riser = 0;
  float position = 0.5f;
};

// Side gains and fusion values for a fusion mode (0 off) at the reversed position x, with the
// crossfader's contour and cut-in for the plain mode.
CrossfaderBlock crossfader_block(std::uint8_t fusion_mode, float x, float contour, float cut_in) noexcept;
// The block's gain for a deck on crossfader side `side` (0 a, 1 thru, 2 b): thru is 1.
float crossfader_side_gain(const CrossfaderBlock& c, std::uint8_t side) noexcept;
// The gain step 8 gives a deck on `side` with the crossfader at `position` (as set, before
// reverse) under the law of the fusion mode, reverse, contour and cut-in given; within 0..1 unless
// it is not a number. A crossfader flip, which holds its decks at 1, is left out.
float crossfader_side_gain_at(std::uint8_t fusion_mode, float position, bool reverse, float contour, float cut_in,
                              std::uint8_t side) noexcept;

struct MixerStageState {
  CrossfaderBlock crossfader;  // this block's values (step 5), read by steps 8 and 13
  std::shared_ptr<MasterAudioRing> master_ring = std::make_shared<MasterAudioRing>();
  std::shared_ptr<DryMicTakeRing> dry_mic_ring = std::make_shared<DryMicTakeRing>();
  float mic_peak_l = 0, mic_peak_r = 0;  // the block's voice peaks, for the telemetry
  std::array<float, kMaxBlockFrames> dry{};  // the block's mono microphone input
};

// Step 5: side gains, every deck's fusion values and the XY pad values.
void run_crossfader_stage(AudioGraph& g);

// The device input that carries a channel-map entry (0..7) of the routing plan, or none.
std::span<const float> mapped_input(const RenderIo& io, const RoutingPlan& plan, std::size_t entry);
// Step 8: every deck's crossfader gain and flip state, from the master beat and tempo.
void set_deck_crossfader_gains(AudioGraph& g, double master_beat, double master_tempo);
// Step 13: the fusion riser's filtered noise into main.
void add_riser_noise(AudioGraph& g, std::span<float> main_l, std::span<float> main_r, std::size_t n);

// Step 10: picks the microphone inputs, feeds the dry take, runs the voice chain into the
// microphone buses and ducks main under the voice.
void run_microphone(AudioGraph& g, const RenderIo& io, std::size_t n);

}  // namespace kavrel::engine
