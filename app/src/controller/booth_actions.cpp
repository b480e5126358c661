// Booth actions: the lighting bridge frame, on-screen MIDI learn, arming and toggling the mix
// recording, the streaming switch, vinyl control (DVS) and scratch capture, the mix-point and
// tempo links, and the karaoke toggles on deck A's vocal stem.
#include <QJsonDocument>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <cmath>

#include "controller/kavrel_controller.h"
#include "ffi/binding_errors.h"
#include "ffi/transport_bindings.h"
#include "state/variant_number.h"

namespace kavrel::app {

namespace {

// Turns presses and gestures at the booth into changes of the shared state_, calls through
// bindings_ and one-line status notices. A handler typically writes its new flag first, passes it
// on where an engine or bridge is involved, sets the status from the result, and calls
// notifyListeners last, so that listeners see the finished state. The small private steps
// (refreshLightingFrame, applyVocalMute) leave that notification to their callers. Replies from
// the bindings arrive as loosely typed variant maps, so their types are checked before state_
// takes values from them.
std::string utf8(const QString& s) { return s.toStdString(); }

QByteArray dumped(const nlohmann::ordered_json& j) { return QByteArray::fromStdString(j.dump()); }

// Strict on purpose: QVariant::toBool would also turn a nonzero number or the text "true" into
// true, while a reply counts as ok here only with a real boolean.
bool isTrue(const QVariant& v) { return v.typeId() == QMetaType::Bool && v.toBool(); }

// False for NaN and infinity as well as for a value that variantNumber gives no number for.
bool isFiniteNumber(const QVariant& v) {
  const std::optional<double> n = variantNumber(v);
  return n && std::isfinite(*n);
}

}  // namespace

// Answers none when the operation went through, otherwise the text for the status line. Fetching
// the transport is inside the try too, so a transport that cannot be had is reported like a failed
// call. Only std::exception is caught; anything else passes through to the caller.
std::optional<QString> KavrelController::tryTransport(const std::function<void(TransportBindings&)>& operation) {
  try {
    operation(bindings_->transport());
    return std::nullopt;
  } catch (const std::exception& e) {
    return QStringLiteral("Transport unavailable: ") + QString::fromUtf8(e.what());
  }
}

// ---- Lighting -----------------------------------------------------------------------------------

QByteArray KavrelController::lightingFrameRequestJson() const {
  // The phrase, beat phase and bar follow deck A alone; the other decks do not influence the
  // frame.
  const KavrelDeckState& a = deck(KavrelDeckId::a);
  nlohmann::ordered_json bridge;
  bridge["enabled"] = state_.lightingEnabled;
  bridge["protocol"] = utf8(lightingProtocolWire(state_.lightingProtocol));
  bridge["universe"] = 0;
  bridge["masterDimmer"] = 235;
  bridge["strobeArmed"] = state_.strobeArmed;
  bridge["blackout"] = false;
  nlohmann::ordered_json request;
  request["bridge"] = std::move(bridge);
  request["phrase"] = a.isPlaying ? "drop" : "verse";
  // JSON has no NaN or infinity, so a beat phase that is not finite is sent as an explicit null.
  request["beatPhase"] = std::isfinite(a.beatPhase) ? nlohmann::ordered_json(a.beatPhase) : nlohmann::ordered_json(nullptr);
  request["bassEnergy"] = 0.85;
  request["barIndex"] = a.barIndex;
  return dumped(request);
}

void KavrelController::refreshLightingFrame() {
  // The request is built as JSON text and decoded into the variant map that the binding takes,
  // which keeps lightingFrameRequestJson the single place that defines its fields.
  const QVariantMap request = QJsonDocument::fromJson(lightingFrameRequestJson()).toVariant().toMap();
  const std::optional<QVariantMap> reply = bindings_->evaluateLightingFrameJson(request);
  const QString label = lightingProtocolLabel(state_.lightingProtocol);
  // The frame is used only if ok is a real true and frame is a map. Any other answer, or none,
  // falls to the summary below, which is made from local state alone.
  if (reply && isTrue(reply->value(QStringLiteral("ok"))) &&
      reply->value(QStringLiteral("frame")).typeId() == QMetaType::QVariantMap) {
    const QVariantMap frame = reply->value(QStringLiteral("frame")).toMap();
    // The five-argument arg() replaces all markers in one pass, so a percent sign inside the label
    // or a value is not taken for a marker. A channel absent from the frame shows as empty text.
    state_.lightingSummary = QStringLiteral("%1 · RGB(%2,%3,%4) · DIM %5")
                                 .arg(label, frame.value(QStringLiteral("r")).toString(),
                                      frame.value(QStringLiteral("g")).toString(),
                                      frame.value(QStringLiteral("b")).toString(),
                                      frame.value(QStringLiteral("dimmer")).toString());
  } else {
    state_.lightingSummary = label + QStringLiteral(" · ") +
                             (state_.strobeArmed ? QStringLiteral("STROBE ARMED") : QStringLiteral("BEAT LOCKED"));
  }
}

void KavrelController::toggleLightingStrobe() {
  // The flag is flipped before the refresh because both the request and the fallback summary read
  // it.
  state_.strobeArmed = !state_.strobeArmed;
  refreshLightingFrame();
  notifyListeners();
}

void KavrelController::setLightingProtocol(KavrelLightingProtocol protocol) {
  state_.lightingProtocol = protocol;
  // Must run before setStatus: the notice quotes lightingSummary, which would otherwise still
  // describe the previous protocol.
  refreshLightingFrame();
  setStatus(StatusNotice{QStringLiteral("Lighting Bridge Output: ") + state_.lightingSummary, StatusKind::result});
  notifyListeners();
}

// ---- On-screen MIDI learn -----------------------------------------------------------------------

void KavrelController::openMidiLearn() {
  state_.midiLearnOpen = true;
  notifyListeners();
}

void KavrelController::startMidiLearn(const QString& target) {
  state_.midiLearnOpen = true;
  state_.midiLearnTarget = target;
  state_.midiLearnWindowSeconds = 10;
  // A conflict left from an earlier target would otherwise be shown against the new one. Existing
  // mappings stay.
  state_.midiLearnConflict.reset();
  notifyListeners();
}

// Gives the target control 17, unless another target holds it and overwrite is false. Example:
// with "Play Deck A" on 17, binding "Sync Deck B" records "Play Deck A" as the conflict and
// changes no mapping; the same call with overwrite removes "Play Deck A" and binds "Sync Deck B".
void KavrelController::bindMidiLearn(const QString& target, bool overwrite) {
  constexpr int kControl = 17;
  std::optional<QString> holder;
  // The target itself is skipped, so binding it again is no conflict. The holder's name is copied
  // out and the erase waits until the loop has ended, since erasing inside it would invalidate the
  // iteration.
  for (const auto& [name, control] : state_.midiLearnMappings)
    if (name != target && control == kControl) {
      holder = name;
      break;
    }
  if (!holder || overwrite) {
    if (holder) state_.midiLearnMappings.erase(*holder);
    state_.midiLearnMappings[target] = kControl;
    state_.midiLearnTarget.reset();
    state_.midiLearnConflict.reset();
  } else {
    // midiLearnTarget is kept here, unlike after a successful bind, so the learn is still open for
    // a second call with overwrite.
    state_.midiLearnConflict = holder;
  }
  notifyListeners();
}

// Ends the learn but leaves the panel open, whereas closeMidiLearn shuts the panel as well.
// Neither touches the mappings.
void KavrelController::cancelMidiLearn() {
  state_.midiLearnTarget.reset();
  state_.midiLearnConflict.reset();
  notifyListeners();
}

void KavrelController::closeMidiLearn() {
  state_.midiLearnOpen = false;
  state_.midiLearnTarget.reset();
  state_.midiLearnConflict.reset();
  notifyListeners();
}

// Reads a free-text target by keyword, ignoring case and outer spaces. Example: "Hot Cue 3 Deck B"
// gives deck "b" and control kind "hot_cue" with index 2.
QByteArray KavrelController::encodeLearnTargetJson(const QString& target) {
  const QString t = target.trimmed().toLower();
  std::optional<QString> deck;
  for (const QString& letter : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")}) {
    // The deck is named either as "deck b" anywhere or as a lone last letter, as in "play b".
    // Letters are tried from a to d and the first match wins.
    if (t.contains(QStringLiteral("deck ") + letter) || t.endsWith(QStringLiteral(" ") + letter)) {
      deck = letter;
      break;
    }
  }
  nlohmann::ordered_json control;
  bool deckless = false;
  auto has = [&t](const char* word) { return t.contains(QLatin1String(word)); };
  // The order of these tests matters: "hot cue" has to come before "cue", which it contains, or
  // each hot cue would be read as the plain cue button.
  if (has("crossfader")) {
    control["kind"] = "crossfader";
    deckless = true;
  } else if (has("play")) {
    control["kind"] = "play";
  } else if (has("hot cue")) {
    control["kind"] = "hot_cue";
    const QRegularExpressionMatch digits = QRegularExpression(QStringLiteral("\\d+")).match(t);
    long long number = 0;
    if (digits.hasMatch()) {
      bool ok = false;
      number = digits.captured(0).toLongLong(&ok);
      if (!ok) number = 8;  // a run too long to read is far above the last pad
    }
    // Pads are counted from 1 in the text and from 0 in the JSON, held to 0 to 7: "hot cue 8"
    // gives 7, "hot cue 12" also 7, and "hot cue 0" or no number gives 0.
    control["index"] = digits.hasMatch() ? std::clamp<long long>(number - 1, 0, 7) : 0;
  } else if (has("filter")) {
    control["kind"] = "filter";
  } else if (has("cue")) {
    control["kind"] = "cue";
  } else if (has("sync")) {
    control["kind"] = "sync";
  } else if (has("tempo")) {
    control["kind"] = "tempo_fader";
  } else if (has("volume")) {
    control["kind"] = "volume_fader";
  } else if (has("loop")) {
    control["kind"] = "loop_toggle";
  } else {
    control["kind"] = "play";
  }
  nlohmann::ordered_json out;
  // The crossfader belongs to no deck, so its deck is null even if the text names one. Any other
  // target without a deck goes to deck A.
  out["deck"] = deckless ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(utf8(deck.value_or(QStringLiteral("a"))));
  out["control"] = std::move(control);
  return dumped(out);
}

// ---- Recording and streaming --------------------------------------------------------------------

void KavrelController::toggleRecordSetArmed() {
  state_.recordSetArmed = !state_.recordSetArmed;
  const bool recordingNow = recording().isRecording();
  // The recorder is toggled only when it disagrees with the new switch position: arming while a
  // take already runs starts nothing. toggleRecording notifies the listeners itself, hence the
  // early return.
  if (state_.recordSetArmed != recordingNow) {
    toggleRecording();
    return;
  }
  notifyListeners();
}

void KavrelController::toggleRecording() {
  RecordingStateController& r = recording();
  // The poll comes before the snapshot is read, as the phase decides what the press does:
  // recording stops the take, finalising leaves the recorder alone, and any other phase starts a
  // new take.
  r.poll();
  const std::optional<RecordingStatusSnapshot>& snapshot = r.snapshot();
  if (!snapshot) {
    // Without the recorder's status no take starts: the press is answered with why.
    r.stop();
    if (const std::optional<QString> why = r.notice()) setStatus(StatusNotice{*why, StatusKind::refusal});
  } else if (snapshot->phase == RecordingPhase::recording)
    r.stop();
  else if (snapshot->phase != RecordingPhase::finalising)
    r.start(static_cast<int>(state_.recordingFormat), neighbours_.routinePacks
                                                           ? neighbours_.routinePacks->resolveRecordingOutputPath()
                                                           : QStringLiteral("kavreldj_mix_session"));
  notifyListeners();
}

void KavrelController::setRecordingFormat(KavrelRecordingFormat format) {
  state_.recordingFormat = format;
  notifyListeners();
}

void KavrelController::toggleStreaming() {
  // The switch only goes live when a provider can stream; otherwise it stays off and says why.
  const std::optional<QString> reason = streamingUnavailableReason_
                                            ? streamingUnavailableReason_()
                                            : std::optional<QString>(QStringLiteral("Not available in this build."));
  // The reason blocks only switching on. A stream that is already on can be switched off even if
  // its provider has become unavailable.
  if (reason && !state_.streamingOn) {
    setStatus(StatusNotice{*reason, StatusKind::refusal});
  } else {
    state_.streamingOn = !state_.streamingOn;
  }
  notifyListeners();
}

void KavrelController::setStreamProtocol(KavrelStreamProtocol protocol) {
  state_.streamProtocol = protocol;
  notifyListeners();
}

// ---- Vinyl control and scratch ------------------------------------------------------------------

void KavrelController::setDvsPitchPlayRange(const QString& range) {
  state_.dvsPitchPlayRange = range;
  setStatus(StatusNotice{QStringLiteral("DVS Pitch Play Range: ") + range, StatusKind::result});
  notifyListeners();
}

void KavrelController::toggleDvsSilentCue() {
  state_.dvsSilentCue = !state_.dvsSilentCue;
  bindings_->setDvsSilentCue(state_.dvsSilentCue);
  setStatus(StatusNotice{state_.dvsSilentCue ? QStringLiteral("DVS Silent Cue ARMED — Deck A muted until Hot Cue hit")
                                             : QStringLiteral("DVS Silent Cue OFF"),
                         StatusKind::result});
  notifyListeners();
}

void KavrelController::toggleDvsStickerLock() {
  state_.dvsStickerLock = !state_.dvsStickerLock;
  std::optional<QString> failure;
  // Without an engine handle only the flag changes and no call is made. With one, deck index 0
  // gets mode 1 for lock on and 2 for off, and an exception from the call replaces the usual
  // notice.
  if (bindings_->engineHandle() != nullptr) {
    const int mode = state_.dvsStickerLock ? 1 : 2;
    failure = tryTransport([mode](TransportBindings& t) { t.setDvsMode(0, mode); });
  }
  setStatus(failure ? StatusNotice{*failure, StatusKind::failure}
                    : StatusNotice{state_.dvsStickerLock ? QStringLiteral("DVS Virtual Sticker Lock ON (12 o'clock cue snap)")
                                                         : QStringLiteral("DVS Virtual Sticker Lock OFF"),
                                   StatusKind::result});
  notifyListeners();
}

void KavrelController::captureScratchPad(KavrelDeckId id) {
  const QVariantMap reply = bindings_->captureScratchDeck(deckIndex(id));
  const QVariant error = reply.value(QStringLiteral("error"));
  // The failure notice is set first and replaced only after the reply passes each check below, so
  // every way of falling short leaves it standing without a branch of its own.
  setStatus(
      StatusNotice{QStringLiteral("Scratch capture failed: ") +
                       (error.isValid() && !error.isNull() ? error.toString() : QStringLiteral("engine waveform unavailable")),
                   StatusKind::failure});
  const QVariant waveform = reply.value(QStringLiteral("waveform"));
  if (isTrue(reply.value(QStringLiteral("ok"))) && waveform.typeId() == QMetaType::QVariantList) {
    const QVariantList points = waveform.toList();
    // The empty test is needed because all_of is true for an empty list. The points are checked
    // before the deck is touched, so a reply with one bad point leaves the previous waveform in
    // place.
    if (!points.isEmpty() && std::all_of(points.begin(), points.end(), isFiniteNumber)) {
      std::vector<double> values;
      values.reserve(static_cast<std::size_t>(points.size()));
      for (const QVariant& p : points) values.push_back(p.toDouble());
      deckRef(id).scratchWaveform = std::move(values);
      setStatus(StatusNotice{QStringLiteral("Captured 4.0s scratch slip loop from Deck ") + deckLetter(id), StatusKind::result});
    }
  }
  notifyListeners();
}

void KavrelController::sendScratchGesture(KavrelDeckId id, bool moving, bool touching, double amount) {
  deckRef(id).scratchTouch = touching;
  bindings_->pushScratchGesture(deckIndex(id), moving, touching, amount);
  notifyListeners();
}

// ---- Links and karaoke --------------------------------------------------------------------------

void KavrelController::toggleMixPointLink() {
  state_.mixPointLinkArmed = !state_.mixPointLinkArmed;
  if (state_.mixPointLinkArmed) {
    const KavrelDeckState& a = deck(KavrelDeckId::a);
    const double bpm = clampHigh(a.bpm * a.tempoRatio, 60.0, 200.0);
    // The trigger lies at 72 % of the track, but no earlier than 16 s, which also covers an
    // unknown duration. At 120 BPM a 300 s track gives 216 s, sent as 216 * 120 / 60 = 432 beats;
    // a 20 s track gives 14.4 s, raised to 16 s, or 32 beats.
    const double seconds = std::max(0.72 * (std::isfinite(a.durationS) ? a.durationS : 0.0), 16.0);
    bindings_->armMixPointLink(seconds * bpm / 60.0);
    setStatus(StatusNotice{QStringLiteral("Mix Point Link Armed (RT Auto-Trigger @ %1s)").arg(QString::number(seconds, 'f', 0)),
                           StatusKind::result});
  } else {
    bindings_->disarmMixPointLink();
    setStatus(StatusNotice{QStringLiteral("Mix Point Link Disarmed"), StatusKind::result});
  }
  notifyListeners();
}

void KavrelController::toggleAbletonLink() {
  // The link stays off on every press; the press is answered with a refusal.
  state_.tempoLinkOn = false;
  setStatus(StatusNotice{QStringLiteral("Ableton Link unavailable — pending Ableton Link SDK licence & network session"),
                         StatusKind::refusal});
  notifyListeners();
}

// Keeps the mute flag, the stored gain and the engine's gain for deck A's vocals in step. Unmuting
// sets the gain to 1.0, whatever it was before the mute.
void KavrelController::applyVocalMute(bool muted) {
  KavrelDeckState& a = deckRef(KavrelDeckId::a);
  const auto vocals = static_cast<std::size_t>(KavrelStemRole::vocals);
  a.stemMuted[vocals] = muted;
  a.stemGains[vocals] = muted ? 0.0 : 1.0;
  bindings_->setStemGain(0, static_cast<int>(KavrelStemRole::vocals), a.stemGains[vocals]);
}

void KavrelController::toggleKaraokeVocalMute() {
  state_.karaokeVocalMute = !state_.karaokeVocalMute;
  applyVocalMute(state_.karaokeVocalMute);
  setStatus(StatusNotice{state_.karaokeVocalMute ? QStringLiteral("Instant AI Karaoke: Vocal Stem Muted on Deck A")
                                                 : QStringLiteral("Instant AI Karaoke: Vocal Stem Restored"),
                         StatusKind::result});
  notifyListeners();
}

void KavrelController::toggleKaraokeCleanCensor() {
  state_.karaokeCleanCensor = !state_.karaokeCleanCensor;
  // Releasing the censor must not bring the vocals back while the karaoke mute is still on: with
  // the censor off and the mute on, the stem stays at gain 0.
  applyVocalMute(state_.karaokeCleanCensor || state_.karaokeVocalMute);
  setStatus(StatusNotice{state_.karaokeCleanCensor ? QStringLiteral("Clean Censor Active: Vocal Stem Muted")
                                                   : QStringLiteral("Clean Censor Released"),
                         StatusKind::result});
  notifyListeners();
}

}  // namespace kavrel::app
