/*
 * Tracks the recorder by reading its status and comparing what listeners can see before and after
 * each read. The snapshot, the fetched result and the start error are the shared state, and the
 * notice, its kind and the error text are worked out from them on demand. Starting and stopping
 * both poll first, so their checks use the phase just read, not one left from an earlier call. A
 * change of phase drops the result and the start error, which therefore last only as long as the
 * phase they were stored in.
 */
#include "state/recording_state_controller.h"

#include "ffi/kavrel_bindings.h"
#include "ffi/telemetry_layout.h"

namespace kavrel::app {

RecordingStateController::RecordingStateController(KavrelBindings& bindings, QObject* parent)
    : QObject(parent), bindings_(bindings) {}

std::optional<RecordingPhase> RecordingStateController::phase() const {
  if (!snapshot_) return std::nullopt;
  return snapshot_->phase;
}

// Tells a missing path from an empty one, which mean different things once a take is done: details
// still to come, or no file saved. `isText` is written on each call and must not be null.
QString RecordingStateController::resultPath(bool* isText) const {
  const QVariant path = result_ ? result_->value(QStringLiteral("path")) : QVariant();
  *isText = path.typeId() == QMetaType::QString;
  return *isText ? path.toString() : QString();
}

void RecordingStateController::readStatus() {
  const std::optional<RecordingPhase> previous = phase();
  try {
    snapshot_ = bindings_.pollRecordingStatus();
  } catch (const EngineAbiMismatchError&) {
    snapshot_.reset();
  }
  // An unreadable status has no phase, so losing or regaining the status counts as a change too.
  // Clearing comes before the fetch below, so a second take that ends in the same phase cannot
  // show the first one's file.
  if (phase() != previous) {
    result_.reset();
    startError_.reset();
  }
  const std::optional<RecordingPhase> now = phase();
  // Once a result is accepted, later reads in the same phase fetch nothing more.
  if ((now == RecordingPhase::done || now == RecordingPhase::failed) && !result_) {
    const std::optional<QVariantMap> fetched = bindings_.recordingResult();
    // A result of another take (or none yet) is fetched again on the next read.
    if (fetched && fetched->value(QStringLiteral("state")) == QVariant(recordingPhaseName(*now))) result_ = fetched;
  }
}

// Compares the derived notice as well as the phase and the count, because a result can arrive
// without either changing: in the done phase the text goes from "Loading file details…" to the
// saved path, and that alone must notify.
template <class Action>
void RecordingStateController::update(Action&& action, bool forceNotify) {
  const std::optional<RecordingPhase> phaseBefore = phase();
  const std::int64_t droppedBefore = snapshot_ ? snapshot_->droppedFrames : 0;
  const std::optional<QString> noticeBefore = notice();
  action();
  const std::int64_t droppedAfter = snapshot_ ? snapshot_->droppedFrames : 0;
  if (forceNotify || phase() != phaseBefore || droppedAfter != droppedBefore || notice() != noticeBefore) emit changed();
}

void RecordingStateController::poll() {
  update([this] { readStatus(); });
}

void RecordingStateController::start(int formatIndex, const QString& outputPath) {
  poll();
  if (!snapshot_ || snapshot_->phase == RecordingPhase::recording || snapshot_->phase == RecordingPhase::finalising)
    return;
  // Notifies even when nothing differs, so a second refusal with the same text is still announced.
  update(
      [&] {
        startError_.reset();
        result_.reset();
        const bool started = bindings_.startRecording(outputPath, formatIndex);
        readStatus();
        // The start error is set only after readStatus, which would clear it on a phase change: a
        // start from done that reads back idle resets it there, then gets its text here.
        if (started && phase() == RecordingPhase::idle) {
          startError_ = QStringLiteral("Recording start was not confirmed by the engine");
        } else if (!started) {
          startError_ = bindings_.recordingStartError().value_or(QStringLiteral("The engine refused the recording"));
        }
      },
      true);
}

void RecordingStateController::stop() {
  poll();
  if (snapshot_ && snapshot_->phase != RecordingPhase::recording) return;
  update([this] {
    bindings_.stopRecording();
    readStatus();
  });
}

// The first match wins: a start error hides an unreadable status here, while notice() tests the
// status first. In the failed phase there is always a text, since the last fallback covers a
// result that is absent or carries no error.
std::optional<QString> RecordingStateController::error() const {
  if (startError_) return startError_;
  if (!snapshot_) return QStringLiteral("Recording status unavailable");
  const QVariant resultError = result_ ? result_->value(QStringLiteral("error")) : QVariant();
  if (resultError.typeId() == QMetaType::QString && !resultError.toString().isEmpty()) return resultError.toString();
  if (snapshot_->phase == RecordingPhase::failed) return QStringLiteral("Error details unavailable");
  return std::nullopt;
}

std::optional<QString> RecordingStateController::notice() const {
  if (!snapshot_) return QStringLiteral("Recording status unavailable. Check the audio engine before starting another take.");
  if (startError_) return QStringLiteral("Recording could not start: ") + *startError_;
  const std::int64_t droppedFrames = snapshot_->droppedFrames;
  // Begins with a space so that it can follow any sentence below: 12 lost frames give " 12 frames
  // dropped.", none give an empty string.
  const QString dropped = droppedFrames >= 1 ? QStringLiteral(" %1 frames dropped.").arg(droppedFrames) : QString();
  bool pathIsText = false;
  const QString path = resultPath(&pathIsText);
  switch (snapshot_->phase) {
    case RecordingPhase::idle:
      return std::nullopt;
    case RecordingPhase::recording:
      if (droppedFrames > 0) return QStringLiteral("Recording:") + dropped + QStringLiteral(" Check the recording drive.");
      return std::nullopt;
    case RecordingPhase::finalising:
      return QStringLiteral("Finalising recording…") + dropped;
    case RecordingPhase::done:
      if (!pathIsText) return QStringLiteral("Recording finished. Loading file details…") + dropped;
      if (path.isEmpty()) return QStringLiteral("Recording finished without audio; no file was saved.") + dropped;
      return QStringLiteral("Recording saved: ") + path + QStringLiteral(".") + dropped;
    case RecordingPhase::failed: {
      const QString partial = pathIsText && !path.isEmpty() ? QStringLiteral(" Partial file: ") + path + QStringLiteral(".")
                                                            : QString();
      return QStringLiteral("Recording failed: ") + error().value_or(QString()) + QStringLiteral(".") + partial + dropped;
    }
  }
  return std::nullopt;
}

// Takes its cases in the same order as notice(), so that text and kind describe the same
// situation; a new case there needs its match here.
StatusKind RecordingStateController::noticeKind() const {
  // A status that cannot be read is told when the DJ asks for a take (toggleRecording).
  if (!snapshot_) return StatusKind::progress;
  if (startError_) return StatusKind::refusal;
  switch (snapshot_->phase) {
    case RecordingPhase::recording:
      return snapshot_->droppedFrames > 0 ? StatusKind::failure : StatusKind::progress;
    case RecordingPhase::failed:
      return StatusKind::failure;
    case RecordingPhase::done: {
      bool pathIsText = false;
      const QString path = resultPath(&pathIsText);
      if (!pathIsText) return StatusKind::progress;
      // A take that ended without a file counts as a failure although the phase is done.
      return path.isEmpty() ? StatusKind::failure : StatusKind::result;
    }
    default:
      return StatusKind::progress;
  }
}

}  // namespace kavrel::app
