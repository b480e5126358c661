#pragma once
// A showcase of the design kit's keys in both themes, used by the screenshot tool and its tests.

#include <QString>
#include <QWidget>

#include "design/kavrel_design.h"

namespace kavrel::design {

// Builds the "kit1" scene into a new top-level widget with its own design scope. Controls carry
// object names starting with "kit1." (their view keys stay on their parts).
QWidget* buildKit1Scene(const KavrelPalette& palette, double scale);

// After the scene is shown: gives the "kit1.focus" button keyboard focus.
void focusKit1Scene(QWidget* scene);

// Builds the "kit2" scene: faders, the crossfader, knobs at their ends and centre, and level
// meters at -60, -6, 0 and +6 dBFS. Controls carry object names starting with "kit2.".
QWidget* buildKit2Scene(const KavrelPalette& palette, double scale);

}  // namespace kavrel::design
