/*
 * Turns the strip's height and form into gaps, insets and band heights, then derives the jog size
 * and the pitch row from that result. Fixed height thresholds pick the cramped values, and above
 * 360 a growth factor stretches many of the lengths. deckStripMetrics runs first, as the other two
 * functions read its flags and growth.
 */
#include "widgets/deck/deck_metrics.h"

#include <algorithm>
#include <cmath>

namespace kavrel::widgets {

DeckStripMetrics deckStripMetrics(std::optional<double> height, bool fourDeck, bool heavyPadMode) {
  DeckStripMetrics m;
  const double H = height && std::isfinite(*height) ? *height : 320.0;
  m.height = H;
  m.fourDeck = fourDeck;
  m.tight = H < 292;
  m.compact = H < 324;
  // Growth climbs from 0 at height 360 to 1 at 580 and stays 0 in four-deck mode; height 470 gives
  // 0.5, so padHeight becomes 21 + 11.5 = 32.5.
  const double g = fourDeck ? 0.0 : std::clamp((H - 360) / 220, 0.0, 1.0);
  m.growth = g;
  m.stemBay = !fourDeck && H >= 460;
  m.heavy = !fourDeck && heavyPadMode;
  m.heavyShort = m.heavy && H < 400;
  const bool heavyCompact = m.heavy && m.compact;

  m.headerGap = (m.tight || heavyCompact) ? 1 : (m.compact || m.heavyShort) ? 1.5 : 4 * g + 3;
  m.bandGap = (m.tight || heavyCompact) ? 1.5 : m.compact ? 2.5 : m.heavyShort ? 2 : 5 * g + 4;
  m.overviewHeight = (fourDeck || m.compact || m.heavyShort) ? 14 : 17 * g + 17;
  m.overviewGap = m.compact ? 1.5 : 2;
  if (fourDeck) m.transportKeyHeight = 25;
  else if (m.tight) m.transportKeyHeight = 23;
  else if (!m.compact) m.transportKeyHeight = m.heavyShort ? 26.5 : 13 * g + 31;
  else m.transportKeyHeight = m.heavy ? 24.5 : 26.5;
  m.transportRowGap = (m.tight || heavyCompact) ? 1.5 : m.compact ? 2.5 : m.heavyShort ? 2 : 4 * g + 4;
  if (fourDeck) m.padHeight = 18;
  else if (m.tight) m.padHeight = 16;
  else if (!m.compact) m.padHeight = (m.heavyShort ? 17.5 : 21) + 23 * g;
  else m.padHeight = m.heavy ? 15.5 : 18;
  m.headerInsetV = (m.compact || m.heavyShort) ? 2 : 3.5 * g + 3.5;
  m.headerInsetH = fourDeck ? 5 : 7;
  m.titleSize = fourDeck ? 10.5 : 2.5 * g + 12;
  m.stemKeyInsetV = (m.compact || m.heavyShort) ? 2 : 2.5 * g + 3.5;
  return m;
}

// At height 470 and width 400, neither heavy nor four-deck, the height offers 242, the cap cuts
// that to 134 and the width share to 120. A width below 210 gives 68 whatever the height.
double deckJogSize(const DeckStripMetrics& m, double width) {
  const double g = m.growth;
  const double cap = g > 0 ? 96 + 76 * g : 96;
  const double reserve = m.fourDeck ? 218 : m.heavy ? 250 : 228;
  const double candidate = std::min(std::max(m.height - reserve, m.tight ? 56.0 : 64.0), cap);
  const double share = g > 0 ? 0.3 : 0.26;
  if (width < 210) return 68;
  return m.fourDeck ? std::min(candidate, 82.0) : std::min(candidate, width * share);
}

double deckPitchRowHeight(const DeckStripMetrics& m) {
  if (m.tight) return 14;
  if (m.compact || m.heavyShort) return 16;
  return 8 * m.growth + 20;
}

}  // namespace kavrel::widgets
