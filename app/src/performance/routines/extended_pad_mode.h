#pragma once
// The pad modes of a deck's performance pads.

#include <QString>

#include <array>

namespace kavrel::app {

// The pad mode of a deck, in declaration order (the index is the value's position).
enum class ExtendedPadMode {
  hotCue, wordPads, melodyPads, loopRoll, beatJump, sampler, keyboard, padFx, padFx2, beatLoop, keyShift,
  stemMute, slicer, slicerLoop, pitchPlay, stemsFx, savedLoop, sequenceCall, scratchBank, sampleScratch,
  activeCensor, flip, memoryCue, userPad
};
inline constexpr int kExtendedPadModeCount = 24;
// "ExtendedPadMode.<name>".
QString toString(ExtendedPadMode mode);
// The order of the pads view's mode row.
const std::array<ExtendedPadMode, kExtendedPadModeCount>& padModeChipOrder();

}  // namespace kavrel::app
