#pragma once
// The performance dock as a screenshot scene: a central controller on the simulated engine back
// end with the dock (not embedded) filling the scene on the given tab.

#include <QString>
#include <QWidget>

#include "design/kavrel_design.h"

namespace kavrel::widgets {

// `tab` is a dock tab name ("autoDj", "next", "timeline", "sampler", "mic"). With `mixing` the
// auto-DJ tab's planned set is under way, its mix into the second slot part done
// (widgets/now_next/scene_mix.h). With `harmonized` the timeline tab's planned tracks have been
// put in order by the engine's harmonizer. The scene owns its controller and disposes it with
// itself.
QWidget* buildDockScene(const design::KavrelPalette& palette, double scale, const QString& tab, bool mixing = false,
                        bool harmonized = false);

// The tab names the scene takes.
bool isDockSceneTab(const QString& tab);

}  // namespace kavrel::widgets
