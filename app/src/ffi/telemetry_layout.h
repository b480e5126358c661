#pragma once
// The three-value record that says which packed telemetry frame the engine library writes, and
// its comparison with the frame this application decodes.

#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace kavrel::app {

class NativeSymbols;

struct TelemetryLayout {
  std::int64_t abiVersion = 0;
  std::int64_t sizeBytes = 0;
  std::int64_t layoutHash = 0;  // held signed, printed unsigned

  bool operator==(const TelemetryLayout&) const = default;
  std::size_t hash() const;
  // "ABI v3, 1080 bytes, hash 0xa5f423a0afec8c8c".
  QString toString() const;
};

inline constexpr TelemetryLayout kExpectedTelemetryLayout{3, 1080, static_cast<std::int64_t>(0xa5f423a0afec8c8cull)};
// The number of bytes the frame decoder reads.
inline constexpr int kDecodedTelemetryBytes = 1080;

// "0x" and sixteen lower-case hex digits of the value read as unsigned.
QString hex64(std::int64_t value);

// The engine's layout does not match this application's decoder.
class EngineAbiMismatchError : public std::runtime_error {
 public:
  explicit EngineAbiMismatchError(const QString& message)
      : std::runtime_error(("EngineAbiMismatchError: " + message).toStdString()), message_(message) {}
  const QString& message() const { return message_; }
  QString text() const { return QStringLiteral("EngineAbiMismatchError: ") + message_; }

 private:
  QString message_;
};

// Reads the engine's layout record once; none (and the export noted as absent) without the export.
std::optional<TelemetryLayout> readNativeTelemetryLayout(NativeSymbols& symbols);

// None when the layouts agree, else the error naming every difference.
std::optional<EngineAbiMismatchError> checkTelemetryLayout(int decodedBytes, const TelemetryLayout& expected,
                                                           const std::optional<TelemetryLayout>& actual);

}  // namespace kavrel::app
