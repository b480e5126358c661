#pragma once
// The per-controller diagnostics: the speed watch (how fast each playing deck's playhead really
// advances against its tempo ratio), a bounded log of notable decisions, the snapshot document
// with a WAV of the last 15 s of master output, and the recovery of recordings a crash left
// unfinished. Process memory only; UI thread only; found through `of`, made on first use and kept
// as long as the controller lives.

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "state/deck_state.h"

namespace kavrel::app {

class KavrelController;

struct SpeedwatchAlert {
  KavrelDeckId deck = KavrelDeckId::a;
  double measuredRatio = 1;
  double expectedRatio = 1;
  double driftPct = 0;
  bool isDoubleSpeed = false;
  std::int64_t detectedAtEpochMs = 0;
  bool operator==(const SpeedwatchAlert&) const = default;

  // "deck", "measuredRatio", "expectedRatio", "driftPct", "isDoubleSpeed", "detectedAtEpochMs".
  QVariantMap toJson() const;
  // "Double/half-speed clock mismatch on Deck A (2.10x vs 1.00x)" or "Clock drift 2.0% on Deck A".
  QString message() const;
};

// One recording the engine found unfinished in the recordings folder.
struct RecoverableRecordingEntry {
  QString markerPath;
  QString audioPath;
  QString format = QStringLiteral("WAV");
  double durationS = 0;
  std::int64_t bytesWritten = 0;
  bool operator==(const RecoverableRecordingEntry&) const = default;

  // The marker from "markerPath", "marker" or "path" (empty: the caller skips the entry); the
  // duration and size from the engine's "playableFrames"/"sampleRate" and "bytes" when the
  // entry carries no "durationS" or "bytesWritten".
  static RecoverableRecordingEntry fromJson(const QVariantMap& object);
};

struct DecisionLogEntry {
  std::int64_t tsMs = 0;
  QString category;
  QString message;
  std::optional<QVariantMap> detail;
};

class DiagnosticsSnapshotService : public QObject {
  Q_OBJECT
 public:
  static DiagnosticsSnapshotService& of(KavrelController& controller);
  static constexpr int kDecisionLogSize = 250;

  // The clocks: a monotonic one for the speed watch, milliseconds since the epoch for stamps.
  std::function<std::int64_t()> monotonicMs;
  std::function<std::int64_t()> epochMs;

  // ---- Speed watch ----
  // A new alert when the deck's playhead disagreed with its tempo ratio twice in a row.
  std::optional<SpeedwatchAlert> samplePlaybackRate(KavrelDeckId deck, bool playing, double expectedRatio,
                                                    double playheadS);
  const std::optional<SpeedwatchAlert>& speedwatchAlert() const { return alert_; }
  int speedwatchStrikes(KavrelDeckId deck) const { return strikes_[slot(deck)]; }

  // ---- Decision log ----
  void recordDecision(const QString& category, const QString& message,
                      std::optional<QVariantMap> detail = std::nullopt);
  const std::deque<DecisionLogEntry>& decisionLog() const { return log_; }

  // ---- Snapshot ----
  // Writes "<home>/.kavreldj/diagnostics/snapshot-<stamp>.json" (and the master ring WAV beside
  // it when the engine can export one); none on any failure.
  std::optional<QString> captureSnapshot();
  const std::optional<QString>& lastSnapshotPath() const { return lastSnapshotPath_; }

  // ---- Recording recovery ----
  // Asks the engine once per run; later calls answer the list found the first time.
  std::vector<RecoverableRecordingEntry> checkRecoverableRecordings();
  const std::vector<RecoverableRecordingEntry>& pendingRecoveries() const { return pending_; }
  bool hasPendingRecoveries() const { return !pending_.empty(); }
  bool recoveryChecked() const { return recoveryChecked_; }
  bool showRecoveryDialog() const { return showRecoveryDialog_; }
  QVariantMap finalizeRecovery(const QString& markerPath);
  bool dismissRecovery(const QString& markerPath);
  void closeRecoveryDialog();
  // "<home>/.kavreldj/recordings".
  static QString recordingsFolder();

 signals:
  void changed();

 private:
  explicit DiagnosticsSnapshotService(KavrelController& controller);
  static std::size_t slot(KavrelDeckId deck) { return static_cast<std::size_t>(deckIndex(deck)); }
  void removePending(const QString& markerPath);

  KavrelController& controller_;
  std::array<std::optional<double>, 4> refPlayheadS_{};
  std::array<std::optional<std::int64_t>, 4> refMs_{};
  std::array<int, 4> strikes_{};
  std::optional<SpeedwatchAlert> alert_;
  std::deque<DecisionLogEntry> log_;
  std::optional<QString> lastSnapshotPath_;
  std::vector<RecoverableRecordingEntry> pending_;
  bool recoveryChecked_ = false;
  bool showRecoveryDialog_ = false;
};

}  // namespace kavrel::app
