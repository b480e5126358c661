// A recording AI action director for tests: every call is one line in the recording neighbours'
// call list ("director.releaseAllControls(1)", in order with the other ports' lines), the matrix
// switches change an in-memory matrix that is stored in `actionMatrixPath` after a real change,
// and the auto-DJ console reads the signature label a test sets.
#pragma once

#include <memory>

#include "recording_neighbours.h"
#include "director_port_fake.h"
#include "state/value_notifier.h"

namespace kavrel::app::test {

// Splits the port in two: getters answer straight from public fields and leave no line, while
// commands append one through record(). A matrix command records first and then hands the matrix's
// own answer to switched(), so the line proves that the call arrived and matrixRevision proves
// that it changed something. The hold and matrix listeners hang on that same revision, so a test
// that only assigns directorStatus or activeSignatureLabel wakes neither of them.
class RecordingDirector final : public DirectorPortFake {
 public:
  // The log must not be null: record() and callsOf() dereference it without a check.
  explicit RecordingDirector(std::shared_ptr<RecordingNeighbours> log) : log_(std::move(log)) {}

  QString directorStatus = QStringLiteral("AI Actions standing by");
  std::optional<QString> activeSignatureLabel;
  bool hamsterScratch = false;
  // While this is empty, matrix changes stay in memory but still raise the revision.
  QString actionMatrixPath;
  // Counts the matrix and hamster changes; its change is the port's notification.
  ValueNotifier<int> matrixRevision{0};

  // Searches the list shared with the other ports, so a prefix without "director." can return
  // their lines too.
  QStringList callsOf(const QString& prefix) const { return log_->callsOf(prefix); }

  QString statusText() override { return directorStatus; }
  Listenable holdChanges() override { return matrixRevision.listenable(); }
  Listenable matrixChanges() override { return matrixRevision.listenable(); }
  std::optional<QString> activeTransitionSignatureLabel() override { return activeSignatureLabel; }
  void stepMidTrackActions(double) override { record(QStringLiteral("director.stepMidTrackActions")); }
  void syncHardwareBoothFeedback() override { record(QStringLiteral("director.syncHardwareBoothFeedback")); }
  void syncAiLayerAudioEngine() override { record(QStringLiteral("director.syncAiLayerAudioEngine")); }
  void onUserSeek(KavrelDeckId deck, double seconds) override {
    // QString::number keeps six significant digits here, so a seek to 123.4567 is logged as
    // 123.457.
    record(QStringLiteral("director.onUserSeek(%1,%2)").arg(deckLetter(deck), QString::number(seconds)));
  }
  void onTrackLoaded(KavrelDeckId deck) override {
    record(QStringLiteral("director.onTrackLoaded(%1)").arg(deckLetter(deck)));
  }
  void dispose() override { record(QStringLiteral("director.dispose")); }
  void releaseAllControls(bool restore) override {
    record(QStringLiteral("director.releaseAllControls(%1)").arg(restore ? 1 : 0));
  }
  void clearHumanOverrides() override { record(QStringLiteral("director.clearHumanOverrides")); }

  void setActionEnabledForLevel(KavrelAiActionLevel level, AiActionKind kind, bool enabled) override {
    record(QStringLiteral("director.setActionEnabledForLevel(%1,%2,%3)")
               .arg(aiActionLevelName(level), aiActionKindName(kind), onOff(enabled)));
    // Recording comes before the change, so a switch already in the wanted position still leaves
    // its line, and a listener woken by the change finds the line in the list.
    switched(matrix.setActionEnabled(level, kind, enabled));
  }
  void setSignatureEnabledForLevel(KavrelAiActionLevel level, DjTransitionSignature signature, bool enabled) override {
    record(QStringLiteral("director.setSignatureEnabledForLevel(%1,%2,%3)")
               .arg(aiActionLevelName(level), transitionSignatureName(signature), onOff(enabled)));
    switched(matrix.setSignatureEnabled(level, signature, enabled));
  }
  void setScratchChildEnabledForLevel(KavrelAiActionLevel level, DjScratchChild technique, bool enabled) override {
    record(QStringLiteral("director.setScratchChildEnabledForLevel(%1,%2,%3)")
               .arg(aiActionLevelName(level), scratchChildName(technique), onOff(enabled)));
    switched(matrix.setScratchChildEnabled(level, technique, enabled));
  }
  void setAllActionsForLevel(KavrelAiActionLevel level, bool enabled) override {
    record(QStringLiteral("director.setAllActionsForLevel(%1,%2)").arg(aiActionLevelName(level), onOff(enabled)));
    switched(matrix.setAllActions(level, enabled));
  }
  void setAllSignaturesForLevel(KavrelAiActionLevel level) override {
    record(QStringLiteral("director.setAllSignaturesForLevel(%1)").arg(aiActionLevelName(level)));
    switched(matrix.setAllSignatures(level));
  }
  void resetLevelMatrixDefaults(KavrelAiActionLevel level) override {
    record(QStringLiteral("director.resetLevelMatrixDefaults(%1)").arg(aiActionLevelName(level)));
    switched(matrix.resetLevel(level));
  }
  bool hamsterScratchStyle() override { return hamsterScratch; }
  void setHamsterScratchStyle(bool on) override {
    record(QStringLiteral("director.setHamsterScratchStyle(%1)").arg(onOff(on)));
    // A repeated value leaves its line but no notification. The style is not part of the matrix,
    // so it bypasses switched() and nothing is saved.
    if (hamsterScratch == on) return;
    hamsterScratch = on;
    matrixRevision.set(matrixRevision.value() + 1);
  }

 private:
  static QString onOff(bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); }
  void record(const QString& line) {
    // Turning recordCalls off drops only the line; the matrix change, the save and the
    // notification still happen.
    if (log_->recordCalls) log_->calls.append(line);
  }
  void switched(bool changed) {
    if (!changed) return;
    // Saving before the revision moves lets a listener read the new file. The result is discarded,
    // so a failed write does not hold back the notification.
    if (!actionMatrixPath.isEmpty()) (void)matrix.save(actionMatrixPath);
    matrixRevision.set(matrixRevision.value() + 1);
  }

  std::shared_ptr<RecordingNeighbours> log_;
};

}  // namespace kavrel::app::test
