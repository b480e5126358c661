/*
 * Reads the engine's telemetry layout record and compares it with the layout this application
 * expects, so that frames of another shape are not decoded. The reader yields none when the export
 * is absent, and the check turns that none, or any differing value, into an error with a readable
 * message. Nothing is thrown here: the error is returned to the caller.
 */
#include "ffi/telemetry_layout.h"

#include <QStringList>

#include <functional>

#include "ffi/native_loader.h"
#include "kavrel/engine.h"

namespace kavrel::app {

std::size_t TelemetryLayout::hash() const {
  std::size_t h = std::hash<std::int64_t>{}(abiVersion);
  h = h * 31 + std::hash<std::int64_t>{}(sizeBytes);
  return h * 31 + std::hash<std::int64_t>{}(layoutHash);
}

QString hex64(std::int64_t value) {
  // Going through the unsigned type prints a negative value by its bits: -1 gives sixteen f
  // digits, and 1 gives fifteen zeros and a 1.
  return QStringLiteral("0x") +
         QString::number(static_cast<qulonglong>(static_cast<std::uint64_t>(value)), 16).rightJustified(16, QLatin1Char('0'));
}

QString TelemetryLayout::toString() const {
  return QStringLiteral("ABI v%1, %2 bytes, hash %3").arg(abiVersion).arg(sizeBytes).arg(hex64(layoutHash));
}

std::optional<TelemetryLayout> readNativeTelemetryLayout(NativeSymbols& symbols) {
  using LayoutFn = FfiTelemetryLayout (*)();
  const auto fn = symbols.lookupOptional<LayoutFn>("kavrel_engine_telemetry_layout");
  if (fn == nullptr) return std::nullopt;
  const FfiTelemetryLayout raw = fn();
  // The hash is cast to signed just as the expected constant is, so equal bits compare equal.
  return TelemetryLayout{raw.version, raw.size, static_cast<std::int64_t>(raw.layout_hash)};
}

std::optional<EngineAbiMismatchError> checkTelemetryLayout(int decodedBytes, const TelemetryLayout& expected,
                                                           const std::optional<TelemetryLayout>& actual) {
  // Without a record there is nothing to compare, so this returns before the list of differences
  // is built.
  if (!actual) {
    return EngineAbiMismatchError(
        QStringLiteral("The native audio engine does not report its telemetry layout "
                       "(kavrel_engine_telemetry_layout is missing), so it is older than this app. This app needs ") +
        expected.toString() + QStringLiteral(". Reinstall KavrelDJ."));
  }
  QStringList differences;
  if (actual->abiVersion != expected.abiVersion)
    differences << QStringLiteral("ABI version %1 (app expects %2)").arg(actual->abiVersion).arg(expected.abiVersion);
  if (actual->sizeBytes != expected.sizeBytes)
    differences << QStringLiteral("telemetry size %1 bytes (app expects %2)").arg(actual->sizeBytes).arg(expected.sizeBytes);
  if (actual->layoutHash != expected.layoutHash)
    differences << QStringLiteral("layout hash %1 (app expects %2)").arg(hex64(actual->layoutHash), hex64(expected.layoutHash));
  // This compares two numbers of the application itself, so it can fail even when the engine's
  // record matches the expected one in full.
  if (decodedBytes != expected.sizeBytes)
    differences << QStringLiteral("the app decodes %1-byte telemetry but declares %2 bytes")
                       .arg(decodedBytes)
                       .arg(expected.sizeBytes);
  if (differences.isEmpty()) return std::nullopt;
  return EngineAbiMismatchError(QStringLiteral("The native audio engine does not match this app: ") +
                                differences.join(QStringLiteral("; ")) +
                                QStringLiteral(". The engine was not started. Reinstall KavrelDJ."));
}

}  // namespace kavrel::app
