/*
 * Keeps the performance state of the four decks (pad modes, quantize divisions, key shifts,
 * sampler slots, drum grid) and passes it on to the audio engine, the hardware and two settings
 * files. One service hangs on the controller as a child object; its constructor restores the saved
 * settings and subscribes to hardware events. A setter usually brings its value into range,
 * records it, forwards it to the engine, saves it if it is a persistent setting, and emits
 * changed(). Pad presses look up a cue first in the mounted pack's overlay for the track and then
 * in the track's own cue points. Many transport calls are guarded by bindingsAvailable(); without
 * the engine the deck state is updated directly.
 */
#include "performance/routines/routine_pack_service.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "controller/kavrel_controller.h"
#include "ffi/kavrel_bindings.h"
#include "ffi/transport_bindings.h"
#include "hardware/hardware_controller.h"
#include "library/json_fields.h"
#include "state/deck_state.h"
#include "state/mixer_controller.h"
#include "state/transport_session.h"

namespace kavrel::app {

using namespace json_fields;

namespace {

// The object name under which of() finds the service again among the controller's direct children.
constexpr const char* kRoutineAttachment = "routinePackService";
constexpr std::array<KavrelDeckId, 4> kAllDecks{KavrelDeckId::a, KavrelDeckId::b, KavrelDeckId::c, KavrelDeckId::d};

std::size_t deckSlot(KavrelDeckId deck) { return static_cast<std::size_t>(deckIndex(deck)); }

// Rounds halves away from zero.
long roundHalfAway(double value) { return std::lround(value); }

}  // namespace

// Indexes the table by the enum's numeric value, so the names must stand in the order of the
// enum's declaration. A table with too few names would still compile and leave null pointers at
// its end.
QString toString(ExtendedPadMode mode) {
  static const char* const names[kExtendedPadModeCount] = {
      "hotCue",     "wordPads",  "melodyPads", "loopRoll",     "beatJump",     "sampler",       "keyboard", "padFx",
      "padFx2",     "beatLoop",  "keyShift",   "stemMute",     "slicer",       "slicerLoop",    "pitchPlay", "stemsFx",
      "savedLoop",  "sequenceCall", "scratchBank", "sampleScratch", "activeCensor", "flip",      "memoryCue", "userPad"};
  return QStringLiteral("ExtendedPadMode.") + QLatin1String(names[static_cast<int>(mode)]);
}

const std::array<ExtendedPadMode, kExtendedPadModeCount>& padModeChipOrder() {
  using M = ExtendedPadMode;
  // This order is independent of the enum values that toString relies on, so modes can be moved
  // here freely. Each mode has to appear once: a missing entry would not fail to compile but would
  // leave the mode with value 0 in the last place.
  static const std::array<M, kExtendedPadModeCount> order{
      M::hotCue,   M::beatLoop,  M::loopRoll, M::beatJump, M::stemMute,     M::wordPads,      M::melodyPads,   M::sampler,
      M::keyboard, M::pitchPlay, M::keyShift, M::slicer,   M::slicerLoop,   M::padFx,         M::padFx2,       M::stemsFx,
      M::savedLoop, M::sequenceCall, M::scratchBank, M::sampleScratch, M::activeCensor, M::flip, M::memoryCue, M::userPad};
  return order;
}

nlohmann::ordered_json RoutineSamplerSlot::toJson() const {
  // An ordered object keeps the keys in the order they are added, so the saved text has a stable
  // layout.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["slotIndex"] = slotIndex;
  out["path"] = utf8(path);
  out["label"] = utf8(label);
  out["gain"] = gain;
  out["chokeGroup"] = chokeGroup;
  out["oneShot"] = oneShot;
  out["quantize"] = utf8(quantize);
  out["gateMode"] = gateMode;
  out["trimBars"] = trimBars;
  out["cueSend"] = cueSend;
  return out;
}

RoutineSamplerSlot RoutineSamplerSlot::fromJson(const nlohmann::json& o) {
  requireObject(o);
  RoutineSamplerSlot s;
  // The clamp is what allows _loadPersistentSamplerSettings to use the result as an array index
  // unchecked. An index of 20 becomes 15 and -3 becomes 0.
  s.slotIndex = std::clamp(integer<nlohmann::json, int>(o, "slotIndex").value_or(0), 0, 15);
  s.path = text(o, "path").value_or(s.path);
  s.label = text(o, "label").value_or(s.label);
  const double gain = number(o, "gain").value_or(1.0);
  // NaN is handled apart because std::clamp would pass it through.
  s.gain = std::isnan(gain) ? 1.0 : std::clamp(gain, 0.0, 2.0);
  s.chokeGroup = std::clamp(integer<nlohmann::json, int>(o, "chokeGroup").value_or(0), 0, 16);
  const auto oneShot = o.find("oneShot");
  // Only a literal false turns one-shot off; an absent key, null, 0 or the text "false" leaves it
  // on.
  s.oneShot = !(oneShot != o.end() && oneShot->is_boolean() && !oneShot->get<bool>());
  s.quantize = text(o, "quantize").value_or(s.quantize);
  s.gateMode = flag(o, "gateMode");
  s.trimBars = std::clamp(integer<nlohmann::json, int>(o, "trimBars").value_or(0), 0, 8);
  s.cueSend = flag(o, "cueSend");
  return s;
}

// Returns the controller's one service and makes it on the first call. The new object is not
// leaked: the constructor makes the controller its parent, which then deletes it.
RoutinePackService& RoutinePackService::of(KavrelController& controller) {
  if (auto* existing = controller.findChild<RoutinePackService*>(QLatin1String(kRoutineAttachment), Qt::FindDirectChildrenOnly))
    return *existing;
  return *new RoutinePackService(controller);
}

RoutinePackService::RoutinePackService(KavrelController& controller) : QObject(nullptr), controller_(controller) {
  // Steps start with probability 1, so a step that is only given a velocity is not held back by
  // chance.
  for (auto& lane : drumProbability_) lane.fill(1.0);
  // Must be set before the two loads below, as both return at once when it is false. In smoke mode
  // no settings are read or written.
  persist_ = !controller.smokeModeOn();
  // Name and parent are set before the settings are loaded, so a call of of() from then on finds
  // this object and does not make a second one.
  setObjectName(QLatin1String(kRoutineAttachment));
  setParent(&controller);
  _loadPersistentSamplerSettings();
  _loadPersistentQuantizeSettings();
  connect(&controller.hardware(), &HardwareController::controlEvent, this,
          [this](const HardwareControlEvent& event) { _onHardwareControlEvent(event); });
}

// Handles only events with code 12 that name a deck, and splits them by control number: 0 to 7 are
// pad releases, 16 to 23 keyboard pads, 28 to 31 mode buttons, 40 to 47 key shift values. Other
// numbers are ignored.
void RoutinePackService::_onHardwareControlEvent(const HardwareControlEvent& event) {
  if (event.code != 12 || !event.deck) return;
  const KavrelDeckId deck = *event.deck;
  const bool pressed = event.value >= 0.5;
  const int n = event.control;
  if (n >= 0 && n <= 7) {
    // Presses of these pads are not acted on here; only the release goes on, to the word or melody
    // pads if the deck is in such a mode, else to the engine's held hot cue.
    if (pressed) return;
    if (padForwards && padModes[deckSlot(deck)] == ExtendedPadMode::wordPads) padForwards->triggerWordPad(deck, n, false);
    else if (padForwards && padModes[deckSlot(deck)] == ExtendedPadMode::melodyPads)
      padForwards->triggerMelodyPad(deck, n, false);
    else if (bindingsAvailable()) controller_.bindings().transport().releaseHotCue(deckIndex(deck));
  } else if (n >= 16 && n <= 23) {
    triggerKeyboardPad(deck, n - 16, pressed, event.shift);
  } else if (n >= 28 && n <= 31) {
    if (!pressed) return;
    static constexpr ExtendedPadMode modes[] = {ExtendedPadMode::loopRoll, ExtendedPadMode::padFx, ExtendedPadMode::keyboard,
                                                ExtendedPadMode::keyShift};
    // The control number picks the mode: 28 gives loopRoll, 29 padFx, 30 keyboard and 31 keyShift.
    // The range check above keeps the index within the four entries.
    padModes[deckSlot(deck)] = modes[n - 28];
    emit changed();
  } else if (n >= 40 && n <= 47) {
    // Maps a value of 0 to 1 onto -12 to 12 semitones: 0.5 gives 0 and 0.75 gives 0.75 * 24 - 12 =
    // 6. This branch updates the recorded shift and emits the signal; setKeyShift is the method
    // that also sends the pitch to the engine.
    deckKeyShift[deckSlot(deck)] = std::clamp(int(roundHalfAway(event.value * 24 - 12)), -12, 12);
    emit changed();
  }
}

bool RoutinePackService::bindingsAvailable() const { return controller_.bindings().isAvailable(); }

// ---- Quantize ----

bool RoutinePackService::isAllowedQuantizeDivision(double beats) {
  // Exact comparison works because zero and the powers of two listed here have exact double
  // values. NaN equals none of them and is refused.
  for (double allowed : {0.0, 0.0625, 0.125, 0.25, 0.5, 1.0, 2.0, 4.0})
    if (beats == allowed) return true;
  return false;
}

// Records a division that has already been checked. Zero switches the deck off but leaves both
// "last" values alone, so the earlier division can come back: after 0.5 and then 0 the deck holds
// 0 and its last division is still 0.5.
void RoutinePackService::keepDivision(KavrelDeckId deck, double beats) {
  deckQuantizeBeats[deckSlot(deck)] = beats;
  if (beats > 0) {
    lastDeckQuantizeBeats[deckSlot(deck)] = beats;
    lastQuantizeBeats = beats;
  }
}

void RoutinePackService::sendQuantizeFeedback(int deck, double beats) {
  controller_.hardware().sendFeedback(39, beats > 0, deck, -1, beats);
}

void RoutinePackService::setQuantizeBeats(KavrelDeckId deck, double beats) {
  // A division outside the allowed list, such as 3 or NaN, becomes one beat rather than off.
  if (!isAllowedQuantizeDivision(beats)) beats = 1;
  keepDivision(deck, beats);
  if (bindingsAvailable()) {
    controller_.transportSession().run([&] { controller_.bindings().transport().quantize(deckIndex(deck), beats); });
  } else {
    // Without the engine the flag is set by hand, since isDeckQuantizeOn reads it from the deck
    // state.
    controller_.deckForServices(deck).quantizeOn = beats > 0;
  }
  sendQuantizeFeedback(deckIndex(deck), beats);
  _savePersistentQuantizeSettings();
  emit changed();
}

// Does the record, feedback and save of setQuantizeBeats but neither calls the engine nor touches
// the deck's quantizeOn.
void RoutinePackService::recordDeckQuantizeCommand(KavrelDeckId deck, double beats) {
  if (!isAllowedQuantizeDivision(beats)) beats = 1;
  keepDivision(deck, beats);
  sendQuantizeFeedback(deckIndex(deck), beats);
  _savePersistentQuantizeSettings();
  emit changed();
}

void RoutinePackService::setGlobalQuantizeBeats(double beats) {
  if (!isAllowedQuantizeDivision(beats)) beats = 1;
  // Turning everything off must not overwrite the remembered divisions, as toggleGlobalQuantize
  // needs lastQuantizeBeats to switch on again.
  if (beats > 0) {
    lastQuantizeBeats = beats;
    lastDeckQuantizeBeats.fill(beats);
  }
  deckQuantizeBeats.fill(beats);
  const bool available = bindingsAvailable();
  if (available) {
    // All four decks are changed within one run of the transport session.
    controller_.transportSession().run([&] {
      for (int d = 0; d < 4; ++d) controller_.bindings().transport().quantize(d, beats);
    });
  }
  for (KavrelDeckId deck : kAllDecks) {
    if (!available) controller_.deckForServices(deck).quantizeOn = beats > 0;
    sendQuantizeFeedback(deckIndex(deck), beats);
  }
  _savePersistentQuantizeSettings();
  emit changed();
}

// One deck with quantize on is enough to make this switch all four off. Switching on gives all
// decks the last non-zero division set on any of them: if deck b was last set to 0.25, every deck
// gets 0.25.
void RoutinePackService::toggleGlobalQuantize() { setGlobalQuantizeBeats(isGlobalQuantizeOn() ? 0 : lastQuantizeBeats); }

bool RoutinePackService::isDeckQuantizeOn(KavrelDeckId deck) const { return controller_.deck(deck).quantizeOn; }

bool RoutinePackService::isGlobalQuantizeOn() const {
  return std::any_of(kAllDecks.begin(), kAllDecks.end(), [this](KavrelDeckId d) { return isDeckQuantizeOn(d); });
}

// Finds the division in effect, with the engine's own report first if it is above zero. Next, a
// deck shown as on uses its recorded division, or its last one when the record is 0. A deck shown
// as off yields its record only while the engine is unavailable; otherwise the result is 0.
double RoutinePackService::activeQuantizeBeatsFor(KavrelDeckId deck) const {
  const Reading<TransportState>& reading = controller_.telemetryHub().transport(deckIndex(deck)).value().transportState;
  if (reading.hasValue() && reading.value().quantizeBeats > 0) return reading.value().quantizeBeats;
  const std::size_t i = deckSlot(deck);
  if (isDeckQuantizeOn(deck)) return deckQuantizeBeats[i] > 0 ? deckQuantizeBeats[i] : lastDeckQuantizeBeats[i];
  return deckQuantizeBeats[i] > 0 && !bindingsAvailable() ? deckQuantizeBeats[i] : 0;
}

// The decks may differ; the first one in the order a to d that is on and has a positive division
// stands for all.
double RoutinePackService::globalQuantizeBeats() const {
  for (KavrelDeckId deck : kAllDecks) {
    if (!isDeckQuantizeOn(deck)) continue;
    const double beats = activeQuantizeBeatsFor(deck);
    if (beats > 0) return beats;
  }
  return 0;
}

QString RoutinePackService::globalQuantizeLabel() const {
  return isGlobalQuantizeOn() ? formatQuantizeLabel(globalQuantizeBeats()) : QStringLiteral("OFF");
}

QString RoutinePackService::formatQuantizeLabel(double beats) {
  // Written as a negation so that NaN, for which every comparison is false, also ends here.
  if (!(beats > 0)) return QStringLiteral("OFF");
  static const std::pair<double, const char*> fractions[] = {{0.0625, "1/16"}, {0.125, "1/8"}, {0.25, "1/4"}, {0.5, "1/2"}};
  for (const auto& [value, label] : fractions)
    if (std::abs(beats - value) < 0.0001) return QLatin1String(label);
  // Infinity has to be stopped before the rounding, because std::lround has no defined result for
  // it. Finite values go on: 4 becomes "4B".
  if (!std::isfinite(beats)) return QStringLiteral("OFF");
  return QString::number(roundHalfAway(beats)) + QStringLiteral("B");
}

// Steps through 1, 1/2, 1/4, 1/8, 1/16, 2, 4 and off. It starts from the division in effect, not
// from the record; a value that is not in the cycle leads to 1.
void RoutinePackService::cycleQuantize(KavrelDeckId deck) {
  static const double cycle[] = {1, 0.5, 0.25, 0.125, 0.0625, 2, 4, 0};
  const double current = activeQuantizeBeatsFor(deck);
  double next = 1;
  for (std::size_t i = 0; i < std::size(cycle); ++i) {
    if (std::abs(cycle[i] - current) <= 0.0001) {
      // The modulo closes the circle: off is at index 7, and (7 + 1) % 8 = 0 leads back to one
      // beat.
      next = cycle[(i + 1) % std::size(cycle)];
      break;
    }
  }
  setQuantizeBeats(deck, next);
}

// Moves a time to the nearest grid line, or only clamps it when quantize is off, no track is
// loaded, or the tempo or division is unusable. At 120 BPM and one beat the step is 60 / 120 * 1 =
// 0.5 s; with the anchor at 0.1 s, 1.3 s is 2.4 steps away, rounds to 2 and lands on 1.1 s.
double RoutinePackService::snapSecondsToBeatGrid(const KavrelDeckState& deck, double seconds, double firstBeatS) const {
  // With an unknown duration ten hours serve as the upper limit, so the clamp does not force each
  // position to 0.
  const double limit = deck.durationS > 0 ? deck.durationS : 36000.0;
  const double clamped = std::isnan(seconds) ? 0.0 : std::clamp(seconds, 0.0, limit);
  if (!deck.quantizeOn || !deck.track) return clamped;
  const double bpm = deck.track->bpm;
  if (!std::isfinite(bpm) || bpm <= 1) return clamped;
  const double q = activeQuantizeBeatsFor(deck.id);
  if (!std::isfinite(q) || q <= 0) return clamped;
  const double step = 60.0 / bpm * q;
  // Keeps the division below away from a step near zero, which could give a count too large for a
  // long.
  if (step <= 0.0001) return clamped;
  // The first beat found for the track wins; the firstBeatS argument is only the fallback. The
  // deck's grid offset is in milliseconds and is added in either case.
  const double anchor = firstBeatForTrack(&*deck.track).value_or(firstBeatS) + deck.beatGridOffsetMs / 1000.0;
  const double snapped = anchor + double(roundHalfAway((clamped - anchor) / step)) * step;
  // The nearest line can lie outside the track: with the anchor at 0.4 s and a step of 0.5 s, 0.1
  // s rounds to -1 step, which is -0.1 s, and is brought back to 0.
  return std::clamp(snapped, 0.0, limit);
}

// Accepts a boolean, a number or a word, trimmed and in any case. "1/4" gives 0.25, "bar" gives 4
// and "off" gives 0. An absent or null value, an unlisted number and an unknown word all give 1.
double RoutinePackService::_parseQuantizeBeats(const nlohmann::json* value) {
  if (!value || value->is_null()) return 1;
  if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
  if (value->is_number()) {
    const double beats = value->get<double>();
    return isAllowedQuantizeDivision(beats) ? beats : 1;
  }
  const QString text = textForm(*value).trimmed().toLower();
  static const std::pair<const char*, double> words[] = {
      {"off", 0},      {"none", 0},     {"false", 0},   {"0", 0},     {"1/16", 0.0625}, {"0.0625", 0.0625},
      {"1/8", 0.125},  {"0.125", 0.125}, {"1/4", 0.25}, {"0.25", 0.25}, {"1/2", 0.5},    {"0.5", 0.5},
      {"2", 2},        {"2b", 2},        {"bar", 4},    {"4", 4},     {"4b", 4}};
  for (const auto& [word, beats] : words)
    if (text == QLatin1String(word)) return beats;
  return 1;
}

void RoutinePackService::_loadPersistentQuantizeSettings() {
  if (!persist_) return;
  nlohmann::json doc;
  if (!quantizeFile_.load(doc)) return;
  const bool enabled = flag(doc, "enabled");
  double beats = 1;
  const auto it = doc.find("beats");
  if (it != doc.end() && it->is_number()) {
    const double stored = it->get<double>();
    // A stored 0 is not taken over, because being off is held by "enabled" alone and the last
    // divisions must stay above zero.
    if (stored > 0 && isAllowedQuantizeDivision(stored)) beats = stored;
  }
  lastQuantizeBeats = beats;
  lastDeckQuantizeBeats.fill(beats);
  // The file holds one division for all decks. With enabled false and beats 0.5 the decks start
  // off, and the global toggle brings them to 0.5.
  deckQuantizeBeats.fill(enabled ? beats : 0.0);
  if (!bindingsAvailable()) return;
  // Runs from the constructor, so a standard exception from the engine or hardware must not
  // escape. The values recorded above stay in place.
  try {
    for (int d = 0; d < 4; ++d) {
      controller_.bindings().transport().quantize(d, deckQuantizeBeats[static_cast<std::size_t>(d)]);
      controller_.hardware().sendFeedback(39, enabled, d, -1, deckQuantizeBeats[static_cast<std::size_t>(d)]);
    }
  } catch (const std::exception&) {
  }
}

void RoutinePackService::_savePersistentQuantizeSettings() {
  if (!persist_ || !quantizeFile_.path()) return;
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["schemaVersion"] = 1;
  // The four records shrink to one flag and the most recent non-zero division, so differences
  // between decks do not survive a restart.
  doc["enabled"] = std::any_of(deckQuantizeBeats.begin(), deckQuantizeBeats.end(), [](double b) { return b > 0; });
  doc["beats"] = lastQuantizeBeats;
  quantizeFile_.save(DataFolderFile::compactText(doc));
}

// ---- Sampler settings ----

void RoutinePackService::_loadPersistentSamplerSettings() {
  if (!persist_) return;
  nlohmann::json doc;
  if (!samplerFile_.load(doc)) return;
  KavrelBindings& bindings = controller_.bindings();
  try {
    const auto volume = doc.find("masterVolume");
    // A missing, non-numeric or NaN volume leaves the default untouched and sends nothing to the
    // engine. The slots below are still read.
    if (volume != doc.end() && volume->is_number() && !std::isnan(volume->get<double>())) {
      samplerMasterVolume = std::clamp(volume->get<double>(), 0.0, 2.0);
      bindings.setSamplerMasterLevel(samplerMasterVolume);
    }
    const auto slotList = doc.find("slots");
    if (slotList == doc.end() || !slotList->is_array()) return;
    for (const nlohmann::json& item : *slotList) {
      if (!item.is_object()) continue;
      RoutineSamplerSlot s;
      try {
        s = RoutineSamplerSlot::fromJson(item);
      } catch (const TrackFormatError&) {
        continue;  // a slot with a mistyped number is skipped; the others still load
      }
      // When two items name the same slot, the later one replaces the earlier.
      samplerSlots[static_cast<std::size_t>(s.slotIndex)] = s;
      // A slot whose file has gone still keeps its settings and configures its pad; only the audio
      // is not loaded.
      if (!s.path.isEmpty() && QFileInfo(s.path).isFile()) bindings.loadSamplerWav(s.slotIndex, s.path);
      bindings.setSamplerPadConfig(s.slotIndex, s.chokeGroup, !s.oneShot, s.gain);
      // The trim is stored in bars and passed on in beats, four to the bar: 2 bars become 8.0 and
      // no trim becomes 0.0.
      bindings.configureSamplerSlot(s.slotIndex, s.cueSend, !s.oneShot, 124.0, s.trimBars > 0 ? 4.0 * s.trimBars : 0.0);
    }
  } catch (const std::exception&) {
  }
}

void RoutinePackService::_savePersistentSamplerSettings() {
  if (!persist_ || !samplerFile_.path()) return;
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["schemaVersion"] = 1;
  doc["masterVolume"] = samplerMasterVolume;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  // Empty slots leave no gap marker. Each object carries its slotIndex, which puts it back in
  // place on loading.
  for (const auto& s : samplerSlots)
    if (s) list.push_back(s->toJson());
  doc["slots"] = std::move(list);
  samplerFile_.save(DataFolderFile::compactText(doc));
}

void RoutinePackService::setSamplerMasterVolume(double volume) {
  // NaN falls back to full level 1.0, as a clamp would let it through into the engine and the
  // file.
  samplerMasterVolume = std::isnan(volume) ? 1.0 : std::clamp(volume, 0.0, 2.0);
  controller_.setSamplerMasterLevel(samplerMasterVolume);
  _savePersistentSamplerSettings();
  emit changed();
}

// ---- Pads ----

void RoutinePackService::setKeyShift(KavrelDeckId deck, int semitones) {
  const int k = std::clamp(semitones, -12, 12);
  deckKeyShift[deckSlot(deck)] = k;
  KavrelDeckState& state = controller_.deckForServices(deck);
  state.keyShiftSemitones = k;
  // One semitone is 100 cents, so a shift of -5 is sent as -500.
  state.keyShiftCents = k * 100.0;
  // Every shift turns the key lock on, including a return to 0.
  controller_.bindings().setKeyLock(deckIndex(deck), true);
  controller_.bindings().setPitchCents(deckIndex(deck), k * 100.0);
  emit changed();
}

void RoutinePackService::shiftKeyboardRange(KavrelDeckId deck, int step) {
  int& shift = keyboardRangeShift[deckSlot(deck)];
  // The shift stays within 8 semitones either way, so a step can be cut short: 6 plus 4 ends at 8.
  shift = std::clamp(shift + step, -8, 8);
  emit changed();
}

std::array<int, 8> RoutinePackService::keyboardSemitonesFor(KavrelDeckId deck, const KavrelTrack* track) const {
  // The default layout puts semitones 0 to 3 on pads 4 to 7 and 4 to 7 on pads 0 to 3.
  std::array<int, 8> semitones{4, 5, 6, 7, 0, 1, 2, 3};
  if (!track) track = controller_.deck(deck).track ? &*controller_.deck(deck).track : nullptr;
  if (const std::optional<RoutineTrackEntry> entry = overlayForTrack(track)) {
    // A pack layout counts only with exactly eight values. This also keeps the copy below inside
    // the fixed array; any other length leaves the default.
    if (entry->keyboard && entry->keyboard->semitones.size() == 8)
      std::copy(entry->keyboard->semitones.begin(), entry->keyboard->semitones.end(), semitones.begin());
  }
  const int r = keyboardRangeShift[deckSlot(deck)];
  if (r == 0) return semitones;
  // The clamp can make pads sound alike at the edge: with a range shift of 8 the default pads 0 to
  // 3 would be 12 to 15 and all become 12.
  for (int& s : semitones) s = std::clamp(s + r, -12, 12);
  return semitones;
}

void RoutinePackService::setLoopRoll(KavrelDeckId deck, int pad, bool on, double beats) {
  // A deck remembers one roll pad, and switching off clears it whichever pad is passed.
  activeRollPad[deckSlot(deck)] = on ? std::optional<int>(pad) : std::nullopt;
  if (bindingsAvailable()) controller_.bindings().transport().loopRoll(deckIndex(deck), on, beats);
  emit changed();
}

void RoutinePackService::setExtendedPadMode(KavrelDeckId deck, ExtendedPadMode mode) {
  if (padModes[deckSlot(deck)] == mode) return;
  padModes[deckSlot(deck)] = mode;
  controller_.setPadMode(deck, static_cast<int>(mode));
  emit changed();
}

// A cue from the pack overlay comes before the track's own point for the same pad; among pack cues
// with equal slots the first is taken.
std::optional<RoutineHotCue> RoutinePackService::hotCueForTrack(const KavrelTrack& track, int pad) const {
  if (const std::optional<RoutineTrackEntry> entry = overlayForTrack(&track)) {
    for (const RoutineHotCue& cue : entry->hotCues)
      if (cue.slot == pad) return cue;
  }
  if (pad < 0 || pad >= int(track.cuePointsS.size())) return std::nullopt;
  const double position = track.cuePointsS[static_cast<std::size_t>(pad)];
  // Cue points use -1 for an empty slot. The negated test turns away NaN as well.
  if (!(position >= 0)) return std::nullopt;
  RoutineHotCue cue;
  cue.slot = pad;
  cue.positionS = position;
  return cue;
}

void RoutinePackService::triggerHotCuePad(KavrelDeckId deck, int pad, bool pressed) {
  pad = std::clamp(pad, 0, 7);
  // Word and melody modes take both press and release before the track check, so they also work on
  // a deck with no track.
  if (padForwards && padModes[deckSlot(deck)] == ExtendedPadMode::wordPads) return padForwards->triggerWordPad(deck, pad, pressed);
  if (padForwards && padModes[deckSlot(deck)] == ExtendedPadMode::melodyPads)
    return padForwards->triggerMelodyPad(deck, pad, pressed);
  KavrelDeckState& state = controller_.deckForServices(deck);
  if (!state.track) return;
  const bool available = bindingsAvailable();
  if (!pressed) {
    if (available) controller_.bindings().transport().releaseHotCue(deckIndex(deck));
    return;
  }
  const std::optional<RoutineHotCue> cue = hotCueForTrack(*state.track, pad);
  // A loop must be longer than 10 ms to be recalled; a shorter one is treated as a plain cue in
  // the last branch.
  if (cue && cue->loopEndS && *cue->loopEndS > cue->positionS + 0.01) {
    if (available) controller_.bindings().transport().recallLoop(deckIndex(deck), cue->positionS, *cue->loopEndS);
    state.positionS = cue->positionS;
    state.loop = KavrelLoopRegion{cue->positionS, *cue->loopEndS, cue->loopBeats.value_or(4), true};
    if (!state.isPlaying && hotCueGateWhenPaused) {
      controller_.bindings().playPause(deckIndex(deck), true);
      state.isPlaying = true;
    }
  } else if (!cue) {
    // The lock stops an empty pad from storing a new cue, while existing cues can still be played.
    if (lockCues) return;
    std::vector<double> cues = state.track->cuePointsS;
    // New slots are filled with -1 so that they read as empty. Setting pad 5 on a track with two
    // cues gives six entries, with 2, 3 and 4 unset.
    if (int(cues.size()) <= pad) cues.resize(static_cast<std::size_t>(pad) + 1, -1.0);
    cues[static_cast<std::size_t>(pad)] = snapSecondsToBeatGrid(state, state.positionS);
    state.track = state.track->copyWith(std::move(cues));
    keepHotCuesInLibrary(*state.track);
    controller_.hardware().sendHotCueLed(deckIndex(deck), pad, true);
  } else {
    if (padForwards) padForwards->recordFlipCueTrigger(deck, cue->positionS);
    // Hold is asked for only on a paused deck with the gate option on; a deck that already plays
    // just jumps.
    const bool hold = state.isPlaying ? false : hotCueGateWhenPaused;
    if (available) controller_.bindings().transport().hotCue(deckIndex(deck), hold, cue->positionS);
    // The shown position moves at once, except on a playing, quantized deck with the engine
    // available, where it is left alone here.
    if (!(state.isPlaying && state.quantizeOn && available)) state.positionS = cue->positionS;
    if (hold) state.isPlaying = true;
  }
  emit changed();
}

void RoutinePackService::clearHotCuePad(KavrelDeckId deck, int pad) {
  KavrelDeckState& state = controller_.deckForServices(deck);
  if (lockCues || !state.track) return;
  pad = std::clamp(pad, 0, 7);
  if (pad >= int(state.track->cuePointsS.size())) return;
  std::vector<double> cues = state.track->cuePointsS;
  // The slot is marked empty rather than erased, since erasing it would move every higher cue to
  // another pad.
  cues[static_cast<std::size_t>(pad)] = -1;
  state.track = state.track->copyWith(std::move(cues));
  keepHotCuesInLibrary(*state.track);
  controller_.hardware().sendHotCueLed(deckIndex(deck), pad, false);
  emit changed();
}

void RoutinePackService::keepHotCuesInLibrary(const KavrelTrack& deckTrack) {
  // The library's entry of the track takes the deck's cue points (its other fields stay the
  // library's): the cue is there at the track's next load, after a restart, in both copies of
  // the catalog. A pack entry keeps its own cues; a pack's track is in no library.
  bool found = false;
  // While a pack is mounted the backup catalog is looked through first; the live library is
  // searched only if the track was not found there.
  if (mountedPack && catalogBackup) {
    for (KavrelTrack& t : *catalogBackup)
      if (t.id == deckTrack.id) {
        t = t.copyWith(deckTrack.cuePointsS);
        found = true;
      }
  }
  LibraryPort* library = controller_.neighbours().library.get();
  if (!found && library) {
    const std::vector<KavrelTrack>& tracks = library->tracks();
    for (std::size_t i = 0; i < tracks.size(); ++i)
      if (tracks[i].id == deckTrack.id) {
        // The list is a reference to the library's own tracks, so the loop stops right after the
        // entry is replaced and does not read on in a list that has changed.
        library->replaceTrackAt(i, tracks[i].copyWith(deckTrack.cuePointsS));
        found = true;
        break;
      }
  }
  // A burst of presses ends in one save.
  if (found && library) library->savePersistedLibraryWithin(kHotCueSaveDelay);
}

void RoutinePackService::triggerKeyboardPad(KavrelDeckId deck, int pad, bool pressed, bool shifted) {
  pad = std::clamp(pad, 0, 7);
  // Only shifted presses change the range: pad 6 lowers it by 4, pad 7 raises it by 4, pad 4
  // resets it and the others do nothing. A release goes on below even with shift held, so a note
  // started without shift still ends.
  if (shifted && pressed) {
    if (pad == 6 || pad == 7) {
      shiftKeyboardRange(deck, pad == 6 ? -4 : 4);
      if (padForwards) padForwards->shiftMelodyOctave(deck, pad == 6 ? -1 : 1);
    } else if (pad == 4) {
      keyboardRangeShift[deckSlot(deck)] = 0;
      emit changed();
    }
    return;
  }
  const ExtendedPadMode mode = padModes[deckSlot(deck)];
  if (padForwards && (mode == ExtendedPadMode::melodyPads ||
                      (mode == ExtendedPadMode::keyboard && padForwards->followsOtherDeck(deck))))
    return padForwards->triggerMelodyPad(deck, pad, pressed);
  const bool available = bindingsAvailable();
  if (!pressed) {
    if (available) controller_.bindings().transport().releaseHotCue(deckIndex(deck));
    return;
  }
  KavrelDeckState& state = controller_.deckForServices(deck);
  if (!state.track) return;
  // Works on a copy, because setKeyShift emits changed() and a listener could replace the deck's
  // track before the cue is looked up.
  const KavrelTrack track = *state.track;
  // The pitch is sent before the jump, so the cue is triggered with the new shift already
  // requested.
  setKeyShift(deck, keyboardSemitonesFor(deck, &track)[static_cast<std::size_t>(pad)]);
  const double position = keyboardCuePositionS(deck, track);
  const bool hold = state.isPlaying ? false : hotCueGateWhenPaused;
  if (available) controller_.bindings().transport().hotCue(deckIndex(deck), hold, position);
  state.positionS = position;
}

// Picks the start point in steps: the cue slot of the pack's keyboard, or the deck's own slot
// without one; then slot 0 if that cue is unset; then the deck's current position.
double RoutinePackService::keyboardCuePositionS(KavrelDeckId deck, const KavrelTrack& track) const {
  const std::optional<RoutineTrackEntry> entry = overlayForTrack(&track);
  const int cueSlot = entry && entry->keyboard ? entry->keyboard->cueSlot : keyboardCueSlot[deckSlot(deck)];
  std::optional<RoutineHotCue> cue = hotCueForTrack(track, cueSlot);
  if (!cue) cue = hotCueForTrack(track, 0);
  return cue ? cue->positionS : controller_.deck(deck).positionS;
}

void RoutinePackService::onTrackLoadedToDeck(KavrelDeckId deck, const KavrelTrack& track) {
  const std::size_t i = deckSlot(deck);
  const int index = deckIndex(deck);
  KavrelBindings& bindings = controller_.bindings();
  KavrelDeckState& state = controller_.deckForServices(deck);
  // What the DJ set while the engine loaded the track is the new track's (the engine has it
  // already): only what the DJ left alone gets what a load gives a new track. (A load still
  // pending holds settings for a track that is not here yet.)
  const DeckPendingLoadSync& record = bindings.pendingLoad(index);
  const DeckPendingLoadSync held = record.pending ? DeckPendingLoadSync{} : record;
  // A pitch the DJ queued during the load is kept and sent again; otherwise the shift goes back to
  // 0 so that the last track's transposition does not carry over.
  if (held.queuedPitchCents) {
    deckKeyShift[i] = std::clamp(state.keyShiftSemitones, -12, 12);
    bindings.setPitchCents(index, *held.queuedPitchCents);
  } else {
    deckKeyShift[i] = 0;
    state.keyShiftSemitones = 0;
    state.keyShiftCents = 0;
    bindings.setPitchCents(index, 0);
  }
  // Without a queued choice the deck keeps its present key lock setting.
  bindings.setKeyLock(index, held.queuedKeyLock.value_or(state.keyLock));
  const std::optional<RoutineTrackEntry> entry = overlayForTrack(&track);
  if (!entry) return;
  if (entry->keyboard) {
    // The pack's slot is brought into the eight pads, and a range shift from the previous track is
    // dropped.
    keyboardCueSlot[i] = std::clamp(entry->keyboard->cueSlot, 0, 7);
    keyboardRangeShift[i] = 0;
  }
  // The trim is sent even when it is 0, so a pack track does not inherit the previous track's
  // trim. A gain within 0.01 dB of zero counts as 0, and others are limited to -24 to 12 dB.
  if (!held.queuedTrimDb)
    controller_.mixer().setTrimDb(deck, std::abs(entry->gainDb) > 0.01 ? std::clamp(entry->gainDb, -24.0, 12.0) : 0.0);
  // A cue or seek the DJ gave the loading track is played after this; the memory cue is not
  // sent over it.
  if (entry->memoryCueS && *entry->memoryCueS > 0 && !held.queuedCueS && !held.queuedSeekS) {
    bindings.setDeckLoadPoint(index, *entry->memoryCueS);
    bindings.seek(index, *entry->memoryCueS);
    state.positionS = *entry->memoryCueS;
  }
}

// ---- Drum grid ----

namespace {
// An index out of range goes to the nearest edge instead of failing: lane 9 addresses lane 7, and
// step -1 addresses step 0.
std::size_t drumLane(int lane) { return static_cast<std::size_t>(std::clamp(lane, 0, 7)); }
std::size_t drumStepIndex(int step) { return static_cast<std::size_t>(std::clamp(step, 0, 15)); }
double unitRange(double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); }
}  // namespace

