#include "autodj/heard_deck.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kavrel::app {

namespace {

// The engine's crossfader law: the curve's contour (0 constant power, 0.5 both sides full in the
// middle, 1 scratch cut) and the dead zone at each end of the travel.
constexpr double kContour[3] = {0.0, 0.5, 1.0};
constexpr double kCutIn[3] = {0.0, 0.0, 0.04};
constexpr double kScratchTravel = 0.04;

double sideGain(double d, double k, double c) {
  const double u = std::clamp(d / (1 - c), 0.0, 1.0);
  const double fast = std::sin(std::min(u + u, 1.0) * std::numbers::pi / 2);
  if (k <= 0.5) {
    const double smooth = std::sin(u * std::numbers::pi / 2);
    return smooth + (k + k) * (fast - smooth);
  }
  const double cut = std::min(d / kScratchTravel, 1.0);
  return fast + (k - 0.5) * 2 * (cut - fast);
}

double openFader(double fader) { return std::isnan(fader) ? 1.0 : std::clamp(fader, 0.0, 1.0); }

}  // namespace

RoomMix RoomMix::of(const std::array<KavrelDeckState, 4>& decks, const MixerController& mixer) {
  RoomMix room;
  for (std::size_t i = 0; i < 4; ++i) {
    room.decks[i] = &decks[i];
    room.channels[i] = mixer.requested(static_cast<KavrelDeckId>(i));
  }
  room.crossfader = mixer.requestedCrossfader();
  return room;
}

double crossfaderSideGain(CrossfaderAssign side, const MixerCrossfaderState& crossfader, double position) {
  if (side == CrossfaderAssign::thru) return 1;
  const double p0 = std::isfinite(position) ? std::clamp(position, 0.0, 1.0) : 0.5;
  const double p = crossfader.reverse ? 1 - p0 : p0;
  const auto curve = static_cast<std::size_t>(std::min<int>(static_cast<int>(crossfader.contour), 2));
  const double k = kContour[curve], c = kCutIn[curve];
  const double d = side == CrossfaderAssign::a ? 1 - p : p;
  return c >= d ? 0.0 : sideGain(d - c, k, c);
}

double heardWeight(const RoomMix& room, KavrelDeckId id) {
  const KavrelDeckState& d = room.deck(id);
  if (!d.isLoaded || !d.track) return -1;
  const MixerChannelState& ch = room.channel(id);
  return openFader(ch.fader) * crossfaderSideGain(ch.assignment, room.crossfader, room.crossfader.position) *
         (d.isPlaying ? 1.0 : 0.05);
}

bool roomHearsDeck(const RoomMix& room, KavrelDeckId id) {
  const KavrelDeckState& d = room.deck(id);
  if (!d.isLoaded || !d.isPlaying) return false;
  const MixerChannelState& ch = room.channel(id);
  return openFader(ch.fader) > 0 && crossfaderSideGain(ch.assignment, room.crossfader, room.crossfader.position) > 0;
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
    if (weight > bestWeight) {
      bestWeight = weight;
      best = id;
    }
  }
  return best;
}

std::optional<double> crossfaderOpening(const RoomMix& room, KavrelDeckId id) {
  const CrossfaderAssign side = room.channel(id).assignment;
  if (side == CrossfaderAssign::thru) return std::nullopt;
  const bool toB = (side == CrossfaderAssign::b) != room.crossfader.reverse;
  return toB ? 1.0 : 0.0;
}

double crossfaderToHear(const RoomMix& room, KavrelDeckId incoming, KavrelDeckId outgoing) {
  if (const std::optional<double> open = crossfaderOpening(room, incoming)) return *open;
  if (const std::optional<double> away = crossfaderOpening(room, outgoing)) return 1 - *away;
  return room.crossfader.position;
}

double blendCrossfaderFrom(const RoomMix& room, KavrelDeckId outgoing, KavrelDeckId incoming) {
  if (roomHearsDeck(room, incoming)) return room.crossfader.position;
  if (const std::optional<double> open = crossfaderOpening(room, outgoing)) return *open;
  if (const std::optional<double> away = crossfaderOpening(room, incoming)) return 1 - *away;
  return room.crossfader.position;
}

std::optional<QString> blendIntoUnheardChannel(const RoomMix& room, KavrelDeckId incoming, KavrelDeckId outgoing,
                                               bool blendRaisesFader) {
  const MixerChannelState& ch = room.channel(incoming);
  if (!blendRaisesFader && !(openFader(ch.fader) > 0)) return QStringLiteral("its channel fader is closed");
  // The blend ends at the incoming deck's own side (or where a THRU channel is heard anyway).
  if (!(crossfaderSideGain(ch.assignment, room.crossfader, crossfaderToHear(room, incoming, outgoing)) > 0))
    return QStringLiteral("the crossfader keeps its channel out");
  return std::nullopt;
}

}  // namespace kavrel::app
