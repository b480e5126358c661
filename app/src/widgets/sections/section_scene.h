#pragma once
// A studio section page as a screenshot scene: a central controller on the simulated engine back
// end with deck A loaded (timed lyrics, a few stems muted), a running pattern and some stored
// step values, and the page of the named section filling the scene.

#include <QString>
#include <QWidget>

#include "design/kavrel_design.h"

namespace kavrel::widgets {

// The section names the scene takes: "studio", "remixLab", "vocalBooth", "settings".
bool isSectionSceneName(const QString& name);
// The scene owns its controller and disposes it with itself.
QWidget* buildSectionScene(const design::KavrelPalette& palette, double scale, const QString& name);

}  // namespace kavrel::widgets
