#pragma once
// Copies a decoded telemetry frame into the controller's four deck states, the state most of the
// UI reads. Decks with a load not yet confirmed are left alone; right after a load the replayed
// position and play state stand for the engine's; a track's own tempo survives an engine that
// still reports its default 128 BPM. UI thread only.

#include <array>
#include <optional>

#include "state/deck_state.h"
#include "state/telemetry/telemetry_frame.h"

namespace kavrel::app {

class KavrelBindings;

// 10^(dB/20); minus infinity gives 0, NaN stays NaN.
double legacyAmplitude(double db);

// The BPM a deck state takes from the engine's reading, beside the deck's track (none: an empty
// deck): the reading, except that one the engine cannot state (zero, negative, not a number), or
// its default 128 beside a track of another tempo, gives the track's own (128 without a track).
double mirroredDeckBpm(double telemetryBpm, const std::optional<KavrelTrack>& track);

// Called once per fresh frame; `decks` in the order a..d.
void mirrorLegacyTelemetry(const TelemetryFrame& frame, std::array<KavrelDeckState, 4>& decks,
                           const KavrelBindings& bindings);

}  // namespace kavrel::app
