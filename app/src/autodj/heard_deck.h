#pragma once
// Which deck the room hears: the one rule the auto-DJ, MIX NOW, a card's MIX, the PFL audition,
// the load guard and the co-pilot ask. It reads the mixer as the engine applies it (the
// requested settings, which the engine takes in order before any later load): each channel's
// fader and crossfader side (A, B or THRU), the crossfader's position, reverse switch and curve.

#include <QString>

#include <array>
#include <initializer_list>
#include <optional>

#include "state/deck_state.h"
#include "state/mixer_controller.h"

namespace kavrel::app {

// The decks and the mixer at one moment.
struct RoomMix {
  std::array<const KavrelDeckState*, 4> decks{};
  std::array<MixerChannelState, 4> channels{};
  MixerCrossfaderState crossfader;

  static RoomMix of(const std::array<KavrelDeckState, 4>& decks, const MixerController& mixer);
  const KavrelDeckState& deck(KavrelDeckId id) const { return *decks[static_cast<std::size_t>(id)]; }
  const MixerChannelState& channel(KavrelDeckId id) const { return channels[static_cast<std::size_t>(id)]; }
};

// The gain the crossfader gives a side at `position` (before reverse), with the curve's shape and
// dead zone as the engine applies them; THRU is always 1.
double crossfaderSideGain(CrossfaderAssign side, const MixerCrossfaderState& crossfader, double position);

// How much the room hears of a deck: channel fader × crossfader gain, a twentieth of it while the
// deck is paused; -1 for a deck without a track.
double heardWeight(const RoomMix& room, KavrelDeckId id);

// A deck is heard while it plays, its channel fader is open and the crossfader gives its side
// some gain. A fader that is not a number counts as open.
bool roomHearsDeck(const RoomMix& room, KavrelDeckId id);

// The deck on air among `among`: the one heard most (ties to the earlier deck in `among`; a deck
// with a track is chosen even unheard when no other has one). Where two or more are heard and one
// holds `cardId` (the set's card), that one is the deck coming in, never the deck on air.
std::optional<KavrelDeckId> deckOnAir(const RoomMix& room, std::initializer_list<KavrelDeckId> among,
                                      const QString& cardId = {});

// The deck on air of the two the auto-DJ mixes between, A and B.
inline std::optional<KavrelDeckId> autoDjDeckOnAir(const RoomMix& room, const QString& cardId = {}) {
  return deckOnAir(room, {KavrelDeckId::a, KavrelDeckId::b}, cardId);
}

// The crossfader position that opens the deck's side fully; none for a THRU channel.
std::optional<double> crossfaderOpening(const RoomMix& room, KavrelDeckId id);

// Where a blend from `outgoing` into `incoming` takes the crossfader: the incoming side's open
// end, or, for an incoming THRU channel, the end that closes the outgoing side (where the
// crossfader stands when neither side can be closed).
double crossfaderToHear(const RoomMix& room, KavrelDeckId incoming, KavrelDeckId outgoing);

// Where such a blend starts the crossfader: where it stands when the room already hears the
// incoming deck (the DJ brought it in), else at the outgoing side's open end.
double blendCrossfaderFrom(const RoomMix& room, KavrelDeckId outgoing, KavrelDeckId incoming);

// Why the room would not hear the incoming deck at the end of that blend (its channel fader
// closed while the blend leaves the faders alone, or its crossfader side kept shut there); none
// when it would.
std::optional<QString> blendIntoUnheardChannel(const RoomMix& room, KavrelDeckId incoming, KavrelDeckId outgoing,
                                               bool blendRaisesFader);

}  // namespace kavrel::app
