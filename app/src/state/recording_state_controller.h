#pragma once
// The UI's view of the engine's mix recorder: polls its status once per frame, starts and stops
// takes, keeps the last take's result and the last start error, and turns them into one notice
// and one error text. UI thread only.

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <optional>

#include "ffi/recording_table.h"
#include "state/status_notice.h"

namespace kavrel::app {

class KavrelBindings;

class RecordingStateController : public QObject {
  Q_OBJECT
 public:
  // The bindings are not owned and must outlive the controller.
  explicit RecordingStateController(KavrelBindings& bindings, QObject* parent = nullptr);

  // One status read; notifies when the phase, the dropped-frame count or the notice changed.
  void poll();
  // Starts a take unless one is running or finalising (or the status cannot be read).
  void start(int formatIndex, const QString& outputPath);
  // Stops the running take; sent also when the status cannot be read.
  void stop();

  bool isRecording() const { return snapshot_ && snapshot_->phase == RecordingPhase::recording; }
  std::optional<QString> notice() const;
  // What that notice is: a start refused, a take that failed (or drops frames, or saved no
  // audio), a take saved, or the recorder's progress (a status that cannot be read too).
  StatusKind noticeKind() const;
  std::optional<QString> error() const;
  const std::optional<RecordingStatusSnapshot>& snapshot() const { return snapshot_; }
  const std::optional<QVariantMap>& result() const { return result_; }
  const std::optional<QString>& startError() const { return startError_; }

 signals:
  void changed();

 private:
  void readStatus();
  template <class Action>
  void update(Action&& action, bool forceNotify = false);
  std::optional<RecordingPhase> phase() const;
  QString resultPath(bool* isText) const;

  KavrelBindings& bindings_;
  std::optional<RecordingStatusSnapshot> snapshot_ = RecordingStatusSnapshot{};
  std::optional<QVariantMap> result_;
  std::optional<QString> startError_;
};

}  // namespace kavrel::app
