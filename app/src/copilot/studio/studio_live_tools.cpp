// The studio's live tools: sixteen clip slots on sampler pads 32..47 that capture deck A's loop and
// play it in sync, the microphone's voice effects (one mask to the engine), dry takes written as
// WAV files, voice drops that duck deck A's vocals for one bar, and the guide vocal level.
#include <QDir>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "controller/kavrel_controller.h"
#include "copilot/studio/studio_mashup_service.h"
#include "ffi/kavrel_bindings.h"

namespace kavrel::widgets {

// The copy is marked as holding a clip whether it plays or stops, and the label stays unless a new
// one is given.
StudioClipSlot StudioClipSlot::copyWith(bool playing, const std::optional<QString>& newLabel) const {
  StudioClipSlot next = *this;
  next.isPlaying = playing;
  if (newLabel) next.label = *newLabel;
  next.hasClip = true;
  return next;
}

StudioLiveToolsPort& studioLiveToolsOf(app::KavrelController& controller) {
  return app::StudioMashupService::of(controller);
}

}  // namespace kavrel::widgets

namespace kavrel::app {

namespace {

constexpr int kFirstClipPad = 32;
constexpr int kClipSlotCount = 16;
// Microphone route bits.
constexpr int kMicToMaster = 1;
constexpr int kMicToRecording = 4;
constexpr int kMicAutoTalkover = 8;

// The finite check is needed because clamp would let NaN through; such a tempo becomes 120.
double clipTempo(double bpm) { return std::isfinite(bpm) ? std::clamp(bpm, 60.0, 200.0) : 120.0; }

// A label of at most 14 characters: longer ones keep 13 and end in "…".
QString slotLabel(const QString& text) { return text.size() > 14 ? text.left(13) + QStringLiteral("…") : text; }

// The default timer: a single-shot QTimer owned by `owner`, gone once it fired or was cancelled.
StudioMashupService::OneShotTimer qtOneShotTimer(QObject* owner) {
  return [owner](int delayMs, std::function<void()> fire) -> std::function<void()> {
    // The guarded pointer turns null once the timer is deleted, so calling the canceller after the
    // timer has fired does nothing.
    QPointer<QTimer> timer = new QTimer(owner);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, owner, [timer, fire = std::move(fire)] {
      timer->deleteLater();
      fire();
    });
    timer->start(delayMs);
    return [timer] {
      if (!timer) return;
      timer->stop();
      timer->deleteLater();
    };
  };
}

}  // namespace

// Slot 5, for example, gets role 5 % 4 = 1, BASS, and row 5 / 4 + 1 = 2, so its label is "BASS 2A"
// with 8 bars. The first four slots have 4 bars, and the first eight start marked as holding a
// clip.
std::vector<StudioClipSlot> StudioMashupService::seededClipSlots() {
  static const char* roles[] = {"DRUMS", "BASS", "SYNTH", "VOX"};
  std::vector<StudioClipSlot> out;
  for (int i = 0; i < kClipSlotCount; ++i) {
    StudioClipSlot s;
    s.index = i;
    s.role = QLatin1String(roles[i % 4]);
    s.label = QStringLiteral("%1 %2A").arg(s.role).arg(i / 4 + 1);
    s.bars = i < 4 ? 4 : 8;
    s.hasClip = i < 8;
    out.push_back(s);
  }
  return out;
}

void StudioMashupService::setOneShotTimer(OneShotTimer timer) {
  // An empty function selects the default timer, so the stored one can be called without a check.
  oneShotTimer_ = timer ? std::move(timer) : qtOneShotTimer(this);
}

// ---- Clip slots ----

void StudioMashupService::playClipPad(int pad, int bars, double bpm) {
  KavrelBindings& engine = controller_.bindings();
  // Length is passed in beats, four to a bar, so 8 bars give 32. The pad is configured and synced
  // before it is triggered, so that it starts with these settings.
  engine.configureSamplerSlot(pad, false, true, bpm, bars * 4.0);
  engine.setSamplerPadSyncQuantize(pad, true, bpm);
  engine.triggerSampler(pad, 1.0);
}

