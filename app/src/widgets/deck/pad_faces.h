#pragma once
// What each performance pad shows and does in each pad mode: its face (label, sub label, colour,
// lit, active), and the service or controller calls of its press and its release.

#include <QColor>
#include <QString>

#include <array>
#include <optional>
#include <vector>

#include "widgets/deck/deck_colours.h"
#include "widgets/deck/deck_services.h"

namespace kavrel::app {
class KavrelController;
}

namespace kavrel::widgets {

struct PadFace {
  QString label;
  std::optional<QString> sub;
  QColor colour;
  bool lit = false;
  bool active = false;
};

// What one rebuild of the pads reads, once.
struct PadContext {
  KavrelDeckId deck = KavrelDeckId::a;
  bool fourDeck = false;
  DeckColours colours;
  ExtendedPadMode mode = ExtendedPadMode::hotCue;
  const app::KavrelDeckState* state = nullptr;
  DeckServicesPort* services = nullptr;
  std::array<std::optional<WordSlice>, 8> words{};
  std::vector<MelodyNote> melody;

  static PadContext read(app::KavrelController& controller, KavrelDeckId deck, bool fourDeck, bool daylight);
  const KavrelTrack* track() const { return state && state->isLoaded && state->track ? &*state->track : nullptr; }
};

// The fixed pad tables.
inline constexpr std::array<double, 8> kRollBeats{0.125, 0.25, 0.5, 1, 2, 4, 8, 16};
inline constexpr std::array<double, 8> kJumpBeats{-16, -8, -4, -2, -1, 1, 2, 8};
inline constexpr std::array<double, 8> kLoopBeats{0.25, 0.5, 1, 2, 4, 8, 16, 32};
inline constexpr std::array<int, 8> kKeyShiftSemitones{4, 5, 6, 7, 0, 1, 2, 3};
inline constexpr std::array<int, 8> kFx2Ids{26, 12, 24, 16, 28, 30, 33, 35};
inline constexpr std::array<double, 4> kFallbackLoopBeats{1, 2, 4, 8};

// A colour from "RRGGBB" or "AARRGGBB", with or without one leading "#" and white space around;
// none for anything else.
std::optional<QColor> parseHexColor(const QString& text);
// Whether pad row `row` (0 or 1) shows hot cues in the hot-cue mode.
bool hotCueRowShowsCues(const PadContext& ctx, int row);
// The sampler slot of pad `n`: n + 8 on decks B and D.
int samplerSlotFor(KavrelDeckId deck, int n);

PadFace padFace(const PadContext& ctx, int n);
void pressPad(app::KavrelController& controller, const PadContext& ctx, int n);
void releasePad(app::KavrelController& controller, const PadContext& ctx, int n);

}  // namespace kavrel::widgets
