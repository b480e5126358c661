#pragma once
// The mixer face as a screenshot scene: a central controller on the simulated engine back end,
// one hand-made telemetry frame (decks A and B loaded and playing, levels on the meters) and the
// mixer view filling the scene.

#include <QWidget>

#include "design/kavrel_design.h"

namespace kavrel::widgets {

// `decks` is 2 or 4; with `director` the controller's AI action director holds deck A's fader and
// EQ and the crossfader. The scene owns its controller and disposes it with itself.
QWidget* buildMixerScene(const design::KavrelPalette& palette, double scale, int decks, bool director = false);

}  // namespace kavrel::widgets
