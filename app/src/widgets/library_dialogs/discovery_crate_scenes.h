#pragma once
// The music discovery layer and the crate studio as screenshot scenes over the library pane's
// fixed library: "discovery" (with a watched folder among the sources) and "crateStudio" at a
// tab (0 the ideas, 1 the crates).

#include <QWidget>

#include "design/kavrel_design.h"

namespace kavrel::widgets::library {

QWidget* buildDiscoveryScene(const design::KavrelPalette& palette, double scale);
QWidget* buildCrateStudioScene(const design::KavrelPalette& palette, double scale, int tab);

}  // namespace kavrel::widgets::library
