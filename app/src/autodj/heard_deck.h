#pragma once
// Whether the room hears a deck: the auto-DJ never loads a track over one it hears.

#include "state/deck_state.h"
#include "state/mixer_controller.h"

namespace kavrel::app {

// A deck is heard while it plays with its channel fader open and the crossfader not closed on its
// side (the requested mixer settings, which the engine applies before any later load). The
// crossfader counts as closed on a side only at the far end of its travel (reverse taken into
// account); a deck on neither side ("thru") is never closed off. A curve or cut-in that closes a
// side earlier is not read: in doubt, a deck counts as heard.
bool roomHearsDeck(const KavrelDeckState& deck, const MixerChannelState& channel, const MixerCrossfaderState& crossfader);

}  // namespace kavrel::app
