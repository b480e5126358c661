#pragma once
// Whose hand last moved the controls that decide what the room hears: the AI's or the DJ's. The
// engine tells, per control, whether its last change came from its hardware bridge (a DJ
// controller, the DJ's); a change the app made is the hand of the app's last request of that
// control on the deck action bus (the AI's are `ai`; the screen's, the keyboard's and the app's
// hardware session's are the DJ's; the replay after an engine start moves nothing anew). Per
// control (each channel fader, each crossfader assignment, and the crossfader with its reverse
// switch and shape) the last mover is kept; a control nobody was seen to move counts as the DJ's,
// since the AI never touched it. UI thread only.

#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "autodj/heard_deck.h"
#include "ffi/engine_mixer_cells.h"
#include "state/deck_action_bus.h"

namespace kavrel::app {

class RoomHands {
 public:
  // Listens to the bus for as long as the bus or this lives, whichever goes first.
  explicit RoomHands(DeckActionBus& bus);

  // Takes in the engine's newest report of the mixer's controls (each displayed frame).
  void observe(const std::optional<EngineMixerCells>& cells);

  // The control as a notice names it for Deck <letter>.
  static QString describe(KeptOutBy control, int deck);
  // Whether the DJ's hand was last on the control that keeps the deck out of the room.
  bool djKeepsOut(const RoomMix& room, KavrelDeckId deck) const;

 private:
  enum Slot { fader0 = 0, assign0 = 4, crossfader = 8, kSlots = 9 };
  struct Mover {
    bool seen = false;  // someone was seen to move it
    bool dj = true;     // the last mover was the DJ
    std::uint64_t at = 0;
  };
  // The source of the app's last accepted request per control.
  using Requests = std::array<std::optional<ActionSource>, kSlots>;
  static void heard(Requests& requests, const DeckActionEvent& event);
  void moved(int slot, bool fromBridge);

  // Written by the bus's listener.
  std::shared_ptr<Requests> requests_ = std::make_shared<Requests>();
  std::array<Mover, kSlots> movers_{};
  std::uint64_t moves_ = 0;
  std::optional<EngineMixerCells> last_;
};

}  // namespace kavrel::app
