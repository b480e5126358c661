/*
 * Turns palette tokens into ready QColor values for one deck and supplies the fonts drawn with
 * them. Both font functions end in one helper that fixes pixel size and weight.
 */
#include "widgets/deck/deck_colours.h"

#include <algorithm>

#include "design/kavrel_design.h"
#include "theme/kavrel_theme.h"

namespace kavrel::widgets {

DeckColours DeckColours::of(int deckIndex, bool daylight) {
  const design::KavrelPalette& p = daylight ? design::KavrelPalette::daylight() : design::KavrelPalette::obsidian();
  DeckColours c;
  c.daylight = daylight;
  c.plate = design::tokenColor(p.plate);
  c.outline = design::tokenColor(p.outline);
  c.ink = design::tokenColor(p.ink);
  c.inkDim = design::tokenColor(p.inkDim);
  c.accent = design::tokenColor(p.accent);
  c.onAccent = design::tokenColor(p.onAccent);
  c.danger = design::tokenColor(p.danger);
  // Only this colour depends on the deck index; the rest follow the daylight flag.
  c.deck = theme::KavrelTheme::deckColor(deckIndex, daylight);
  c.green = design::tokenColor(p.deckC);
  for (std::size_t i = 0; i < 6; ++i) c.stems[i] = design::tokenColor(p.waveform.stemColors[i]);
  return c;
}

QColor withOpacity(QColor colour, double opacity) {
  // Clamped because QColor accepts alpha only from 0 to 1; 1.4 becomes opaque.
  colour.setAlphaF(static_cast<float>(std::clamp(opacity, 0.0, 1.0)));
  return colour;
}

namespace {
QFont sizedFont(QFont font, double size, int weight) {
  // Rounds to the nearest pixel, so 12.5 gives 13, and stays at least 1 because Qt rejects a pixel
  // size of zero.
  font.setPixelSize(std::max(1, static_cast<int>(size + 0.5)));
  font.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 100, 900)));
  return font;
}
}  // namespace

QFont deckMonoFont(double size, int weight) {
  // Only the font is taken from the style, so the white passed in has no effect on the caller's
  // text colour.
  return sizedFont(theme::KavrelTheme::monoReadout(Qt::white, size, weight).font(), size, weight);
}

QFont deckSansFont(double size, int weight) {
  QFont f(QStringLiteral("IBM Plex Sans"));
  f.setFamilies({QStringLiteral("IBM Plex Sans"), QStringLiteral("sans-serif")});
  return sizedFont(f, size, weight);
}

}  // namespace kavrel::widgets
