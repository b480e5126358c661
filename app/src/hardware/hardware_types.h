#pragma once
// The values that cross the hardware port: the UI's copy of a controller record, the record
// layout all three parties publish, the start configuration, the bridge statistics, why hardware
// is unavailable, and the port interface itself.

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <variant>
#include <vector>

namespace kavrel::app {

// One application-bound controller record (a copy of a 56-byte command record).
struct HardwareRecord {
  static constexpr std::uint16_t kFlagPressed = 1u << 0;
  static constexpr std::uint16_t kFlagShift = 1u << 1;
  static constexpr std::uint16_t kFlagRecordStream = 1u << 15;

  int kind = 0;
  std::uint16_t flags = 0;
  int device = 0;
  int deck = -1;   // 0..3, -1 none
  int index = -1;  // -1 none
  int code = 0;
  std::int32_t ticks = 0;
  double value = 0.0;
  std::uint64_t timestampUs = 0;

  bool operator==(const HardwareRecord&) const = default;

  // Reads one record of the native layout (56 bytes, little-endian).
  static HardwareRecord fromBytes(const unsigned char* record);
};

// The 24-byte layout record: version, the three record sizes and the layout hash.
struct HardwareRecordLayout {
  std::uint32_t version = 0;
  std::uint32_t commandSize = 0;
  std::uint32_t feedbackSize = 0;
  std::uint32_t rawEventSize = 0;
  std::uint64_t layoutHash = 0;

  bool operator==(const HardwareRecordLayout&) const = default;
  // The five values joined by "/".
  QString text() const;
};

// Why hardware is unavailable.
struct HardwareUnavailableReason {
  enum class Kind { libraryMissing, symbolMissing, layoutMismatch, startFailed, startTimeout, bridgeRefused };
  Kind kind = Kind::startFailed;
  QString detail;  // layoutMismatch detail, startFailed message, startTimeout duration

  static HardwareUnavailableReason libraryMissing() { return {Kind::libraryMissing, {}}; }
  static HardwareUnavailableReason symbolMissing() { return {Kind::symbolMissing, {}}; }
  static HardwareUnavailableReason layoutMismatch(QString d) { return {Kind::layoutMismatch, std::move(d)}; }
  static HardwareUnavailableReason startFailed(QString m) { return {Kind::startFailed, std::move(m)}; }
  static HardwareUnavailableReason startTimeout(QString d) { return {Kind::startTimeout, std::move(d)}; }
  static HardwareUnavailableReason bridgeRefused() { return {Kind::bridgeRefused, {}}; }

  bool operator==(const HardwareUnavailableReason&) const = default;
  // A line for the user: what happened, with the detail when there is one.
  QString text() const;
};

// The error the port and the hardware controller raise.
class HardwareFailure : public std::runtime_error {
 public:
  explicit HardwareFailure(HardwareUnavailableReason reason)
      : std::runtime_error(reason.text().toStdString()), reason_(std::move(reason)) {}
  const HardwareUnavailableReason& reason() const { return reason_; }

 private:
  HardwareUnavailableReason reason_;
};

// Raised by an application action that has nothing connected to its control.
class HardwareActionUnconnected : public std::runtime_error {
 public:
  explicit HardwareActionUnconnected(int kind)
      : std::runtime_error("hardware action not connected: " + std::to_string(kind)), kind_(kind) {}
  int kind() const { return kind_; }

 private:
  int kind_;
};

// Passes only when the layouts are equal and the hardware one has version 1 and sizes 56/16/32.
std::optional<HardwareUnavailableReason> validateHardwareLayouts(const HardwareRecordLayout& hardware,
                                                                 const HardwareRecordLayout& engine);

struct HardwareStartConfig {
  static constexpr std::uint32_t kTransportFlags = 3;  // bit 0 MIDI and BLE-MIDI, bit 1 HID

  std::optional<QString> presetsDir;
  std::optional<QString> userProfilesDir;
  QStringList acceptedDeviceKeys;

  // {"accepted_device_keys": [...], "user_profiles_dir": text or null}, compact.
  QByteArray json() const;
};

struct HardwareBridgeStats {
  bool attached = false;
  std::int64_t polls = 0;
  std::int64_t appRingDropped = 0;

  // The whole statistics object as a map. Stats read from the bridge's text keep the text and
  // make the map only when asked: the hardware tick reads them every 4 ms for one counter.
  QVariantMap all() const;

  // Requires "attached" (bool), "polls" and "app_ring_dropped" (integers); throws otherwise.
  static HardwareBridgeStats fromJson(const QVariantMap& map);
  // The same from the bridge's JSON text, which must hold an object (std::runtime_error naming
  // `source` otherwise).
  static HardwareBridgeStats fromText(QByteArray text, const char* source);

 private:
  friend class HardwareBridgeStatsReader;
  QVariantMap map_;
  QByteArray text_;
};

// Reads the bridge statistics text of one bridge, read after read. The text changes on every read,
// but between two reads mostly only in its figures: a text whose bytes around its runs of digits
// are those of the last text read in full is as sound as that one, with the counters in the same
// runs, so only those runs are read. Any other text is read in full (`fromText`).
class HardwareBridgeStatsReader {
 public:
  HardwareBridgeStats read(QByteArray text, const char* source);

 private:
  std::optional<HardwareBridgeStats> readLikeLast(const QByteArray& text) const;

  QByteArray last_;  // the last text read in full; empty when it cannot serve
  bool attached_ = false;
  int pollsRun_ = -1;  // the counters' runs of digits in it, counted from 0
  int droppedRun_ = -1;
};

struct HardwareStarting {};
struct HardwareRunning {};
struct HardwareStopped {};
struct HardwareUnavailable {
  HardwareUnavailableReason reason;
};
using HardwareStatus = std::variant<HardwareStarting, HardwareRunning, HardwareStopped, HardwareUnavailable>;

// The UI's road to the controller session and the engine's bridge. UI thread only.
class HardwarePort {
 public:
  virtual ~HardwarePort() = default;

  virtual std::optional<HardwareUnavailableReason> checkLayout() = 0;
  virtual QFuture<void> start(const HardwareStartConfig& config) = 0;
  virtual QFuture<void> stop() = 0;
  // Whether the port holds a started session (a start's completion has handed it over).
  virtual bool hasSession() const = 0;
  virtual std::uintptr_t engineAddress() const = 0;
  virtual int attach(std::uintptr_t engine) = 0;
  virtual int detach() = 0;
  virtual void discardCommands() = 0;
  // At most 1024 records; the list stays valid until the next drain.
  virtual const std::vector<HardwareRecord>& drainApp() = 0;
  virtual int sendFeedback(int kind, int deck, int index = -1, bool on = false, double value = 0.0) = 0;
  virtual int selectPreset(int slot, const std::optional<QString>& presetId) = 0;
  virtual int showmanLock() = 0;
  virtual int setShowmanLock(int mode) = 0;
  virtual QVariantMap devices() = 0;
  virtual QVariantMap capabilities() = 0;
  virtual QVariantMap loadReport() = 0;
  virtual HardwareBridgeStats bridgeStats() = 0;
  virtual int bleConnect(const QString& id, const QString& name) = 0;
  virtual int bleDisconnect(const QString& id) = 0;
  virtual int bleFeedPacket(const QString& id, const QByteArray& bytes, std::uint64_t timestampUs) = 0;
  virtual QList<QByteArray> bleDrainOutboundPackets(const QString& id) = 0;
};

}  // namespace kavrel::app
