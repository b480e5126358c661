#pragma once
// The deck tool overlays as screenshot scenes over a central controller on the simulated engine
// with deck A loaded: "grid" (the grid editor on deck A) and "scratch" (the scratch pads with a
// captured loop on deck A; `decks` 2 or 4).

#include <QWidget>

#include "design/kavrel_design.h"

namespace kavrel::widgets {

QWidget* buildGridScene(const design::KavrelPalette& palette, double scale);
QWidget* buildScratchScene(const design::KavrelPalette& palette, double scale, int decks);

}  // namespace kavrel::widgets
