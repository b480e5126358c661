// Shared fixtures of the waveform tests: tones made by sox, KWVF bytes built by the real engine
// library, hand-made KWVF images for the reader's checks, and the cache writer the crash test kills.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ffi/native_library.h"
#include "ffi/native_loader.h"
#include "../native_bindings/real_engine_loader.h"
#include "state/waveform/waveform_cache.h"

namespace kavrel::app::test {

// Runs a program; answers its standard output, or a null array when it failed.
inline QByteArray runTool(const QString& program, const QStringList& args, QString* error = nullptr) {
  QProcess process;
  process.start(program, args);
  if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    if (error) *error = program + QStringLiteral(": ") + QString::fromUtf8(process.readAllStandardError());
    return {};
  }
  QByteArray out = process.readAllStandardOutput();
  return out.isNull() ? QByteArray("") : out;
}

// A stereo WAV of a decaying tone made by sox.
inline bool makeTone(const QString& path, double seconds, int frequency = 440, int rate = 44100) {
  QString error;
  const QByteArray out = runTool(QStringLiteral("sox"),
                                 {QStringLiteral("-n"), QStringLiteral("-r"), QString::number(rate), QStringLiteral("-c"),
                                  QStringLiteral("2"), QStringLiteral("-b"), QStringLiteral("16"), path,
                                  QStringLiteral("synth"), QString::number(seconds), QStringLiteral("sine"),
                                  QString::number(frequency), QStringLiteral("fade"), QStringLiteral("0"),
                                  QString::number(seconds), QString::number(seconds * 0.8)},
                                 &error);
  if (out.isNull()) qWarning("%s", qPrintable(error));
  return !out.isNull();
}

// The KWVF bytes the engine builds for an audio file (empty on failure).
inline QByteArray engineKwvfBytes(const QString& audioPath) {
  QString error;
  static const auto library = NativeLibrary::open(QStringLiteral(KAVREL_BIN_DIR "/lib"), QStringLiteral("kavrel_engine"), &error);
  if (!library) return {};
  using Build = std::int32_t (*)(const char*, std::uint8_t**, std::size_t*);
  using Free = void (*)(std::uint8_t*, std::size_t);
  auto build = reinterpret_cast<Build>(library->symbol("kavrel_engine_kwvf_build_bytes"));
  auto release = reinterpret_cast<Free>(library->symbol("kavrel_engine_free_bytes"));
  std::uint8_t* data = nullptr;
  std::size_t length = 0;
  if (build(audioPath.toUtf8().constData(), &data, &length) != 0) return {};
  QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(length));
  release(data, length);
  return bytes;
}

// Header fields of a hand-made KWVF image.
struct KwvfFields {
  std::uint32_t magic = 0x4656574b;  // "KWVF" little-endian
  std::uint16_t version = 1;
  std::uint16_t flags = 0;
  std::uint32_t sampleRate = 44100;
  std::uint32_t durationMs = 2000;
  float referenceAmplitude = 2.0f;
  std::uint32_t overviewBins = 2200;
  std::uint32_t b75 = 150;
  std::uint32_t b150 = 300;
  std::uint32_t b300 = 600;
};

// A consistent image for the fields, with `extra` bytes after the payload; every bin's bytes are
// (i mod 251) so a view can be checked against its position.
inline std::vector<std::uint8_t> kwvfImage(const KwvfFields& f, std::size_t extra = 0) {
  const std::size_t total = 13236 + 6 * (std::size_t{f.b75} + f.b150 + f.b300) + extra;
  std::vector<std::uint8_t> bytes(total);
  for (std::size_t i = 36; i < total; ++i) bytes[i] = static_cast<std::uint8_t>(i % 251);
  const auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); };
  const auto put16 = [&](std::size_t at, std::uint16_t v) { std::memcpy(bytes.data() + at, &v, 2); };
  put32(0, f.magic);
  put16(4, f.version);
  put16(6, f.flags);
  put32(8, f.sampleRate);
  put32(12, f.durationMs);
  std::memcpy(bytes.data() + 16, &f.referenceAmplitude, 4);
  put32(20, f.overviewBins);
  put32(24, f.b75);
  put32(28, f.b150);
  put32(32, f.b300);
  return bytes;
}

inline const char* kWriterKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// The byte at position i of every image the cache writer writes.
inline std::uint8_t writerByte(std::size_t i) { return static_cast<std::uint8_t>((i * 7 + 3) % 253); }

// Writes the same large image under one key again and again until killed.
inline int runCacheWriter(const char* folder, std::uint64_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = writerByte(i);
  WaveformCache cache(folder, ~std::uint64_t{0});
  for (;;) cache.write(kWriterKey, bytes);
}

}  // namespace kavrel::app::test
