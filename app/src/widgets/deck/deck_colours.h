#pragma once
// The deck strip's colours, each taken with its daylight or dark value, and its text styles.

#include <QColor>
#include <QFont>

#include <array>

namespace kavrel::widgets {

struct DeckColours {
  bool daylight = false;
  QColor plate, outline, ink, inkDim, accent, onAccent, danger, deck, green;
  std::array<QColor, 6> stems;

  static DeckColours of(int deckIndex, bool daylight);
  // Stem colour `k`, or the first one when `k` is outside the list.
  QColor stem(int k) const { return k >= 0 && k < 6 ? stems[static_cast<std::size_t>(k)] : stems[0]; }
  bool operator==(const DeckColours&) const = default;
};

// `colour` with its alpha replaced by `opacity`.
QColor withOpacity(QColor colour, double opacity);

// The mono readout font (tabular figures) and the IBM Plex Sans font, sized in logical pixels.
QFont deckMonoFont(double size, int weight);
QFont deckSansFont(double size, int weight);

}  // namespace kavrel::widgets
