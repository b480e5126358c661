#pragma once
// Performance pads: each deck's pad mode and what a pad press means in it.

#include <cstdint>
#include <map>
#include <optional>

#include "schema/enums.h"

namespace kavrel::hw {

struct PadCommand {
  enum class Kind : std::uint8_t {
    HotCuePress, HotCueRelease, HotCueClear, LoopToggle, AutoLoop, LoopResize, BeatJump, SamplerTrigger,
    SamplerStop, PitchPlay, StemFx, Nothing,
  };
  Kind kind = Kind::Nothing;
  DeckId deck = DeckId::A;
  std::uint8_t pad = 0;     // hot cues, sampler, stem effect number
  float amount = 0.0f;      // beats, resize factor or sampler velocity
  std::int8_t semitones = 0;
  bool pressed = false;     // StemFx
  bool operator==(const PadCommand&) const = default;
};

// The deck pad modes; a deck without an entry is in `hot_cue`.
struct PadEngine : std::map<DeckId, PadMode> {
  PadMode mode(DeckId deck) const;
  PadCommand handle_pad(DeckId deck, std::uint8_t pad, bool pressed, bool shift, float value,
                        std::optional<float> active_loop_beats) const;
};

}  // namespace kavrel::hw
