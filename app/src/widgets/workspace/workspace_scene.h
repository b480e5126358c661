#pragma once
// The workspace as a screenshot scene: a central controller on the simulated engine back end with
// decks A and B loaded (A playing, from a hand-made telemetry frame) and the workspace filling the
// scene at the size asked for.

#include <QWidget>

#include "design/kavrel_design.h"

namespace kavrel::widgets {

// The scene owns its controller and disposes it with itself.
QWidget* buildWorkspaceScene(const design::KavrelPalette& palette, double scale);

}  // namespace kavrel::widgets