void RoutinePackService::setDrumStep(int lane, int step, double velocity, double probability) {
  const std::size_t l = drumLane(lane), s = drumStepIndex(step);
  drumVelocity_[l][s] = unitRange(velocity);
  // The engine gets the clamped indexes and the stored value, so it matches what drumStepVelocity
  // reports.
  controller_.bindings().setPatternStep(int(l), int(s), drumVelocity_[l][s]);
  drumProbability_[l][s] = unitRange(probability);
  controller_.bindings().setPatternStepProb(int(l), int(s), drumProbability_[l][s]);
  emit changed();
}

double RoutinePackService::drumStepVelocity(int lane, int step) const { return drumVelocity_[drumLane(lane)][drumStepIndex(step)]; }

double RoutinePackService::drumStepProbability(int lane, int step) const {
  return drumProbability_[drumLane(lane)][drumStepIndex(step)];
}

// ---- Recordings ----

QString RoutinePackService::resolveRecordingOutputPath() {
  const QString fallback = QStringLiteral("kavreldj_mix_session");
  const char* home = std::getenv("HOME");
  if (!home || !*home) home = std::getenv("USERPROFILE");
  // Without a home folder the result is a bare relative name; like the full path below it has no
  // file extension.
  if (!home || !*home) return fallback;
  const QString folder = mixRecordingsFolder(QString::fromLocal8Bit(home));
  // A fresh home folder may have no Music folder yet: it is made too, so a take never lands in
  // whatever folder the app happened to start in.
  if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder)) return fallback;
  // The time stamp resolves to one second, so two calls within the same second give the same path.
  return folder + QStringLiteral("/KavrelDJ_Mix_") +
         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
}

}  // namespace kavrel::app
