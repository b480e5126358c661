/*
 * Picks each colour role from a dark and daylight pair by one flag and takes the deck colours from
 * the theme, so a palette is a plain value to be fetched again when the theme changes.
 */
#include "widgets/now_next/now_next_palette.h"

#include <algorithm>

#include "theme/kavrel_theme.h"

namespace kavrel::widgets {

NowNextPalette NowNextPalette::of(bool daylight) {
  NowNextPalette p;
  p.daylight = daylight;
  const auto pick = [daylight](QRgb dark, QRgb day) { return QColor::fromRgb(daylight ? day : dark); };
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
  p.gradientTop = pick(0xFF141923, 0xFFFFFFFF);
  p.gradientBottom = pick(0xFF0D1017, 0xFFFAF9F6);
  return p;
}

QColor consoleAlpha(QColor colour, double opacity) {
  // Replaces whatever alpha the colour had instead of multiplying it; an opacity of 1.4 counts as
  // 1.
  colour.setAlphaF(static_cast<float>(std::clamp(opacity, 0.0, 1.0)));
  return colour;
}

}  // namespace kavrel::widgets
