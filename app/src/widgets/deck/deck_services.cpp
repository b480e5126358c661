#include "widgets/deck/deck_services.h"

#include <algorithm>
#include <cmath>

#include "controller/kavrel_controller.h"
#include "widgets/deck/performance_deck_services.h"

namespace kavrel::widgets {

namespace {

QString deckArg(KavrelDeckId deck) { return app::deckLetter(deck); }
QString flagArg(bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); }
QString numArg(double v) { return QString::number(v, 'g', 6); }

struct PadModeInfo {
  const char* name;
  const char* label;
};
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

QString melodyFollowModeLabel(MelodyFollowMode mode) {
  switch (mode) {
    case MelodyFollowMode::scaleLock: return QStringLiteral("Scale Lock");
    case MelodyFollowMode::pentatonicLock: return QStringLiteral("Pentatonic Lock");
    case MelodyFollowMode::riffFollow: return QStringLiteral("Riff Follow");
  }
  return {};
}

QString tempoRangeLabel(double range) {
  const long n = std::lround(range * 100);
  return n < 50 ? QStringLiteral("±%1%").arg(n) : QStringLiteral("WIDE");
}

double nextTempoRange(double range) {
  for (std::size_t i = 0; i < kTempoRanges.size(); ++i)
    if (std::abs(kTempoRanges[i] - range) <= 0.005) return kTempoRanges[(i + 1) % kTempoRanges.size()];
  return 0.08;
}

QString formatQuantizeLabel(double beats) {
  if (!(beats > 0)) return QStringLiteral("OFF");
  if (std::abs(beats - 0.0625) < 1e-4) return QStringLiteral("1/16");
  if (std::abs(beats - 0.125) < 1e-4) return QStringLiteral("1/8");
  if (std::abs(beats - 0.25) < 1e-4) return QStringLiteral("1/4");
  if (std::abs(beats - 0.5) < 1e-4) return QStringLiteral("1/2");
  return QStringLiteral("%1B").arg(std::lround(beats));
}

// ---- InMemoryDeckServices ----

QStringList InMemoryDeckServices::callsOf(const QString& prefix) const {
  QStringList out;
  for (const QString& line : calls)
    if (line.startsWith(prefix)) out.append(line);
  return out;
}

int InMemoryDeckServices::wordSliceCount(KavrelDeckId deck) {
  const auto& w = words[idx(deck)];
  return static_cast<int>(std::count_if(w.begin(), w.end(), [](const auto& s) { return s.has_value(); }));
}

void InMemoryDeckServices::triggerWordPad(KavrelDeckId deck, int pad, bool pressed) {
  record(QStringLiteral("pads.triggerWordPad(%1,%2,%3)").arg(deckArg(deck)).arg(pad).arg(flagArg(pressed)));
}

void InMemoryDeckServices::transcribeDeckVocal(KavrelDeckId deck, bool forceRefresh) {
  record(QStringLiteral("pads.transcribeDeckVocal(%1,%2)").arg(deckArg(deck), flagArg(forceRefresh)));
}

void InMemoryDeckServices::toggleWordAutoStop(KavrelDeckId deck) {
  record(QStringLiteral("pads.toggleWordAutoStop(%1)").arg(deckArg(deck)));
  autoStop[idx(deck)] = !autoStop[idx(deck)];
  emit changed();
}

void InMemoryDeckServices::setWordBankPage(KavrelDeckId deck, int page) {
  record(QStringLiteral("pads.setWordBankPage(%1,%2)").arg(deckArg(deck)).arg(page));
  wordPage[idx(deck)] = std::clamp(page, 0, std::max(0, wordPages[idx(deck)] - 1));
  emit changed();
}

void InMemoryDeckServices::alignLyricsToDeck(KavrelDeckId deck, const QString& text) {
  record(QStringLiteral("pads.alignLyricsToDeck(%1,%2)").arg(deckArg(deck), text));
}

void InMemoryDeckServices::triggerMelodyPad(KavrelDeckId deck, int pad, bool pressed) {
  record(QStringLiteral("pads.triggerMelodyPad(%1,%2,%3)").arg(deckArg(deck)).arg(pad).arg(flagArg(pressed)));
}

void InMemoryDeckServices::setFollowOtherDeck(KavrelDeckId deck, bool on) {
  record(QStringLiteral("pads.setFollowOtherDeck(%1,%2)").arg(deckArg(deck), flagArg(on)));
  follow[idx(deck)] = on;
  emit changed();
}

void InMemoryDeckServices::setMelodyMode(KavrelDeckId deck, MelodyFollowMode mode) {
  record(QStringLiteral("pads.setMelodyMode(%1,%2)").arg(deckArg(deck)).arg(static_cast<int>(mode)));
  followMode[idx(deck)] = mode;
  emit changed();
}

void InMemoryDeckServices::shiftMelodyOctave(KavrelDeckId deck, int step) {
  record(QStringLiteral("pads.shiftMelodyOctave(%1,%2)").arg(deckArg(deck)).arg(step));
  octave[idx(deck)] = std::clamp(octave[idx(deck)] + step, -1, 1);
  emit changed();
}

QString InMemoryDeckServices::melodyFollowSummary(KavrelDeckId deck) {
  if (!follow[idx(deck)]) return QStringLiteral("FREE KEYBOARD · CHROMATIC");
  return melodyFollowModeLabel(followMode[idx(deck)]).toUpper();
}

void InMemoryDeckServices::extractOtherDeckRiff(KavrelDeckId deck) {
  record(QStringLiteral("pads.extractOtherDeckRiff(%1)").arg(deckArg(deck)));
}

void InMemoryDeckServices::triggerPadFxChain(KavrelDeckId deck, int pad, bool pressed) {
  record(QStringLiteral("pads.triggerPadFxChain(%1,%2,%3)").arg(deckArg(deck)).arg(pad).arg(flagArg(pressed)));
}

void InMemoryDeckServices::triggerSlicerPad(KavrelDeckId deck, int pad, bool pressed) {
  record(QStringLiteral("pads.triggerSlicerPad(%1,%2,%3)").arg(deckArg(deck)).arg(pad).arg(flagArg(pressed)));
}

void InMemoryDeckServices::triggerPitchPlayPad(KavrelDeckId deck, int pad, bool pressed) {
  record(QStringLiteral("pads.triggerPitchPlayPad(%1,%2,%3)").arg(deckArg(deck)).arg(pad).arg(flagArg(pressed)));
}

void InMemoryDeckServices::triggerStemPadFx(KavrelDeckId deck, int pad, bool pressed) {
  record(QStringLiteral("pads.triggerStemPadFx(%1,%2,%3)").arg(deckArg(deck)).arg(pad).arg(flagArg(pressed)));
}

std::optional<QString> InMemoryDeckServices::scratchBankSlot(KavrelDeckId, int pad) {
  const auto it = scratchSlots.find(pad);
  if (it == scratchSlots.end()) return std::nullopt;
  return it->second;
}

void InMemoryDeckServices::assignScratchBankSlot(KavrelDeckId deck, int pad, const KavrelTrack& track, double positionS) {
  record(QStringLiteral("pads.assignScratchBankSlot(%1,%2,%3,%4)").arg(deckArg(deck)).arg(pad).arg(track.id, numArg(positionS)));
}

void InMemoryDeckServices::triggerScratchBankSlot(KavrelDeckId deck, int pad) {
  record(QStringLiteral("pads.triggerScratchBankSlot(%1,%2)").arg(deckArg(deck)).arg(pad));
}

void InMemoryDeckServices::applyInstantEdit(KavrelDeckId deck, int edit) {
  record(QStringLiteral("pads.applyInstantEdit(%1,%2)").arg(deckArg(deck)).arg(edit));
}

void InMemoryDeckServices::startFlipRecord(KavrelDeckId deck) {
  record(QStringLiteral("pads.startFlipRecord(%1)").arg(deckArg(deck)));
}
void InMemoryDeckServices::stopFlipRecord(KavrelDeckId deck) {
  record(QStringLiteral("pads.stopFlipRecord(%1)").arg(deckArg(deck)));
}
void InMemoryDeckServices::playFlip(KavrelDeckId deck) { record(QStringLiteral("pads.playFlip(%1)").arg(deckArg(deck))); }
void InMemoryDeckServices::stopFlip(KavrelDeckId deck) { record(QStringLiteral("pads.stopFlip(%1)").arg(deckArg(deck))); }

void InMemoryDeckServices::setQuickCensor(KavrelDeckId deck, bool on) {
  record(QStringLiteral("pads.setQuickCensor(%1,%2)").arg(deckArg(deck), flagArg(on)));
}

void InMemoryDeckServices::addActiveCensorZone(KavrelDeckId deck) {
  record(QStringLiteral("library.addActiveCensorZone(%1)").arg(deckArg(deck)));
}

void InMemoryDeckServices::pickLocalAudio(KavrelDeckId deck) {
  record(QStringLiteral("library.pickLocalAudio(%1)").arg(deckArg(deck)));
}

void InMemoryDeckServices::cycleTempoRange(KavrelDeckId deck) {
  tempoRanges[idx(deck)] = nextTempoRange(tempoRanges[idx(deck)]);
  record(QStringLiteral("hardware.cycleTempoRange(%1)").arg(deckArg(deck)));
  emit changed();
}

DeckServicesPort& deckServicesOf(app::KavrelController& controller) {
  if (const auto& port = controller.neighbours().deckServices) return *port;
  if (const auto& rest = controller.neighbours().deckStandIn) return PerformanceDeckServices::of(controller, *rest);
  static InMemoryDeckServices standIn;
  return PerformanceDeckServices::of(controller, standIn);
}

}  // namespace kavrel::widgets
