#pragma once
// The colour roles of the booth console views as the dock and its bodies use them, each with its
// dark and daylight value, chosen by the controller's daylight flag.

#include <QColor>

namespace kavrel::widgets {

struct DockPalette {
  bool daylight = false;
  QColor bay, well, edge, ink, muted, amber, onAmber;
  QColor deckA, deckB, deckC, deckD;
  // The dock panel's gradient, top to bottom.
  QColor panelTop, panelBottom;

  static DockPalette of(bool daylight);
};

// Record and stop red, and the amber that stays the same in both themes (the AI SET key).
inline QColor dockRed() { return QColor::fromRgb(0xE5, 0x48, 0x4D); }
inline QColor dockFixedAmber() { return QColor::fromRgb(0xE8, 0xA3, 0x3D); }

}  // namespace kavrel::widgets
