#include "autodj/heard_deck.h"

namespace kavrel::app {

bool roomHearsDeck(const KavrelDeckState& deck, const MixerChannelState& channel, const MixerCrossfaderState& crossfader) {
  if (!deck.isLoaded || !deck.isPlaying) return false;
  // A fader that is not a number counts as open.
  if (channel.fader <= 0) return false;
  if (channel.assignment == CrossfaderAssign::thru) return true;
  const double position = crossfader.reverse ? 1 - crossfader.position : crossfader.position;
  if (channel.assignment == CrossfaderAssign::a) return !(position >= 1);
  return !(position <= 0);
}

}  // namespace kavrel::app
