#pragma once
// Which deck the room hears: the one rule the auto-DJ, MIX NOW, a card's MIX, AUTO on, the
// takeover, the PFL audition, the load guard and the co-pilot ask. It reads the mix as the engine
// applied it in its newest block (the engine's room mix: each deck's gain into the master after
// its channel fader and the crossfader, whatever moved them, the app or a DJ controller through
// the hardware bridge, and the crossfader as applied). A request the engine has not applied yet
// counts from the block that applies it. The rule holds no gain law of its own: what a deck would
// get at another crossfader position, the engine answers.

#include <QString>

#include <array>
#include <functional>
#include <initializer_list>
#include <optional>

#include "ffi/engine_room_mix.h"
#include "state/deck_state.h"

namespace kavrel::app {

class KavrelBindings;
class KavrelController;

// The decks and the engine's room mix at one moment.
struct RoomMix {
  std::array<const KavrelDeckState*, 4> decks{};
  // The engine's report of its newest block; none without an engine that reports one, when every
  // deck that plays counts as heard in full and nothing is refused for want of a reading.
  std::optional<EngineRoomMix> engine;
  // The crossfader gain a deck would get at a position (before reverse) under the engine's law, as
  // the engine answers it; unset or none where it cannot.
  std::function<std::optional<double>(KavrelDeckId, double)> sideGainAt;

  // The controller's decks and its engine's newest room mix.
  static RoomMix of(const KavrelController& controller);
  static RoomMix of(const std::array<KavrelDeckState, 4>& decks, const KavrelBindings& bindings);

  const KavrelDeckState& deck(KavrelDeckId id) const { return *decks[static_cast<std::size_t>(id)]; }
  // The deck's gain into the master as the engine applied it (channel fader through its curve ×
  // crossfader; 0 shut, 1 full); none without the engine's report.
  std::optional<double> masterGain(KavrelDeckId id) const;
  // The crossfader position the engine applied (as set, before reverse); none without the report.
  std::optional<double> crossfader() const;
  // The deck's crossfader side and the reverse switch as the engine applied them (the default
  // sides, a and c on A, b and d on B, and no reverse without the report).
  CrossfaderAssign side(KavrelDeckId id) const;
  bool reverse() const { return engine && engine->reverse; }
};

// How much the room hears of a deck: its gain into the master, a twentieth of it while the deck is
// paused; -1 for a deck without a track.
double heardWeight(const RoomMix& room, KavrelDeckId id);

// A deck is heard while it plays and the engine gives it some gain into the master.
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

// Where such a blend starts the crossfader: where the engine has it when the room already hears
// the incoming deck (the DJ brought it in), else at the outgoing side's open end.
double blendCrossfaderFrom(const RoomMix& room, KavrelDeckId outgoing, KavrelDeckId incoming);

// What keeps a deck out of the room, whether it plays or not, judged from the engine's room mix:
// its channel fader, or the crossfader (its side, reverse or shape, or the deck's assignment,
// under the engine's law). `at` judges it with the channel fader or the crossfader elsewhere than
// the engine has them now (a value a move saved, or where a blend ends); none while the deck gets
// some gain into the master, and none without the engine's report.
enum class KeptOutBy { fader, crossfader };
struct KeptOutAt {
  std::optional<double> fader;
  std::optional<double> crossfader;
};
std::optional<KeptOutBy> keptOutOfRoom(const RoomMix& room, KavrelDeckId id, const KeptOutAt& at = {});

// Why the room would not hear the incoming deck at the end of that blend (its channel fader
// closed while the blend leaves the faders alone, or the engine's crossfader keeping its side shut
// there); none when it would, or when the engine cannot say.
std::optional<QString> blendIntoUnheardChannel(const RoomMix& room, KavrelDeckId incoming, KavrelDeckId outgoing,
                                               bool blendRaisesFader);

}  // namespace kavrel::app
