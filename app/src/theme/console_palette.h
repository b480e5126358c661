#pragma once
// The colour roles of the booth console views (top bar, now/next strip, performance dock and its
// bodies), each with its dark and its daylight value, and the panel gradients of those views.
// The record red and the fixed amber stay the same in both themes.

#include <QColor>

#include "theme/kavrel_theme.h"

namespace kavrel::theme {

// Record and stop keys; does not follow the theme.
inline constexpr QRgb kConsoleRecordRed = 0xFFE5484D;
// Pause, drop swap, smart fader and the dock's AI SET key; does not follow the theme.
inline constexpr QRgb kConsoleFixedAmber = 0xFFE8A33D;

struct ConsolePalette {
  bool daylight = false;
  QColor bay, well, edge, ink, muted, amber, onAmber;
  QColor deckA, deckB, deckC, deckD;

  static ConsolePalette of(bool daylight) {
    auto pick = [daylight](QRgb dark, QRgb day) { return QColor::fromRgba(daylight ? day : dark); };
    ConsolePalette p;
    p.daylight = daylight;
    p.bay = pick(0xFF070A0F, 0xFFE4E8F0);
    p.well = pick(0xFF22262C, 0xFFDEDDDA);
    p.edge = pick(0xFF2E333B, 0xFFD9D8D5);
    p.ink = pick(0xFFF2F1EC, 0xFF141619);
    p.muted = pick(0xFF9DA3AE, 0xFF565C66);
    p.amber = pick(0xFFE8A33D, 0xFFA26A02);
    p.onAmber = pick(0xFF0E1012, 0xFFFFFFFF);
    p.deckA = KavrelTheme::deckColor(0, daylight);
    p.deckB = KavrelTheme::deckColor(1, daylight);
    p.deckC = KavrelTheme::deckColor(2, daylight);
    p.deckD = KavrelTheme::deckColor(3, daylight);
    return p;
  }
};

// A vertical panel gradient, top colour first.
struct ConsoleGradient {
  QColor top, bottom;
};

inline ConsoleGradient topBarGradient(bool daylight) {
  return daylight ? ConsoleGradient{QColor(0xF6, 0xF8, 0xFC), QColor(0xFA, 0xF9, 0xF6)}
                  : ConsoleGradient{QColor(0x14, 0x19, 0x23), QColor(0x0B, 0x0E, 0x14)};
}
inline ConsoleGradient nowNextGradient(bool daylight) {
  return daylight ? ConsoleGradient{QColor(0xFF, 0xFF, 0xFF), QColor(0xFA, 0xF9, 0xF6)}
                  : ConsoleGradient{QColor(0x14, 0x19, 0x23), QColor(0x0D, 0x10, 0x17)};
}
inline ConsoleGradient dockGradient(bool daylight) {
  return daylight ? ConsoleGradient{QColor(0xFF, 0xFF, 0xFF), QColor(0xFA, 0xF9, 0xF6)}
                  : ConsoleGradient{QColor(0x13, 0x18, 0x22), QColor(0x0C, 0x0F, 0x16)};
}

// `colour` with its alpha replaced by `opacity` (0..1).
inline QColor consoleAlpha(QColor colour, double opacity) {
  colour.setAlphaF(static_cast<float>(opacity < 0 ? 0 : opacity > 1 ? 1 : opacity));
  return colour;
}

}  // namespace kavrel::theme