void StudioMashupService::toggleClipSlot(int index) {
  if (index < 0 || index >= static_cast<int>(clipSlots_.size())) return;
  StudioClipSlot& slot = clipSlots_[static_cast<std::size_t>(index)];
  const bool playing = !slot.isPlaying;
  const double bpm = clipTempo(controller_.state().masterBpm);
  const int pad = index + kFirstClipPad;
  if (playing) {
    // Only an empty slot captures deck A's loop. copyWith below then marks it as filled, so later
    // toggles replay that capture instead of replacing it.
    if (!slot.hasClip) controller_.bindings().captureDeckLoopToSamplerPad(0, pad, slot.bars * 4.0);
    playClipPad(pad, slot.bars, bpm);
  } else {
    controller_.bindings().stopSamplerPad(pad);
  }
  slot = slot.copyWith(playing);
  emit changed();
}

// Unlike the toggle, this captures even when the slot already holds a clip, starts it at once and
// renames it after the deck's track, or "Live Loop" with the slot number when no track is loaded.
void StudioMashupService::captureDeckLoopToClipSlot(int index) {
  if (index < 0 || index >= static_cast<int>(clipSlots_.size())) return;
  StudioClipSlot& slot = clipSlots_[static_cast<std::size_t>(index)];
  const KavrelDeckState& a = controller_.deck(KavrelDeckId::a);
  // The tempo as heard on the deck: 120 BPM at a ratio of 1.05 gives 126. At 40 or below it counts
  // as unknown and the master tempo is used.
  const double deckBpm = a.bpm * a.tempoRatio;
  const double bpm = clipTempo(deckBpm > 40 ? deckBpm : controller_.state().masterBpm);
  const int pad = index + kFirstClipPad;
  controller_.bindings().captureDeckLoopToSamplerPad(0, pad, slot.bars * 4.0);
  playClipPad(pad, slot.bars, bpm);
  const QString label = a.track ? a.track->title : QStringLiteral("Live Loop %1").arg(index + 1);
  slot = slot.copyWith(true, slotLabel(label));
  emit changed();
}

// ---- Voice effects ----

int StudioMashupService::voiceFxMask() const {
  // One bit for each effect, so de-ess with reverb is 1 + 4 = 5. voxSwapOn_ has no bit, as it acts
  // in the voice drop and not on the microphone.
  return (deessOn_ ? 1 : 0) | (compOn_ ? 2 : 0) | (verbOn_ ? 4 : 0) | (doublerOn_ ? 8 : 0) | (aiCleanOn_ ? 16 : 0);
}

void StudioMashupService::sendVoiceFxMask() {
  const int mask = voiceFxMask();
  KavrelBindings& engine = controller_.bindings();
  // The microphone is routed before the effects are sent, and only when at least one is on.
  // Switching the last effect off clears the mask but leaves the route alone.
  if (mask != 0) {
    const bool autoTalkover = controller_.state().talkoverMode == QLatin1String("AUTO");
    engine.setMicControlSafe(kMicToMaster | kMicToRecording | (autoTalkover ? kMicAutoTalkover : 0));
  }
  engine.setMicVoiceFxMask(mask);
}

bool StudioMashupService::voiceFxOn(const QString& id) const {
  // The order must match kVoiceFxIds and the pointer array in toggleVoiceFx, since the position in
  // the id list selects the flag. An unknown id reads as off.
  const bool flags[] = {deessOn_, compOn_, verbOn_, doublerOn_, aiCleanOn_, voxSwapOn_};
  for (std::size_t i = 0; i < widgets::kVoiceFxIds.size(); ++i)
    if (id == QLatin1String(widgets::kVoiceFxIds[i])) return flags[i];
  return false;
}

void StudioMashupService::toggleVoiceFx(const QString& id) {
  bool* flags[] = {&deessOn_, &compOn_, &verbOn_, &doublerOn_, &aiCleanOn_, &voxSwapOn_};
  for (std::size_t i = 0; i < widgets::kVoiceFxIds.size(); ++i)
    if (id == QLatin1String(widgets::kVoiceFxIds[i])) *flags[i] = !*flags[i];
  sendVoiceFxMask();
  emit changed();
}

// ---- Dry takes ----

QString StudioMashupService::vocalTakesFolder() { return dataFolderPath() + QStringLiteral("/VocalTakes"); }

