// The recording and recovery methods of KavrelBindings.
#include <QVariant>

#include <algorithm>

#include "ffi/ffi_json.h"
#include "ffi/kavrel_bindings.h"

namespace kavrel::app {

namespace {

const QString kInvalidRecordingPath = QStringLiteral("Invalid recording path");

// A value of another type, such as a number or a map, counts as no text here; it is not converted.
bool isNonEmptyText(const QVariant& v) { return v.typeId() == QMetaType::QString && !v.toString().isEmpty(); }

}  // namespace

// Checks the layout error before anything else, so a mismatch throws even after disposal. An
// out-of-range format is moved to the nearest end: 7 starts as 2, and -1 as 0.
bool KavrelBindings::startRecording(const QString& path, int format) {
  if (layoutError_) throw *layoutError_;
  const int clamped = std::clamp(format, 0, 2);
  if (disposed_ || !hasEngine()) return false;
  // A path with a NUL would reach the engine cut short and name another file.
  if (!isUsableNativePath(path)) return false;
  // The recorder table wins when it was bound, since its start also passes bit depth and bit rate;
  // the older export below takes only path and format.
  if (recording_ != nullptr) return recording_->start(handle_, path, clamped) == 0;
  const QByteArray utf8 = path.toUtf8();
  return table_->start_recording(handle_, utf8.constData(), static_cast<std::uint8_t>(clamped)) == 0;
}

// Unlike the start, this never throws for a layout error, and it goes through table_ even when
// recording_ made the start.
void KavrelBindings::stopRecording() {
  if (disposed_ || !hasEngine()) return;
  (void)table_->stop_recording(handle_);
}

std::optional<RecordingStatusSnapshot> KavrelBindings::pollRecordingStatus() {
  if (layoutError_) throw *layoutError_;
  // Empty covers no engine, no recorder table and a failed poll alike, so a caller cannot tell
  // them apart.
  if (disposed_ || !hasEngine() || recording_ == nullptr) return std::nullopt;
  return recording_->poll(handle_);
}

std::optional<QVariantMap> KavrelBindings::recordingResult() const {
  if (disposed_ || !hasEngine()) return engineUnavailableMap();
  // Without an engine the caller gets a filled map, but without a recorder table it gets nothing.
  if (recording_ == nullptr) return std::nullopt;
  return recording_->result(handle_);
}

std::optional<QString> KavrelBindings::recordingStartError() const {
  const std::optional<QVariantMap> result = recordingResult();
  if (!result) return std::nullopt;
  // With an empty "startError" and "disk full" under "error", the answer is still nullopt, because
  // the fallback is taken only when the first key is absent.
  const QVariant startError = result->value(QStringLiteral("startError"));
  // A present "startError" decides, even when it is unusable.
  const QVariant chosen = startError.isValid() ? startError : result->value(QStringLiteral("error"));
  if (!isNonEmptyText(chosen)) return std::nullopt;
  return chosen.toString();
}

void KavrelBindings::setRecordingDeckTrackMeta(int deck, const QString& title, const QString& artist) {
  if (disposed_ || recording_ == nullptr || handle_ == nullptr) return;
  (void)recording_->setDeckTrackMeta(handle_, std::clamp(deck, 0, 3), title, artist);
}

// Recovery works on files and needs no engine handle.
QVariantMap KavrelBindings::recoverableRecordings(const QString& directory) const {
  if (recording_ == nullptr) return engineUnavailableMap();
  if (!isUsableNativePath(directory)) return ffiErrorMap(kInvalidRecordingPath);
  return recording_->recoverList(directory).value_or(engineUnavailableMap());
}

QVariantMap KavrelBindings::finalizeRecoverableRecording(const QString& path) const {
  if (recording_ == nullptr) return engineUnavailableMap();
  if (!isUsableNativePath(path)) return ffiErrorMap(kInvalidRecordingPath);
  return recording_->recoverFinalize(path).value_or(engineUnavailableMap());
}

// False stands for a missing table, an unusable path or a non-zero native status.
bool KavrelBindings::dismissRecoverableRecording(const QString& path) const {
  if (recording_ == nullptr || !isUsableNativePath(path)) return false;
  return recording_->recoverDismiss(path) == 0;
}

}  // namespace kavrel::app
