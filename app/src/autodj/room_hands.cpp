#include "autodj/room_hands.h"

#include <cmath>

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
  if (slot < 0) return;
  std::optional<double> value;
  if ((event.kind == DeckActionKind::fader || event.kind == DeckActionKind::crossfader) && event.value.canConvert<double>())
    value = event.value.toDouble();
  const auto at = static_cast<std::size_t>(slot);
  const Request request{event.source, Clock::now(), value};
  requests.last[at] = request;
  requests.recent[at][requests.next[at]] = request;
  requests.next[at] = (requests.next[at] + 1) % kRecent;
}

bool RoomHands::askedLately(int slot, Clock::time_point now, double value) const {
  for (const std::optional<Request>& r : requests_->recent[static_cast<std::size_t>(slot)])
    if (r && r->value && now - r->at <= kExplains && std::abs(*r->value - value) < 0.01) return true;
  return false;
}

bool RoomHands::movedOnTheBridge(int deck) const {
  return bridgeMoved_[static_cast<std::size_t>(deck < 0 ? int(crossfader) : fader0 + deck)];
}

void RoomHands::moved(int slot, Clock::time_point now, std::optional<double> reported) {
  Mover& m = movers_[static_cast<std::size_t>(slot)];
  const std::optional<Request>& r = requests_->last[static_cast<std::size_t>(slot)];
  // A value no request asked for lately, however far the report trails the requests.
  if (reported && !askedLately(slot, now, *reported)) bridgeMoved_[static_cast<std::size_t>(slot)] = true;
  // A request for another value than the engine now reports is not what moved it.
  const bool asked = !r || !r->value || !reported || std::abs(*r->value - *reported) < 0.01;
  const bool requested = r && now - r->at <= kExplains && asked;
  // The app's replay of its own state after an engine start moves nothing anew.
  if (requested && r->source == ActionSource::system) return;
  m.seen = true;
  m.dj = !requested || r->source != ActionSource::ai;
  m.at = now;
}

void RoomHands::observe(const std::optional<EngineRoomMix>& mix) {
  if (!mix) return;
  const Clock::time_point now = Clock::now();
  bridgeMoved_.fill(false);
  if (last_ && last_->sequence != mix->sequence) {
    constexpr double kSame = 1e-4;
    const auto differs = [](double a, double b) { return std::abs(a - b) > kSame; };
    for (int d = 0; d < 4; ++d) {
      if (differs(last_->deck(d).channelFader, mix->deck(d).channelFader)) moved(fader0 + d, now, mix->deck(d).channelFader);
      if (last_->deck(d).assign != mix->deck(d).assign) moved(assign0 + d, now);
    }
    if (differs(last_->crossfader, mix->crossfader))
      moved(crossfader, now, mix->crossfader);
    else if (last_->reverse != mix->reverse || differs(last_->contour, mix->contour) || differs(last_->cutIn, mix->cutIn) ||
             last_->fusion != mix->fusion)
      moved(crossfader, now);
  }
  last_ = mix;
}

std::optional<RoomHands::Control> RoomHands::keptOutBy(const EngineRoomMix& mix, int deck) {
  const EngineRoomMixDeck& d = mix.deck(deck);
  if (d.masterGain > 0) return std::nullopt;
  if (!(d.channelFader > 0) || !(d.faderGain > 0)) return Control::fader;
  return d.crossfaderGain > 0 ? Control::fader : Control::crossfader;
}

QString RoomHands::describe(Control control, int deck) {
  const QString letter = QString(QChar(QLatin1Char(static_cast<char>('A' + (deck & 3)))));
  return control == Control::fader ? QStringLiteral("Deck ") + letter + QStringLiteral("'s channel fader is closed")
                                   : QStringLiteral("the crossfader keeps Deck ") + letter + QStringLiteral("'s side shut");
}

bool RoomHands::djKeepsOut(const EngineRoomMix& mix, int deck) const {
  const std::optional<Control> by = keptOutBy(mix, deck);
  if (!by) return false;
  if (*by == Control::fader) return movers_[static_cast<std::size_t>(fader0 + (deck & 3))].dj;
  // The crossfader's side: whoever moved the crossfader or the deck's assignment last.
  const Mover& x = movers_[crossfader];
  const Mover& a = movers_[static_cast<std::size_t>(assign0 + (deck & 3))];
  if (!x.seen) return a.dj;
  if (!a.seen) return x.dj;
  return x.at >= a.at ? x.dj : a.dj;
}

}  // namespace kavrel::app
