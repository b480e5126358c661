/*
 * Works out which decks the room can hear and where the crossfader must stand to open or close
 * them. A RoomMix joins the deck states with one polled engine mix, and the functions below judge
 * from that snapshot. Without an engine mix, gains count as full, sides follow the deck letters,
 * and nothing is reported as kept out.
 */
#include "autodj/heard_deck.h"

#include "controller/kavrel_controller.h"
#include "ffi/kavrel_bindings.h"

namespace kavrel::app {

RoomMix RoomMix::of(const KavrelController& controller) { return of(controller.decks(), controller.bindings()); }

RoomMix RoomMix::of(const std::array<KavrelDeckState, 4>& decks, const KavrelBindings& bindings) {
  RoomMix room;
  // The snapshot points into the caller's deck array and the gain function into the bindings, so
  // both must outlive it.
  for (std::size_t i = 0; i < 4; ++i) room.decks[i] = &decks[i];
  room.engine = bindings.pollRoomMix();
  if (room.engine) {
    const KavrelBindings* b = &bindings;
    // Copied into the function, so later questions about a crossfader position use the same polled
    // mix.
    const EngineRoomMix mix = *room.engine;
    room.sideGainAt = [b, mix](KavrelDeckId id, double position) {
      return b->roomMixSideGain(mix, deckIndex(id), position);
    };
  }
  return room;
}

std::optional<double> RoomMix::masterGain(KavrelDeckId id) const {
  if (!engine) return std::nullopt;
  return engine->deck(deckIndex(id)).masterGain;
}

std::optional<double> RoomMix::crossfader() const {
  if (!engine) return std::nullopt;
  return engine->crossfader;
}

CrossfaderAssign RoomMix::side(KavrelDeckId id) const {
  if (engine) return engine->deck(deckIndex(id)).assign;
  return id == KavrelDeckId::a || id == KavrelDeckId::c ? CrossfaderAssign::a : CrossfaderAssign::b;
}

double heardWeight(const RoomMix& room, KavrelDeckId id) {
  const KavrelDeckState& d = room.deck(id);
  if (!d.isLoaded || !d.track) return -1;
  // A paused deck counts a twentieth: at full gain it weighs 0.05 and loses to a playing deck at
  // gain 0.1. An empty deck gets -1.
  return room.masterGain(id).value_or(1.0) * (d.isPlaying ? 1.0 : 0.05);
}

bool roomHearsDeck(const RoomMix& room, KavrelDeckId id) {
  const KavrelDeckState& d = room.deck(id);
  return d.isLoaded && d.isPlaying && room.masterGain(id).value_or(1.0) > 0;
}

std::optional<KavrelDeckId> deckOnAir(const RoomMix& room, std::initializer_list<KavrelDeckId> among, const QString& cardId) {
  const auto holdsCard = [&](KavrelDeckId id) {
    const KavrelDeckState& d = room.deck(id);
    return !cardId.isEmpty() && d.track && d.track->id == cardId;
  };
  int heard = 0;
  for (KavrelDeckId id : among) heard += roomHearsDeck(room, id) ? 1 : 0;
  std::optional<KavrelDeckId> best;
  double bestWeight = -1;
  for (KavrelDeckId id : among) {
    const double weight = heardWeight(room, id);
    if (weight < 0) continue;
    // The card the DJ brought in beside another heard deck is the deck coming in.
    if (heard >= 2 && roomHearsDeck(room, id) && holdsCard(id)) continue;
    // On equal weight the deck named first wins. A loaded deck at gain 0 can still be chosen when
    // nothing weighs more.
    if (weight > bestWeight) {
      bestWeight = weight;
      best = id;
    }
  }
  return best;
}

std::optional<double> crossfaderOpening(const RoomMix& room, KavrelDeckId id) {
  const CrossfaderAssign side = room.side(id);
  if (side == CrossfaderAssign::thru) return std::nullopt;
  // Reverse swaps the ends: side b opens at 1.0 normally and at 0.0 in reverse.
  const bool toB = (side == CrossfaderAssign::b) != room.reverse();
  return toB ? 1.0 : 0.0;
}

// If the incoming deck is THRU, the end away from the outgoing deck is taken; if both are, the
// crossfader stays where it is, or at 0.5 if unknown.
double crossfaderToHear(const RoomMix& room, KavrelDeckId incoming, KavrelDeckId outgoing) {
  if (const std::optional<double> open = crossfaderOpening(room, incoming)) return *open;
  if (const std::optional<double> away = crossfaderOpening(room, outgoing)) return 1 - *away;
  return room.crossfader().value_or(0.5);
}

double blendCrossfaderFrom(const RoomMix& room, KavrelDeckId outgoing, KavrelDeckId incoming) {
  // An incoming deck that is already heard means the blend starts from the present position,
  // without a jump.
  if (const std::optional<double> x = room.crossfader(); x && roomHearsDeck(room, incoming)) return *x;
  if (const std::optional<double> open = crossfaderOpening(room, outgoing)) return *open;
  if (const std::optional<double> away = crossfaderOpening(room, incoming)) return 1 - *away;
  return room.crossfader().value_or(0.5);
}

std::optional<KeptOutBy> keptOutOfRoom(const RoomMix& room, KavrelDeckId id, const KeptOutAt& at) {
  if (!room.engine) return std::nullopt;
  const EngineRoomMixDeck& d = room.engine->deck(deckIndex(id));
  // With no assumed positions the engine's actual gains decide. If the master gain is 0 but
  // neither stage is closed, the fader is named.
  if (!at.fader && !at.crossfader) {
    if (d.masterGain > 0) return std::nullopt;
    if (!(d.channelFader > 0) || !(d.faderGain > 0)) return KeptOutBy::fader;
    return d.crossfaderGain > 0 ? KeptOutBy::fader : KeptOutBy::crossfader;
  }
  // A fader this near its foot is not heard, whatever its curve.
  constexpr double kClosed = 0.01;
  // An assumed fader replaces the engine's: 0.005 counts as closed, 0.01 as open.
  if (at.fader ? !(*at.fader >= kClosed) : !(d.faderGain > 0)) return KeptOutBy::fader;
  if (!at.crossfader) return d.crossfaderGain > 0 ? std::nullopt : std::optional<KeptOutBy>(KeptOutBy::crossfader);
  const std::optional<double> side = room.sideGainAt ? room.sideGainAt(id, *at.crossfader) : std::nullopt;
  // An unknown side gain does not count as kept out.
  if (side && !(*side > 0)) return KeptOutBy::crossfader;
  return std::nullopt;
}

std::optional<QString> blendIntoUnheardChannel(const RoomMix& room, KavrelDeckId incoming, KavrelDeckId outgoing,
                                               bool blendRaisesFader) {
  // The blend ends at the incoming deck's own side (or where a THRU channel is heard anyway), its
  // fader raised by the blend or where the engine has it.
  const KeptOutAt atEnd{blendRaisesFader ? std::optional<double>(1.0) : std::nullopt,
                        crossfaderToHear(room, incoming, outgoing)};
  // The fader is checked before the crossfader, so with both closed the text names the fader.
  const std::optional<KeptOutBy> by = keptOutOfRoom(room, incoming, atEnd);
  if (!by) return std::nullopt;
  return *by == KeptOutBy::fader ? QStringLiteral("its channel fader is closed")
                                 : QStringLiteral("the crossfader keeps its channel out");
}

}  // namespace kavrel::app
