#pragma once
// The deck strip as a screenshot scene: a central controller on the simulated engine back end,
// deck A loaded and playing (a hand-made telemetry frame), a few hot cues and FX, and deck A's
// strip filling the scene; from 600 px of width every visible deck gets a strip.

#include <QWidget>

#include "controller/controller_state.h"
#include "design/kavrel_design.h"

namespace kavrel::widgets {

// The scenes' track on deck A: "Midnight Circuit (Extended Mix)" by Kavrel, 312 s, 124 BPM, 8A.
app::KavrelTrack sceneDemoTrack();

// `decks` is 2 or 4. With `liveAction` deck A's playhead stands inside its bass swap and the AI
// action director performs it ("LIVE · Deck A BASS SWAP"). The scene owns its controller and
// disposes it with itself.
QWidget* buildDeckScene(const design::KavrelPalette& palette, double scale, int decks, int width,
                        bool liveAction = false);

}  // namespace kavrel::widgets
