#pragma once
// The engine's report of the mix the room hears, as its render thread applied it in one block:
// each deck's gain into the master after its channel fader and the crossfader, and the crossfader
// as it was applied. Read through KavrelBindings::pollRoomMix.

#include <array>
#include <cstdint>
#include <optional>

#include "ffi/mixer_bindings.h"

namespace kavrel::app {

struct EngineRoomMixDeck {
  double masterGain = 0;      // faderGain × crossfaderGain
  double faderGain = 0;       // the channel fader through its curve
  double crossfaderGain = 1;  // the crossfader's gain on the deck's side (1 for thru)
  double channelFader = 1;    // the channel fader as set
  CrossfaderAssign assign = CrossfaderAssign::a;
};

struct EngineRoomMix {
  static constexpr std::size_t kRecordBytes = 104;

  std::uint64_t sequence = 0;  // the engine's block, as its telemetry frame's sequence
  double crossfader = 0.5;     // the position as set, before reverse
  bool reverse = false;
  int fusion = 0;
  double contour = 0;
  double cutIn = 0;
  std::array<EngineRoomMixDeck, 4> decks{};
  // The record as the engine filled it: the engine answers its own law over it.
  alignas(8) std::array<std::uint8_t, kRecordBytes> record{};

  const EngineRoomMixDeck& deck(int index) const { return decks[static_cast<std::size_t>(index & 3)]; }
};

// The report from the engine's record; none for a record of a block not yet rendered.
std::optional<EngineRoomMix> decodeEngineRoomMix(const std::uint8_t* record);

}  // namespace kavrel::app
