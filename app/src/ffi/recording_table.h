#pragma once
// The engine's mix recorder as the UI drives it: a table of its eight exports, bound by a load of
// its own so that a library without them leaves every other binding usable, and the 48-byte
// status record it fills.

#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <optional>

#include "ffi/native_loader.h"

namespace kavrel::app {

enum class RecordingPhase { idle, recording, finalising, done, failed };

// Phase byte 1 recording, 2 finalising, 3 done, 4 failed; 0 and every other value idle.
RecordingPhase recordingPhaseFromByte(std::uint8_t byte);
// "idle", "recording", "finalising", "done", "failed".
QString recordingPhaseName(RecordingPhase phase);

struct RecordingStatusSnapshot {
  RecordingPhase phase = RecordingPhase::idle;
  std::int64_t droppedFrames = 0;
  bool operator==(const RecordingStatusSnapshot&) const = default;
};

// The status record the engine fills: the UI reads the phase at byte 0 and the dropped frames
// (signed 64-bit, little-endian) at byte 24.
inline constexpr std::size_t kRecordingStatusBytes = 48;
RecordingStatusSnapshot decodeRecordingStatus(const std::uint8_t* record);

struct NativeRecordingTable {
  std::int32_t (*recordingStart)(void*, const char*, std::uint8_t, std::uint8_t, std::uint32_t) = nullptr;
  std::int32_t (*recordingPoll)(void*, void*) = nullptr;
  char* (*recordingResultJson)(void*) = nullptr;
  std::int32_t (*recordingSetDeckTrackMeta)(void*, std::uint8_t, const char*, const char*) = nullptr;
  char* (*recordingRecoverList)(const char*) = nullptr;
  char* (*recordingRecoverFinalize)(const char*) = nullptr;
  std::int32_t (*recordingRecoverDismiss)(const char*) = nullptr;
  void (*freeString)(char*) = nullptr;

  static constexpr std::uint8_t kBitsPerSample = 24;
  static constexpr std::uint32_t kMp3Kbps = 320;

  // The binder: every export is required, looked up in the order above.
  static NativeRecordingTable fromSymbols(NativeSymbols& symbols);

  // The native status of a start with 24 bits per sample and 320 kbps.
  int start(void* engine, const QString& path, int format) const;
  // None when the export answers a non-zero status.
  std::optional<RecordingStatusSnapshot> poll(void* engine) const;
  std::optional<QVariantMap> result(void* engine) const;
  int setDeckTrackMeta(void* engine, int deck, const QString& title, const QString& artist) const;
  std::optional<QVariantMap> recoverList(const QString& directory) const;
  std::optional<QVariantMap> recoverFinalize(const QString& path) const;
  int recoverDismiss(const QString& path) const;
};

}  // namespace kavrel::app
