/*
 * Gathers, in one pass, what a deck strip needs to draw itself, and works out the AI mask and the
 * near-end state. The result keeps pointers to the controller, the deck state and the services, so
 * it must not outlive them.
 */
#include "widgets/deck/deck_strip_context.h"

#include <algorithm>

#include "theme/camelot_wheel.h"

namespace kavrel::widgets {

int deckAiHighlightMask(app::KavrelController& controller, KavrelDeckId deck) {
  app::DirectorPort* director = controller.aiActionDirector();
  // No director means that no control is held. Held controls add up: fx1 with stems gives 2 + 8 =
  // 10.
  if (!director) return 0;
  int mask = 0;
  if (director->isControlAiActive(deck, app::AiControlTarget::fx0)) mask |= kAiFx0;
  if (director->isControlAiActive(deck, app::AiControlTarget::fx1)) mask |= kAiFx1;
  if (director->isControlAiActive(deck, app::AiControlTarget::fx2)) mask |= kAiFx2;
  if (director->isControlAiActive(deck, app::AiControlTarget::stems)) mask |= kAiStems;
  return mask;
}

bool deckNearEnd(const app::KavrelDeckState& d) {
  // The warning wins even when no deck is loaded.
  if (d.remainingWarning) return true;
  if (!d.isLoaded) return false;
  const double remaining = std::max(0.0, d.durationS - d.positionS);
  // At 190 s of 200 the remaining 10 s count as near the end; at 200 s nothing remains and the
  // result is false.
  return remaining > 0 && remaining <= 15;
}

DeckStripContext DeckStripContext::read(app::KavrelController& controller, KavrelDeckId deck, bool fourDeck, int aiMask,
                                        std::optional<double> height) {
  DeckStripContext c;
  c.controller = &controller;
  c.deck = deck;
  c.letter = app::deckLetter(deck);
  c.state = &controller.shownDeck(deck);
  c.daylight = controller.state().daylightTheme;
  c.fourDeck = fourDeck;
  c.aiMask = aiMask;
  c.nearEnd = deckNearEnd(*c.state);
  // Set before the artwork and the pad mode below, which are read through it.
  c.services = &deckServicesOf(controller);
  const app::KavrelDeckState& d = *c.state;
  if (d.isLoaded && d.track) {
    // The library's rating takes precedence; the deck's own is the fallback without a library.
    c.rating = controller.neighbours().library ? controller.neighbours().library->ratingFor(*d.track) : d.starRating;
    c.artwork = c.services->artworkBytesForTrack(*d.track);
  } else {
    // The deck's own rating, which the stars set on an empty deck.
    c.rating = d.starRating > 0 ? d.starRating : 4;
  }
  c.camelot = theme::CamelotWheel::colorFor(d.keyText, c.daylight);
  c.badgeFill = theme::CamelotWheel::badgeBgFor(d.keyText, c.daylight);
  c.badgeBorder = theme::CamelotWheel::badgeBorderFor(d.keyText, c.daylight);
  c.colours = DeckColours::of(app::deckIndex(deck), c.daylight);
  c.metrics = deckStripMetrics(height, fourDeck, isHeavyPadMode(c.services->padMode(deck)));
  return c;
}

}  // namespace kavrel::widgets
