// The tempo master and the master beat clock of a block, the mix-point link, and the pattern
// player's step alignment to that clock. Render thread only; nothing here allocates.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kavrel::engine {

class AudioGraph;
class DeckTransport;
class PatternPlayer;

// What the graph keeps of the master clock from one block to the next.
struct MasterClockMemory {
  bool valid = false;
  std::uint64_t deck = 0;
  double beat = 0;
};

// The master beat clock of one block. Without a master it is not valid, at beat 0 and 120 BPM.
struct MasterBeatClock {
  bool valid = false;
  std::uint8_t deck = 0;
  double beat = 0;           // P, the master's beat count at the block start
  double previous_beat = 0;  // P0, the beat count the previous block left off at
  double beat_phase = 0;     // 0 <= phase < 1
  double bar_phase = 0;      // 0 <= phase < 1
  double tempo_bpm = 120.0;  // clamped 40..240
  std::uint8_t key_mode = 2;  // 0 A, 1 B, 2 no key
  std::uint8_t key_number = 0;
};

// Beat count of a deck at track time `seconds` by its grid: a live grid first, then the track's
// grid, then a tempo-only fallback; a deck without a track counts 40 BPM from 0.
double deck_grid_beats(const DeckTransport& deck, double seconds);
// The inverse: track seconds of a beat count, by the same cases.
double deck_grid_seconds(const DeckTransport& deck, double beats);


// Chooses the tempo master of the block, derives the beat clock, runs the sync followers and the
// stopped decks' pre-triggers, stores the clock memory and steps the mix-point link. `frames` is
// the block length.
MasterBeatClock run_tempo_master(AudioGraph& graph, std::size_t frames);

// One step of the mix-point link (also without a master clock).
void step_mix_point_link(AudioGraph& graph);

// Aligns the pattern player's step position to the clock and returns the tempo it plays at
// (60..200 BPM with a valid clock, else 124).
double align_pattern_player(PatternPlayer& player, const MasterBeatClock& clock, double sample_rate);

}  // namespace kavrel::engine
