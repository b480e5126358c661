#pragma once
// The now/next strip as a screenshot scene: a central controller on the simulated engine back end
// with tracks on decks A and B, the auto-DJ on and deck A on air, and the strip across the top;
// in its mixing form the auto-DJ's mix from A into B is under way (widgets/now_next/scene_mix.h).

#include <QWidget>

#include "design/kavrel_design.h"

namespace kavrel::widgets {

// The scene owns its controller and disposes it with itself.
QWidget* buildNowNextScene(const design::KavrelPalette& palette, double scale, bool mixing = false);

}  // namespace kavrel::widgets
