#pragma once
// Whose hand last moved the controls that decide what the room hears: the AI's or the DJ's. The
// app's own requests carry their source on the deck action bus (the AI's are `ai`; the screen's,
// the keyboard's and the app's hardware session's are the DJ's). A DJ controller on the engine's
// hardware bridge moves the engine without the app: a change in the engine's room mix that no
// request of the app's explains is the DJ's. Per control (each channel fader, each crossfader
// assignment, and the crossfader with its reverse switch and shape) the last mover is kept; a
// control nobody was seen to move counts as the DJ's, since the AI never touched it. UI thread
// only.

#include <QString>

#include <array>
#include <chrono>
#include <memory>
#include <optional>

#include "ffi/engine_room_mix.h"
#include "state/deck_action_bus.h"

namespace kavrel::app {

class RoomHands {
 public:
  // Listens to the bus for as long as the bus or this lives, whichever goes first.
  explicit RoomHands(DeckActionBus& bus);

  // Takes in the engine's newest room mix (each displayed frame).
  void observe(const std::optional<EngineRoomMix>& mix);

  // What keeps the deck out of the room in `mix`: its channel fader, or the crossfader (its side,
  // reverse or shape, or the deck's assignment); none while it has some gain into the master.
  enum class Control { fader, crossfader };
  static std::optional<Control> keptOutBy(const EngineRoomMix& mix, int deck);
  // The control as a notice names it for Deck <letter>.
  static QString describe(Control control, int deck);
  // Whether the DJ's hand was last on the control that keeps the deck out of the room.
  bool djKeepsOut(const EngineRoomMix& mix, int deck) const;
  // Whether the newest room mix taken in moved the deck's channel fader (`deck` 0-3), or the
  // crossfader's position (`deck` -1), to a value that no request of the app's in the last
  // while asked for: a DJ controller on the engine's hardware bridge, which the app never hears.
  bool movedOnTheBridge(int deck) const;

 private:
  using Clock = std::chrono::steady_clock;
  // A request explains a change of the engine's report that shows within this long of it (the
  // director's fader ramps request every step) and, for a fader or the crossfader's position, that
  // reports the value it asked for.
  static constexpr std::chrono::milliseconds kExplains{1500};
  enum Slot { fader0 = 0, assign0 = 4, crossfader = 8, kSlots = 9 };
  struct Request {
    ActionSource source = ActionSource::ui;
    Clock::time_point at{};
    std::optional<double> value;  // a fader's level or the crossfader's position
  };
  struct Mover {
    bool seen = false;     // someone was seen to move it
    bool dj = true;        // the last mover was the DJ
    Clock::time_point at{};
  };
  // The app's last request per control, and the values asked for lately (the director's ramps ask
  // on every step and the engine's report trails them by some steps), newest last in a ring.
  static constexpr std::size_t kRecent = 128;
  struct Requests {
    std::array<std::optional<Request>, kSlots> last;
    std::array<std::array<std::optional<Request>, kRecent>, kSlots> recent{};
    std::array<std::size_t, kSlots> next{};
  };
  static void heard(Requests& requests, const DeckActionEvent& event);
  void moved(int slot, Clock::time_point now, std::optional<double> reported = std::nullopt);
  // Whether a request of the last kExplains asked for `value`.
  bool askedLately(int slot, Clock::time_point now, double value) const;

  // Written by the bus's listener.
  std::shared_ptr<Requests> requests_ = std::make_shared<Requests>();
  std::array<Mover, kSlots> movers_{};
  std::array<bool, kSlots> bridgeMoved_{};
  std::optional<EngineRoomMix> last_;
};

}  // namespace kavrel::app
