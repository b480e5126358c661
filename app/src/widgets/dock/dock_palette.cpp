/*
 * Fills the dock's colour roles for one theme by picking from fixed dark and daylight pairs, and
 * takes the four deck colours from the theme by deck index.
 */
#include "widgets/dock/dock_palette.h"

#include "theme/kavrel_theme.h"

namespace kavrel::widgets {

DockPalette DockPalette::of(bool daylight) {
  // The dark value comes first in each pair. The values are alpha, red, green, blue, and fromRgba
  // keeps the alpha byte, so each needs its leading FF to be opaque.
  auto pick = [daylight](QRgb dark, QRgb light) { return QColor::fromRgba(daylight ? light : dark); };
  DockPalette p;
  p.daylight = daylight;
  p.bay = pick(0xFF070A0F, 0xFFE4E8F0);
  p.well = pick(0xFF22262C, 0xFFDEDDDA);
  p.edge = pick(0xFF2E333B, 0xFFD9D8D5);
  p.ink = pick(0xFFF2F1EC, 0xFF141619);
  p.muted = pick(0xFF9DA3AE, 0xFF565C66);
  p.amber = pick(0xFFE8A33D, 0xFFA26A02);
  p.onAmber = pick(0xFF0E1012, 0xFFFFFFFF);
  p.deckA = theme::KavrelTheme::deckColor(0, daylight);
  p.deckB = theme::KavrelTheme::deckColor(1, daylight);
  p.deckC = theme::KavrelTheme::deckColor(2, daylight);
  p.deckD = theme::KavrelTheme::deckColor(3, daylight);
  p.panelTop = pick(0xFF131822, 0xFFFFFFFF);
  p.panelBottom = pick(0xFF0C0F16, 0xFFFAF9F6);
  return p;
}

}  // namespace kavrel::widgets
