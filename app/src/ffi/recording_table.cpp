/*
 * Binds the engine's recorder exports as typed function pointers and wraps them so that callers
 * pass Qt values and get back statuses, snapshots or maps. Paths and titles become UTF-8 locals
 * that live through the native call. Text answers are paired with freeString in a NativeReply and
 * decoded before it leaves scope; a null answer becomes nullopt. The wrappers call their pointers
 * untested, so the table must first have been filled by fromSymbols.
 */
#include "ffi/recording_table.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "ffi/ffi_json.h"

namespace kavrel::app {

RecordingPhase recordingPhaseFromByte(std::uint8_t byte) {
  switch (byte) {
    case 1: return RecordingPhase::recording;
    case 2: return RecordingPhase::finalising;
    case 3: return RecordingPhase::done;
    case 4: return RecordingPhase::failed;
    default: return RecordingPhase::idle;
  }
}

QString recordingPhaseName(RecordingPhase phase) {
  switch (phase) {
    case RecordingPhase::idle: return QStringLiteral("idle");
    case RecordingPhase::recording: return QStringLiteral("recording");
    case RecordingPhase::finalising: return QStringLiteral("finalising");
    case RecordingPhase::done: return QStringLiteral("done");
    case RecordingPhase::failed: return QStringLiteral("failed");
  }
  // Reached only by a value outside the enumerators, such as a cast integer.
  return QStringLiteral("idle");
}

RecordingStatusSnapshot decodeRecordingStatus(const std::uint8_t* record) {
  std::int64_t dropped = 0;
  // Copied bytewise because a plain byte pointer promises no 8-byte alignment. The caller must
  // supply at least 32 readable bytes, 24 + 8.
  std::memcpy(&dropped, record + 24, sizeof dropped);
  return {recordingPhaseFromByte(record[0]), dropped};
}

// The first absent export throws out of lookup, so a half-filled table is never returned;
// NativeLoader::bind turns the throw into the load's failure.
NativeRecordingTable NativeRecordingTable::fromSymbols(NativeSymbols& symbols) {
  NativeRecordingTable t;
  t.recordingStart = symbols.lookup<decltype(t.recordingStart)>("kavrel_engine_recording_start");
  t.recordingPoll = symbols.lookup<decltype(t.recordingPoll)>("kavrel_engine_recording_poll");
  t.recordingResultJson = symbols.lookup<decltype(t.recordingResultJson)>("kavrel_engine_recording_result_json");
  t.recordingSetDeckTrackMeta =
      symbols.lookup<decltype(t.recordingSetDeckTrackMeta)>("kavrel_engine_recording_set_deck_track_meta");
  t.recordingRecoverList = symbols.lookup<decltype(t.recordingRecoverList)>("kavrel_engine_recording_recover_list");
  t.recordingRecoverFinalize =
      symbols.lookup<decltype(t.recordingRecoverFinalize)>("kavrel_engine_recording_recover_finalize");
  t.recordingRecoverDismiss =
      symbols.lookup<decltype(t.recordingRecoverDismiss)>("kavrel_engine_recording_recover_dismiss");
  t.freeString = symbols.lookup<decltype(t.freeString)>("kavrel_engine_free_string");
  return t;
}

// The format is narrowed to a byte without a range check, so 256 would arrive as 0;
// KavrelBindings::startRecording clamps it beforehand.
int NativeRecordingTable::start(void* engine, const QString& path, int format) const {
  const QByteArray utf8 = path.toUtf8();
  return recordingStart(engine, utf8.constData(), static_cast<std::uint8_t>(format), kBitsPerSample, kMp3Kbps);
}

std::optional<RecordingStatusSnapshot> NativeRecordingTable::poll(void* engine) const {
  // 8-byte aligned and zero-filled; the engine writes all 48 bytes.
  alignas(8) std::array<std::uint8_t, kRecordingStatusBytes> record{};
  // On a non-zero status the buffer is ignored, so its zero fill is never mistaken for an idle
  // snapshot.
  if (recordingPoll(engine, record.data()) != 0) return std::nullopt;
  return decodeRecordingStatus(record.data());
}

std::optional<QVariantMap> NativeRecordingTable::result(void* engine) const {
  NativeReply reply(recordingResultJson(engine), freeString);
  if (reply.isNull()) return std::nullopt;
  return decodeJsonObject(reply.bytes());
}

int NativeRecordingTable::setDeckTrackMeta(void* engine, int deck, const QString& title, const QString& artist) const {
  const QByteArray t = title.toUtf8();
  const QByteArray a = artist.toUtf8();
  // The clamp must precede the cast: -1 cast directly would become 255, whereas here it becomes 0.
  return recordingSetDeckTrackMeta(engine, static_cast<std::uint8_t>(std::clamp(deck, 0, 3)), t.constData(), a.constData());
}

std::optional<QVariantMap> NativeRecordingTable::recoverList(const QString& directory) const {
  const QByteArray utf8 = directory.toUtf8();
  NativeReply reply(recordingRecoverList(utf8.constData()), freeString);
  if (reply.isNull()) return std::nullopt;
  return decodeJsonObject(reply.bytes());
}

std::optional<QVariantMap> NativeRecordingTable::recoverFinalize(const QString& path) const {
  const QByteArray utf8 = path.toUtf8();
  NativeReply reply(recordingRecoverFinalize(utf8.constData()), freeString);
  if (reply.isNull()) return std::nullopt;
  return decodeJsonObject(reply.bytes());
}

// Hands back the raw status; KavrelBindings takes 0 as success.
int NativeRecordingTable::recoverDismiss(const QString& path) const {
  const QByteArray utf8 = path.toUtf8();
  return recordingRecoverDismiss(utf8.constData());
}

}  // namespace kavrel::app
