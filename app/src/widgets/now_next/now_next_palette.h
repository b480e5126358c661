#pragma once
// The booth console's colour roles for the now/next strip, dark value or daylight value by the
// controller's daylight flag, with the deck colours and the fixed red and amber.

#include <QColor>

namespace kavrel::widgets {

struct NowNextPalette {
  bool daylight = false;
  QColor bay, well, edge, ink, muted, amber, onAmber;
  QColor deckA, deckB, deckC;
  // The strip's gradient, top to bottom.
  QColor gradientTop, gradientBottom;

  static NowNextPalette of(bool daylight);
};

// Neither follows the theme: record and stop, and pause, drop swap and the smart fader.
inline const QColor kConsoleRed = QColor(0xE5, 0x48, 0x4D);
inline const QColor kConsoleFixedAmber = QColor(0xE8, 0xA3, 0x3D);

// `colour` at `opacity` (0..1) of full alpha.
QColor consoleAlpha(QColor colour, double opacity);

}  // namespace kavrel::widgets
