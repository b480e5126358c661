#pragma once
// The set steering overlays as screenshot scenes over a central controller on the simulated
// engine with the application's planned set over the engine's set planner, a generated
// 60-track library, deck A on air and a planned set: "architect" (the set architect on a tab),
// "director" (the director log after a plan and two director switches) and "sly" (the sly booth).

#include <QString>
#include <QWidget>

#include <vector>

#include "design/kavrel_design.h"
#include "library/kavrel_track.h"

namespace kavrel::widgets {

// Full songs "t0", "t1", … of 118..135 BPM in House and Tech House round the Camelot wheel, four
// to six minutes long, with rising energies.
std::vector<app::KavrelTrack> steeringSceneLibrary(int count);
// "night", "journey", "music", "performance" or "review": its index, else -1.
int architectSceneTab(const QString& name);
QWidget* buildArchitectScene(const design::KavrelPalette& palette, double scale, int tab);
QWidget* buildDirectorScene(const design::KavrelPalette& palette, double scale);
QWidget* buildSlyScene(const design::KavrelPalette& palette, double scale);

}  // namespace kavrel::widgets
