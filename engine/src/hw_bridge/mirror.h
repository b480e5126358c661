// The controller bridge's view of the mixer: 57 lock-free cells (14 per deck, then the
// crossfader) that the render side refreshes after every command drain and the bridge worker
// reads on its feedback ticks. Beside them, with the same word and the same version and origin
// rule, 12 setting cells the bridge's feedback never reads (each deck's EQ mode and crossfader
// side, then the crossfader's curve preset, contour, cut-in and reverse switch): with the cells
// they tell the app what the engine applies and whose command changed it last.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/rt_command.h"

namespace kavrel::engine {

class AudioGraph;

// One cell word: bits 32-63 the value as the bits of a 32-bit float, bits 1-31 a version that
// advances by 2 on every change (wrapping), bit 0 set when the change came in the same drain as
// a bridge command touching the cell.
class EngineControlMirror {
 public:
  static constexpr std::size_t kCells = 57;
  static constexpr std::size_t kCellsPerDeck = 14;
  static constexpr std::size_t kCrossfaderCell = 56;
  static constexpr std::size_t kSettingCells = 12;

  // Setting cells: 0-3 the decks' EQ modes, 4-7 their crossfader sides, then these.
  enum Setting : std::size_t {
    kEqMode0 = 0,
    kAssign0 = 4,
    kCurve = 8,
    kContour = 9,
    kCutIn = 10,
    kReverse = 11,
  };

  // Per-deck slots.
  enum Slot : std::size_t {
    kTrim = 0,
    kChannelFader = 1,
    kEqLow = 2,
    kEqMid = 3,
    kEqHigh = 4,
    kFilter = 5,
    kTempo = 6,
    kStem0 = 7,  // stems 0..5 in slots 7..12
    kPfl = 13,
  };

  struct Cell {
    std::uint32_t value_bits = 0;
    std::uint32_t version = 0;  // always even
    bool origin = false;        // the bridge's own change

    float value() const;
  };

  static Cell decode(std::uint64_t word);
  static std::uint64_t encode(std::uint32_t value_bits, std::uint32_t version, bool origin);

  // Render side only: copies the graph's controls in; `touched` is the OR of the cells the
  // bridge commands of this drain changed.
  void refresh(const AudioGraph& graph, std::uint64_t touched, double crossfader_position);
  // Render side only: writes one cell when its value bits changed.
  void store(std::size_t i, std::uint32_t value_bits, bool origin);
  // Render side only: copies the graph's settings in; `touched` as for refresh, bit n for
  // setting cell n.
  void refresh_settings(const AudioGraph& graph, std::uint32_t touched);

  // Any thread: one whole cell word.
  std::uint64_t word(std::size_t i) const;
  Cell cell(std::size_t i) const { return decode(word(i)); }
  std::uint64_t setting_word(std::size_t i) const;
  Cell setting(std::size_t i) const { return decode(setting_word(i)); }

 private:
  // One cell: a new version only when the value bits change.
  static void put(std::atomic<std::uint64_t>& cell, std::uint32_t value_bits, bool origin);
  void store_setting(std::size_t i, std::uint32_t value_bits, bool origin);

  std::array<std::atomic<std::uint64_t>, kCells> cells_{};
  std::array<std::atomic<std::uint64_t>, kSettingCells> settings_{};
};

namespace mirror {

// The mask of mirror cells (bit n for cell n) one real-time command changes.
std::uint64_t touched_cells(const RtAudioCommand& cmd);
// The mask of setting cells (bit n for setting cell n) one real-time command changes.
std::uint32_t touched_settings(const RtAudioCommand& cmd);

}  // namespace mirror
}  // namespace kavrel::engine
