#pragma once
// The engine status chip in each of the eight engine states, as a button and as a plain chip;
// used by the screenshot tool and its tests.

#include <QWidget>

#include "design/kavrel_design.h"

namespace kavrel::design {

// Builds the "chip" scene into a new top-level widget with its own design scope. Chips carry the
// object names "chip.<kind>" (button form) and "chip.<kind>.plain".
QWidget* buildChipScene(const KavrelPalette& palette, double scale);

}  // namespace kavrel::design
