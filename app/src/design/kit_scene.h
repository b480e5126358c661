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

}  // namespace kavrel::design
