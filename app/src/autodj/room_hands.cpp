/*
 * Pairs two streams to tell who moved a mixer control: accepted bus events leave the source of the
 * latest request in a slot, and the engine's reports show when that control really changed. A
 * mover is credited only on a difference between two reports, from the hardware flag or else from
 * the slot, so a request has to reach the bus before the report that shows its effect. The verdict
 * on a silent deck then looks up the mover of whichever control shuts it out.
 */
#include "autodj/room_hands.h"

namespace kavrel::app {

RoomHands::RoomHands(DeckActionBus& bus) {
  (void)bus.subscribe([weak = std::weak_ptr<Requests>(requests_)](const DeckActionEvent& event) {
    if (const std::shared_ptr<Requests> requests = weak.lock()) heard(*requests, event);
  });
}

void RoomHands::heard(Requests& requests, const DeckActionEvent& event) {
  if (event.phase != ActionPhase::accepted) return;
  int slot = -1;
  switch (event.kind) {
    case DeckActionKind::fader:
      if (event.deck) slot = fader0 + deckIndex(*event.deck);
      break;
    case DeckActionKind::crossfaderAssign:
      if (event.deck) slot = assign0 + deckIndex(*event.deck);
      break;
    case DeckActionKind::crossfader: slot = crossfader; break;
    case DeckActionKind::mixerSetting:
      // The crossfader's reverse switch and shape; a channel's settings (EQ mode, clip) are no road.
      if (!event.deck) slot = crossfader;
      break;
    default: break;
  }
  // Index example: an assignment request for deck index 2 lands in slot 4 + 2 = 6. A later request
  // overwrites it.
  if (slot >= 0) requests[static_cast<std::size_t>(slot)] = event.source;
}

void RoomHands::moved(int slot, bool fromBridge) {
  const std::optional<ActionSource> asked = (*requests_)[static_cast<std::size_t>(slot)];
  // The app's replay of its own state after an engine start moves nothing anew.
  if (!fromBridge && asked == ActionSource::system) return;
  Mover& m = movers_[static_cast<std::size_t>(slot)];
  m.seen = true;
  // Without the hardware flag, a change with no request on record also counts as the DJ's.
  m.dj = fromBridge || asked != ActionSource::ai;
  m.at = ++moves_;
}

void RoomHands::observe(const std::optional<EngineMixerCells>& cells) {
  if (!cells || cells == last_) return;
  // The first report is only a baseline and credits nobody.
  if (last_) {
    const auto take = [&](int slot, const EngineMixerCell& now, const EngineMixerCell& was) {
      if (!now.changedSince(was)) return false;
      moved(slot, now.fromBridge);
      return true;
    };
    for (int d = 0; d < 4; ++d) {
      const EngineMixerChannelCells& c = cells->channels[static_cast<std::size_t>(d)];
      const EngineMixerChannelCells& w = last_->channels[static_cast<std::size_t>(d)];
      take(fader0 + d, c.fader, w.fader);
      take(assign0 + d, c.assign, w.assign);
    }
    // The chain below stops at the first part that changed, so one report adds at most one
    // crossfader move, and the position's hardware flag wins over the curve's.
    const EngineMixerCells& w = *last_;
    // The crossfader's position, then its reverse switch and shape: one control.
    if (!take(crossfader, cells->crossfader, w.crossfader) && !take(crossfader, cells->reverse, w.reverse) &&
        !take(crossfader, cells->curve, w.curve) && !take(crossfader, cells->contour, w.contour))
      take(crossfader, cells->cutIn, w.cutIn);
  }
  last_ = cells;
}

QString RoomHands::describe(KeptOutBy control, int deck) {
  const QString letter = QString(QChar(QLatin1Char(static_cast<char>('A' + (deck & 3)))));
  return control == KeptOutBy::fader ? QStringLiteral("Deck ") + letter + QStringLiteral("'s channel fader is closed")
                                     : QStringLiteral("the crossfader keeps Deck ") + letter + QStringLiteral("'s side shut");
}

bool RoomHands::djKeepsOut(const RoomMix& room, KavrelDeckId deck) const {
  const std::optional<KeptOutBy> by = keptOutOfRoom(room, deck);
  if (!by) return false;
  const auto d = static_cast<std::size_t>(deckIndex(deck));
  if (*by == KeptOutBy::fader) return movers_[fader0 + d].dj;
  // The crossfader's side: whoever moved the crossfader or the deck's assignment last.
  const Mover& x = movers_[crossfader];
  const Mover& a = movers_[assign0 + d];
  if (!x.seen) return a.dj;
  if (!a.seen) return x.dj;
  // With the crossfader last moved by the AI as move 5 and the assignment by the DJ as move 7, the
  // DJ's hand decides.
  return x.at >= a.at ? x.dj : a.dj;
}

}  // namespace kavrel::app
