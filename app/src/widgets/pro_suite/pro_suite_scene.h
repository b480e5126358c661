#pragma once
// The pro DJ suite as a screenshot scene: a window over a controller of its own (its own
// services, the simulated engine, deck A loaded) with the suite open at a tab. The performance
// services keep their files in a temporary home folder of the scene, so it shows the first-start
// values.

#include <QWidget>

#include "design/kavrel_design.h"

namespace kavrel::widgets {

// The tab the scene opens (0..7).
int& proSuiteSceneTab();
QWidget* buildProSuiteScene(const design::KavrelPalette& palette, double scale);

}  // namespace kavrel::widgets
