#pragma once
// The AI actions lane as a screenshot scene: a central controller with its own director on the
// simulated engine, deck A loaded and playing a third into the track, the intensity bar above and
// deck A's lane in the lower half of the scene; `popover` pins the second marker's details.

#include <QWidget>

#include "design/kavrel_design.h"

namespace kavrel::widgets {

QWidget* buildLaneScene(const design::KavrelPalette& palette, double scale, bool popover);

}  // namespace kavrel::widgets
