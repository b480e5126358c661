// The DMX lighting set-up of the library tools: the fixture patch, the scenes, the manual look and
// its macros, and the frames built from the playing deck and sent through the engine.
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "controller/kavrel_controller.h"
#include "crates/tools/pro_library_edit_service.h"
#include "ffi/kavrel_bindings.h"

namespace kavrel::app {

namespace {

// Holds a value to the 0..255 range of a DMX channel: 300 becomes 255 and -5 becomes 0, with no
// wrap-around.
int byte(int v) { return std::clamp(v, 0, 255); }

// The keys are the engine's side of the contract for a fixture in a frame request, so renaming one
// changes what the engine is asked, not just a label.
QVariantMap fixtureJson(const DmxFixtureEntry& f) {
  return {{QStringLiteral("id"), f.id},
          {QStringLiteral("name"), f.name},
          {QStringLiteral("startChannel"), f.startChannel},
          {QStringLiteral("channelCount"), f.channelCount},
          {QStringLiteral("group"), f.group},
          {QStringLiteral("enabled"), f.enabled}};
}

}  // namespace

void ProLibraryEditService::upsertDmxFixture(const DmxFixtureEntry& fixture) {
  // The id alone decides between replacing and appending. A replaced fixture keeps its place in
  // the list, which is also its place in the frame request and in the saved file.
  const auto it = std::find_if(dmxFixtures.begin(), dmxFixtures.end(),
                               [&](const DmxFixtureEntry& f) { return f.id == fixture.id; });
  if (it != dmxFixtures.end())
    *it = fixture;
  else
    dmxFixtures.push_back(fixture);
  changedAndSaved();
}

// Merges into the look already held: a value that is absent keeps what an earlier call, scene or
// macro left there. Passing only a red of 300 sets red to 255 and leaves the other channels alone.
// Tilt has no entry in the look and stays as it was.
void ProLibraryEditService::setDmxManualOverride(const ManualLook& look) {
  dmxManualOverride = true;
  if (look.r) dmxManualR = byte(*look.r);
  if (look.g) dmxManualG = byte(*look.g);
  if (look.b) dmxManualB = byte(*look.b);
  if (look.dimmer) dmxManualDimmer = byte(*look.dimmer);
  if (look.strobe) dmxManualStrobe = byte(*look.strobe);
  if (look.pan) dmxManualPan = byte(*look.pan);
  transmitCurrentDmxFrame();
  emit changed();
}

void ProLibraryEditService::selectLightingScene(const QString& sceneId) {
  const auto it = std::find_if(lightingScenes.begin(), lightingScenes.end(),
                               [&](const DmxLightingScene& s) { return s.id == sceneId; });
  // An unknown id leaves before anything is touched, so no frame is built and no signal goes out.
  if (it == lightingScenes.end()) return;
  selectedLightingSceneId = it->id;
  dmxManualR = it->r;
  dmxManualG = it->g;
  dmxManualB = it->b;
  dmxManualDimmer = it->dimmer;
  dmxManualStrobe = it->strobe;
  dmxManualPan = it->pan;
  dmxManualTilt = it->tilt;
  // The frame goes before the signal, so that listeners reading dmxStatus in response to `changed`
  // find the text of this frame.
  transmitCurrentDmxFrame();
  emit changed();
}

void ProLibraryEditService::triggerLightingMacro(const QString& macro) {
  // Shared start of the macros that set a look: it ends a blackout and switches the manual values
  // on, without which the colours set next would not be put in the request.
  auto look = [this] {
    dmxBlackout = false;
    dmxManualOverride = true;
  };
  if (macro == QLatin1String("Blackout")) {
    // Blackout toggles, so triggering it twice restores the light. The manual values are left
    // alone and come back unchanged.
    dmxBlackout = !dmxBlackout;
  } else if (macro == QLatin1String("Strobe Burst")) {
    look();
    // Also a toggle: from 0 the strobe goes to 230, and from any other value, a scene's 180 for
    // instance, it goes back to 0.
    dmxManualStrobe = dmxManualStrobe == 0 ? 230 : 0;
  } else if (macro == QLatin1String("Drop Flash")) {
    look();
    dmxManualR = 232, dmxManualG = 163, dmxManualB = 61, dmxManualDimmer = 255;
  } else if (macro == QLatin1String("Warm Wash")) {
    look();
    dmxManualR = 224, dmxManualG = 109, dmxManualB = 68, dmxManualDimmer = 190, dmxManualStrobe = 0;
  } else if (macro == QLatin1String("Auto Follow")) {
    dmxBlackout = false;
    dmxManualOverride = false;
  }
  // Reached for an unknown macro name too, which changes no value but still sends a frame and
  // notifies.
  transmitCurrentDmxFrame();
  emit changed();
}

void ProLibraryEditService::setDmxTargetHost(const QString& host) {
  const QString trimmed = host.trimmed();
  if (!trimmed.isEmpty()) dmxTargetHost = trimmed;
  changedAndSaved();
}

void ProLibraryEditService::setDmxAutoLiveTransmit(bool on) {
  // Set before any frame is built, because nextDmxFrameRequest copies this flag into "transmit".
  dmxAutoLiveTransmit = on;
  // The old timer goes in both directions, so switching on twice still leaves a single timer.
  // deleteLater postpones the deletion to the event loop, which keeps a call made from the timer's
  // own timeout from destroying it while it is emitting.
  if (dmxLiveTimer_) {
    dmxLiveTimer_->stop();
    dmxLiveTimer_->deleteLater();
    dmxLiveTimer_ = nullptr;
  }
  if (on) {
    dmxLiveTimer_ = new QTimer(this);
    dmxLiveTimer_->setObjectName(QStringLiteral("dmxLiveTimer"));
    dmxLiveTimer_->setTimerType(Qt::PreciseTimer);
    dmxLiveTimer_->setInterval(50);
    connect(dmxLiveTimer_, &QTimer::timeout, this, [this] {
      // A disposed controller has no engine to send through: the timer ends with it.
      if (controller_.isDisposed()) {
        dmxLiveTimer_->stop();
        return;
      }
      transmitCurrentDmxFrame();
    });
    dmxLiveTimer_->start();
  }
  transmitCurrentDmxFrame();
  emit changed();
}

bool ProLibraryEditService::dmxLiveTimerRunning() const { return dmxLiveTimer_ && dmxLiveTimer_->isActive(); }

// Takes the first section in list order that holds the playhead, both ends included: with sections
// 0..32 and 32..64, position 32 belongs to the first. No track, no matching section or an
// unrecognised label all give "verse".
QString ProLibraryEditService::lightingPhrase(const KavrelDeckState& deck) {
  if (!deck.track) return QStringLiteral("verse");
  for (const TrackSection& s : deck.track->sections) {
    // Written as a negated range so that a NaN position or bound fails the comparison and the
    // section is skipped.
    if (!(s.startS <= deck.positionS && deck.positionS <= s.endS)) continue;
    const QString label = s.label.toLower();
    // The order of these tests settles labels with several words in them: "Build to Drop" is a
    // "build", and "Breakdown" is a "break".
    if (label.contains(QLatin1String("intro"))) return QStringLiteral("intro");
    if (label.contains(QLatin1String("build"))) return QStringLiteral("build");
    if (label.contains(QLatin1String("drop")) || label.contains(QLatin1String("chorus"))) return QStringLiteral("drop");
    if (label.contains(QLatin1String("break"))) return QStringLiteral("break");
    if (label.contains(QLatin1String("outro"))) return QStringLiteral("outro");
    return QStringLiteral("verse");
  }
  return QStringLiteral("verse");
}

QVariantMap ProLibraryEditService::nextDmxFrameRequest() {
  // Runs 1..255 and never gives 0: 254 becomes 255, and 255 % 255 + 1 becomes 1.
  dmxSequence = (dmxSequence % 255) + 1;
  const KavrelDeckState& a = controller_.deck(KavrelDeckId::a);
  const KavrelDeckState& b = controller_.deck(KavrelDeckId::b);
  // Deck b leads only while it plays and deck a does not. With both playing or both stopped, deck
  // a is the source.
  const KavrelDeckState& source = !a.isPlaying && b.isPlaying ? b : a;
  const KavrelControllerState& st = controller_.state();
  const QVariantMap bridge{{QStringLiteral("enabled"), true},
                           {QStringLiteral("protocol"), lightingProtocolWire(st.lightingProtocol)},
                           {QStringLiteral("universe"), dmxUniverse},
                           {QStringLiteral("masterDimmer"), dmxManualDimmer},
                           {QStringLiteral("strobeArmed"), st.strobeArmed || dmxManualStrobe >= 1},
                           {QStringLiteral("blackout"), dmxBlackout}};
  // Mean of the two channel levels, so 0.4 and 0.8 give 0.6. It is tested for finiteness further
  // down before clamping, since std::clamp would let a NaN through.
  const double bass = (source.levelLeft + source.levelRight) / 2;
  QVariantList fixtures;
  for (const DmxFixtureEntry& f : dmxFixtures) fixtures.append(fixtureJson(f));
  QVariantMap request{{QStringLiteral("bridge"), bridge},
                      {QStringLiteral("phrase"), lightingPhrase(source)},
                      {QStringLiteral("beatPhase"), std::isfinite(source.beatPhase) ? source.beatPhase : 0.0},
                      {QStringLiteral("bassEnergy"), std::isfinite(bass) ? std::clamp(bass, 0.0, 1.0) : 0.0},
                      {QStringLiteral("barIndex"), std::max(1, source.barIndex)},
                      {QStringLiteral("sequence"), dmxSequence},
                      {QStringLiteral("transmit"), dmxAutoLiveTransmit},
                      {QStringLiteral("targetHost"), dmxTargetHost},
                      {QStringLiteral("fixtures"), fixtures}};
  // The key is present only while the override is on; its absence is how the request says that no
  // manual look applies.
  if (dmxManualOverride)
    request.insert(QStringLiteral("manualOverride"),
                   QVariantMap{{QStringLiteral("r"), dmxManualR},
                               {QStringLiteral("g"), dmxManualG},
                               {QStringLiteral("b"), dmxManualB},
                               {QStringLiteral("dimmer"), dmxManualDimmer},
                               {QStringLiteral("strobe"), dmxManualStrobe},
                               {QStringLiteral("pan"), dmxManualPan},
                               {QStringLiteral("tilt"), dmxManualTilt}});
  return request;
}

// Each call uses up a sequence number, even when the engine then fails. Every failure returns
// early and leaves the previous dmxStatus standing. The method emits nothing itself; the setters
// in this part notify after it.
void ProLibraryEditService::transmitCurrentDmxFrame() {
  const QVariantMap request = nextDmxFrameRequest();
  std::optional<QVariantMap> reply;
  try {
    reply = controller_.bindings().evaluateLightingFrameJson(request);
  } catch (const std::exception&) {
    return;
  }
  // The type is checked as well as the value because QVariant::toBool also converts text and
  // numbers, and only a real boolean true counts as success.
  if (!reply || reply->value(QStringLiteral("ok")).typeId() != QMetaType::Bool || !reply->value(QStringLiteral("ok")).toBool())
    return;
  const QVariant frameValue = reply->value(QStringLiteral("frame"));
  if (frameValue.typeId() != QMetaType::QVariantMap) return;
  const QVariantMap frame = frameValue.toMap();
  const QVariant sent = reply->value(QStringLiteral("transmitted"));
  const bool transmitted = sent.typeId() == QMetaType::Bool && sent.toBool();
  auto n = [&frame](const char* key) { return frame.value(QLatin1String(key)).toString(); };
  // A frame of 232, 163, 61 and dimmer 230 on universe 0 that was not sent reads "U0 LOCAL ·
  // RGB(232,163,61) DIM 230 · DROP" during a drop. A key missing from the frame shows as empty
  // text.
  dmxStatus = QStringLiteral("U%1 %2 · RGB(%3,%4,%5) DIM %6 · %7")
                  .arg(dmxUniverse)
                  .arg(transmitted ? QStringLiteral("TX LIVE") : QStringLiteral("LOCAL"))
                  .arg(n("r"), n("g"), n("b"), n("dimmer"), request.value(QStringLiteral("phrase")).toString().toUpper());
}

}  // namespace kavrel::app
