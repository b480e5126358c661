#pragma once
// The workspace as a screenshot scene: a central controller on the simulated engine back end with
// decks A and B loaded (A playing, from a hand-made telemetry frame) and the workspace filling the
// scene at the size asked for.

#include <QWidget>

#include "design/kavrel_design.h"

namespace kavrel::app {
class KavrelController;
}

namespace kavrel::widgets {

// Loads the scene's decks A and B into `controller` (A playing, from a hand-made telemetry frame),
// for scenes that show the booth behind something else.
void loadWorkspaceSceneDecks(app::KavrelController& controller);
// The scene owns its controller and disposes it with itself.
QWidget* buildWorkspaceScene(const design::KavrelPalette& palette, double scale);
// One performance layout alone over the same controller and decks: `mode` is proBooth, stems,
// stage, touch or touchCompact; `decks` 2 or 4.
QWidget* buildLayoutScene(const design::KavrelPalette& palette, double scale, const QString& mode, int decks);
bool isLayoutSceneMode(const QString& mode);

}  // namespace kavrel::widgets
