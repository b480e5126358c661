/*
 * Stateless helpers turn pad modes, tempo ranges and quantize divisions into the text and steps
 * the deck widgets use, and one lookup picks the services port for a controller. The helpers work
 * from two constant tables whose order carries meaning.
 */
#include "widgets/deck/deck_services.h"

#include <algorithm>
#include <cmath>

#include "controller/kavrel_controller.h"
#include "widgets/deck/performance_deck_services.h"

namespace kavrel::widgets {

namespace {

struct PadModeInfo {
  const char* name;
  const char* label;
};
// Rows are indexed by the enum's numeric value, so they must follow its declaration order. A
// surplus row fails to compile, but a missing one only leaves null names at the end.
constexpr std::array<PadModeInfo, kPadModeCount> kPadModes{{
    {"hotCue", "Hot Cue"},         {"wordPads", "Word Pads"},     {"melodyPads", "Melody Pads"},
    {"loopRoll", "Loop Roll"},     {"beatJump", "Beat Jump"},     {"sampler", "Sampler"},
    {"keyboard", "Keyboard"},      {"padFx", "Pad FX"},           {"padFx2", "Pad FX 2"},
    {"beatLoop", "Beat Loop"},     {"keyShift", "Key Shift"},     {"stemMute", "Stem Mute"},
    {"slicer", "Slicer"},          {"slicerLoop", "Slicer Loop"}, {"pitchPlay", "Pitch Play"},
    {"stemsFx", "Stems FX"},       {"savedLoop", "Saved Loop"},   {"sequenceCall", "Seq Call"},
    {"scratchBank", "Scratch"},    {"sampleScratch", "Sample Scr"}, {"activeCensor", "Act Censor"},
    {"flip", "Flip"},              {"memoryCue", "Mem Cue"},      {"userPad", "User Pad"},
}};

constexpr std::array<double, 5> kTempoRanges{0.06, 0.08, 0.1, 0.16, 0.5};

}  // namespace

QString padModeLabel(ExtendedPadMode mode) { return QString::fromUtf8(kPadModes[static_cast<std::size_t>(mode)].label); }
QString padModeName(ExtendedPadMode mode) { return QString::fromUtf8(kPadModes[static_cast<std::size_t>(mode)].name); }

bool isHeavyPadMode(ExtendedPadMode mode) {
  return mode == ExtendedPadMode::wordPads || mode == ExtendedPadMode::melodyPads || mode == ExtendedPadMode::keyboard ||
         mode == ExtendedPadMode::sampler;
}

QString tempoRangeLabel(double range) {
  // Rounding absorbs floating-point error before the comparison: 0.16 gives 16 and "±16%", 0.5
  // gives 50 and "WIDE".
  const long n = std::lround(range * 100);
  return n < 50 ? QStringLiteral("±%1%").arg(n) : QStringLiteral("WIDE");
}

double nextTempoRange(double range) {
  // The table's closest values lie 0.02 apart, so the tolerance can match one entry at most. The
  // modulo wraps the end: 0.5 is index 4, and (4 + 1) % 5 leads back to 0.06.
  for (std::size_t i = 0; i < kTempoRanges.size(); ++i)
    if (std::abs(kTempoRanges[i] - range) <= 0.005) return kTempoRanges[(i + 1) % kTempoRanges.size()];
  return 0.08;
}

QString formatQuantizeLabel(double beats) {
  // Written as a negation so that NaN, like zero and negative values, gives "OFF".
  if (!(beats > 0)) return QStringLiteral("OFF");
  if (std::abs(beats - 0.0625) < 1e-4) return QStringLiteral("1/16");
  if (std::abs(beats - 0.125) < 1e-4) return QStringLiteral("1/8");
  if (std::abs(beats - 0.25) < 1e-4) return QStringLiteral("1/4");
  if (std::abs(beats - 0.5) < 1e-4) return QStringLiteral("1/2");
  return QStringLiteral("%1B").arg(std::lround(beats));
}

DeckServicesPort& deckServicesOf(app::KavrelController& controller) {
  // A port supplied by the neighbours takes precedence over the built-in services. Callers get a
  // reference and do not own it.
  if (const auto& port = controller.neighbours().deckServices) return *port;
  return PerformanceDeckServices::of(controller);
}

}  // namespace kavrel::widgets