// The same call starts a take and, the next time, stops and stores it. The flag decides which half
// runs.
void StudioMashupService::toggleDryMicTakeRecording() {
  KavrelBindings& engine = controller_.bindings();
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  if (!isRecordingDryTake_) {
    isRecordingDryTake_ = true;
    dryTakeStartedAt_ = now;
    // Talkover is requested here whatever the talkover mode says, unlike in sendVoiceFxMask.
    engine.setMicControlSafe(kMicToMaster | kMicToRecording | kMicAutoTalkover);
    (void)engine.startDryMicTake();
    emit changed();
    return;
  }
  isRecordingDryTake_ = false;
  const QString folder = vocalTakesFolder();
  QDir().mkpath(folder);
  // Microseconds of this moment, kept above the previous take's so two takes never share a name.
  static std::int64_t lastStamp = 0;
  // If the clock has not moved on, or was set back, the stamp is one above the last: with both at
  // 1000 it becomes 1001.
  const std::int64_t stamp = std::max(now, lastStamp + 1);
  lastStamp = stamp;
  const QString path = folder + QStringLiteral("/take_") + QString::number(stamp) + QStringLiteral(".wav");
  const std::optional<QVariantMap> reply = engine.stopDryMicTakeWav(path);
  StudioDryTake take;
  // Numbered before the insert, so with three takes stored the new one is #4. It then goes to the
  // front, newest first.
  take.label = QStringLiteral("Dry Take #%1").arg(dryTakes_.size() + 1);
  take.wavPath = path;
  if (reply && reply->value(QStringLiteral("ok")).toBool()) {
    const QString written = reply->value(QStringLiteral("wavPath")).toString();
    // The path reported by the engine replaces the requested one only when it is not empty.
    if (!written.isEmpty()) take.wavPath = written;
    take.durationS = reply->value(QStringLiteral("durationS")).toDouble();
  }
  dryTakes_.insert(dryTakes_.begin(), take);
  dryTakeStartedAt_.reset();
  emit changed();
}

// ---- Voice drops and the guide vocal ----

int StudioMashupService::voiceDropRestoreMs(double bpm) {
  // One bar of four beats lasts 240 / BPM seconds: 120 BPM gives 2000 ms. Tempos limited to 60 to
  // 200 give 4000 to 1200 ms.
  return std::clamp(static_cast<int>(std::lround(240.0 / clipTempo(bpm) * 1000.0)), 800, 4000);
}

void StudioMashupService::triggerVocalSwapVoiceDrop(const QString& phrase) {
  const QString lower = phrase.toLower();
  const int pad = lower.contains(QStringLiteral("hand")) || lower.contains(QStringLiteral("put")) ? 6 : 7;
  const double bpm = clipTempo(controller_.state().masterBpm);
  controller_.bindings().setSamplerPadSyncQuantize(pad, false, bpm);
  // With the swap on, a second drop within the bar replaces the pending restore, which would
  // otherwise end the new duck early. At 120 BPM, drops at 0 and 1500 ms bring the vocals back at
  // 3500 ms, not at 2000.
  if (cancelVoiceDropRestore_) {
    std::function<void()> cancel = std::move(cancelVoiceDropRestore_);
    cancelVoiceDropRestore_ = nullptr;
    cancel();
  }
  if (voxSwapOn_) {
    controller_.setStemGain(KavrelDeckId::a, KavrelStemRole::vocals, 0.0);
    cancelVoiceDropRestore_ = oneShotTimer_(voiceDropRestoreMs(bpm), [this] {
      // Forgets the canceller first, as its timer is spent. The karaoke mute is read when the
      // timer fires, so a change made during the drop is respected.
      cancelVoiceDropRestore_ = nullptr;
      controller_.setStemGain(KavrelDeckId::a, KavrelStemRole::vocals, controller_.state().karaokeVocalMute ? 0.0 : 1.0);
    });
  }
  controller_.triggerVoiceDrop(phrase);
  emit changed();
}

void StudioMashupService::setGuideVocalLevel(double level) {
  // NaN or infinity becomes 0, since clamp alone would pass NaN on. The level goes to the same
  // deck A vocal gain that the voice drop lowers, so the latest write is the one that holds.
  guideVocalLevel_ = std::isfinite(level) ? std::clamp(level, 0.0, 1.0) : 0.0;
  controller_.setStemGain(KavrelDeckId::a, KavrelStemRole::vocals, guideVocalLevel_);
  emit changed();
}

}  // namespace kavrel::app
