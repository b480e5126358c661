#pragma once
// The co-pilot pane and the Camelot wheel as screenshot scenes over a controller on the
// simulated engine with a 40-track library and decks A and B loaded and playing.

#include <QString>
#include <QWidget>

#include "design/kavrel_design.h"

namespace kavrel::widgets {

// `mode` is "manual", "coPilot" or "fullAi".
QWidget* buildCoPilotScene(const design::KavrelPalette& palette, double scale, const QString& mode);
// The wheel with 08A selected in the harmonic mode and two deck dots.
QWidget* buildCamelotScene(const design::KavrelPalette& palette, double scale);

}  // namespace kavrel::widgets
