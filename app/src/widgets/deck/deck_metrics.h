#pragma once
// The deck strip's height-driven metrics and the transport block's jog size: pure functions of
// the available height, the width and the deck's form, shared by every band of the strip.

#include <optional>

namespace kavrel::widgets {

struct DeckStripMetrics {
  double height = 320;  // H
  bool fourDeck = false;
  bool tight = false;
  bool compact = false;
  double growth = 0;  // g
  bool stemBay = false;
  bool heavy = false;
  bool heavyShort = false;
  double headerGap = 0;
  double bandGap = 0;
  double overviewHeight = 0;
  double overviewGap = 0;
  double transportKeyHeight = 0;
  double transportRowGap = 0;
  double padHeight = 0;
  double headerInsetV = 0;
  double headerInsetH = 0;
  double titleSize = 0;
  double stemKeyInsetV = 0;
  bool operator==(const DeckStripMetrics&) const = default;
};

// `height` none (unbounded) or not a number counts as 320. `heavyPadMode`: the deck's pad mode
// needs a mode bar (it counts only outside four-deck mode).
DeckStripMetrics deckStripMetrics(std::optional<double> height, bool fourDeck, bool heavyPadMode);

// The jog diameter for the block's available width.
double deckJogSize(const DeckStripMetrics& m, double width);
// The pitch row's height.
double deckPitchRowHeight(const DeckStripMetrics& m);

}  // namespace kavrel::widgets
