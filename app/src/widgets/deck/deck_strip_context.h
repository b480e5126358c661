#pragma once
// What one rebuild of a deck strip reads, once, for all of its bands.

#include <QByteArray>
#include <QColor>

#include "controller/kavrel_controller.h"
#include "widgets/deck/deck_colours.h"
#include "widgets/deck/deck_metrics.h"
#include "widgets/deck/deck_services.h"

namespace kavrel::widgets {

// Bits of the AI highlight mask: FX slots 1..3 and the stems.
inline constexpr int kAiFx0 = 1, kAiFx1 = 2, kAiFx2 = 4, kAiStems = 8;

struct DeckStripContext {
  app::KavrelController* controller = nullptr;
  KavrelDeckId deck = KavrelDeckId::a;
  QString letter;
  const app::KavrelDeckState* state = nullptr;
  bool daylight = false;
  bool fourDeck = false;
  int aiMask = 0;
  bool nearEnd = false;
  int rating = 0;
  QByteArray artwork;
  QColor camelot, badgeFill, badgeBorder;
  DeckColours colours;
  DeckServicesPort* services = nullptr;
  DeckStripMetrics metrics;

  bool aiBit(int bit) const { return (aiMask & bit) != 0; }
  static DeckStripContext read(app::KavrelController& controller, KavrelDeckId deck, bool fourDeck, int aiMask,
                               std::optional<double> height);
};

// The AI highlight mask of `deck` as the director holds its controls now.
int deckAiHighlightMask(app::KavrelController& controller, KavrelDeckId deck);

// The near-end rule: the engine's warning, or a loaded deck with 0 < remaining ≤ 15 s.
bool deckNearEnd(const app::KavrelDeckState& state);

}  // namespace kavrel::widgets
