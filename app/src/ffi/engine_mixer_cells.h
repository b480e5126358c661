#pragma once
// The mixer's controls as the engine applies them, each with a version that changes with its value
// and whether the engine's hardware bridge (a DJ controller the app never hears) made that change.
// Read through KavrelBindings::pollMixerCells.

#include <array>
#include <cstdint>

namespace kavrel::app {

struct EngineMixerCell {
  double value = 0;
  std::uint32_t version = 0;
  bool fromBridge = false;

  // Whether the cell changed since `seen` (a version that wrapped to the same number with another
  // value counts too).
  bool changedSince(const EngineMixerCell& seen) const { return version != seen.version || value != seen.value; }
  bool operator==(const EngineMixerCell&) const = default;
};

struct EngineMixerChannelCells {
  EngineMixerCell trimGain;  // a gain, 0 silence
  EngineMixerCell fader;
  EngineMixerCell eqLowDb;
  EngineMixerCell eqMidDb;
  EngineMixerCell eqHighDb;
  EngineMixerCell filter;
  EngineMixerCell pfl;     // 0 or 1
  EngineMixerCell eqMode;  // the mode's number
  EngineMixerCell assign;  // 0 side a, 1 thru, 2 side b
  bool operator==(const EngineMixerChannelCells&) const = default;
};

struct EngineMixerCells {
  std::array<EngineMixerChannelCells, 4> channels{};
  EngineMixerCell crossfader;  // as set, before reverse
  EngineMixerCell curve;       // the preset's number
  EngineMixerCell contour;     // 0..1
  EngineMixerCell cutIn;       // 0..0.1
  EngineMixerCell reverse;     // 0 or 1
  bool operator==(const EngineMixerCells&) const = default;
};

}  // namespace kavrel::app
