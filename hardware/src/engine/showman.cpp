/*
 * Decides whether a control may act under a lock mode and keeps a record of the refused ones. The
 * check itself is static and changes nothing, so a caller that gets a refusal has to record it
 * separately for the count to move. Cycling the mode back to Off wipes that record.
 */
#include "engine/showman.h"

#include <limits>

namespace kavrel::hw {

using TK = TargetKind;

bool ShowmanGuard::allows(ShowmanLockMode mode, TargetKind kind, bool deck_playing, bool auto_dj) {
  switch (mode) {
    case ShowmanLockMode::Off: return true;
    case ShowmanLockMode::FullLock:
      switch (kind) {
        case TK::PflCue: case TK::BrowseEncoder: case TK::Shift: case TK::CueMix: case TK::CueVolume:
        case TK::ShowmanCycle: case TK::FaderTouch:
          return true;
        // An allow list: a target kind not named above is refused, whatever the deck and auto-DJ
        // do.
        default: return false;
      }
    case ShowmanLockMode::StageSafe:
      switch (kind) {
        case TK::Cue: case TK::Sync: case TK::Jog: case TK::JogSearch: case TK::HotCue: case TK::HotCueClear:
        case TK::LoopToggle: case TK::LoopIn: case TK::LoopOut: case TK::ReloopExit: case TK::LoopHalve:
        case TK::LoopDouble: case TK::BeatJump: case TK::BeatJumpBack: case TK::BeatJumpForward:
        case TK::LoadDeck: case TK::PadAction:
          // Either a playing deck or a running auto-DJ is enough to refuse these.
          return !auto_dj && !deck_playing;
        case TK::SamplerPad: case TK::PflCue: case TK::BrowseEncoder: case TK::StageVisualsToggle: case TK::Shift:
        case TK::CueMix: case TK::CueVolume: case TK::ShowmanCycle: case TK::FaderTouch: case TK::MixNow:
        case TK::PadModeSelect: case TK::HyperMove: case TK::AiLiveCycle: case TK::AiLiveMix: case TK::TapTempo:
          return true;
        // Auto-DJ can be switched on under this lock but not off.
        case TK::AutoDjToggle: return !auto_dj;
        default: return false;
      }
  }
  return true;
}

void ShowmanGuard::record_refusal(const HardwareTarget& target) {
  // The count stops at its maximum instead of wrapping to 0.
  if (shield_count != std::numeric_limits<std::uint64_t>::max()) ++shield_count;
  last_blocked_control = target.display();
}

std::pair<ShowmanLockMode, bool> ShowmanGuard::cycle_mode() {
  switch (mode) {
    case ShowmanLockMode::Off: mode = ShowmanLockMode::StageSafe; return {mode, true};
    case ShowmanLockMode::StageSafe: mode = ShowmanLockMode::FullLock; return {mode, false};
    case ShowmanLockMode::FullLock:
      mode = ShowmanLockMode::Off;
      shield_count = 0;
      last_blocked_control.reset();
      return {mode, false};
  }
  return {mode, false};
}

}  // namespace kavrel::hw
