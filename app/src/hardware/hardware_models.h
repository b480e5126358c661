#pragma once
// The controller session as the hardware library reports it (strict readers of its devices
// document), the control event published for every controller-event record, and the texts the
// hardware controller shows.

#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>
#include <stdexcept>

#include "hardware/hardware_types.h"
#include "state/deck_state.h"

namespace kavrel::app {

// A document that breaks a reader's rules.
class HardwareFormatError : public std::runtime_error {
 public:
  explicit HardwareFormatError(const std::string& message) : std::runtime_error(message) {}
};

enum class HardwareTier { certified, community, unverified, generic };
enum class HardwareInputState { open, notDispatched, closed, error, absent };
enum class HardwareOutputState { open, absent, unsupported, closed, error };

struct HardwareInput {
  HardwareInputState state = HardwareInputState::absent;
  std::optional<QString> reason;
  std::optional<QString> error;

  static HardwareInput fromJson(const QVariantMap& map);
  bool operator==(const HardwareInput&) const = default;
};

struct HardwareOutput {
  HardwareOutputState state = HardwareOutputState::absent;
  std::optional<QString> reason;
  std::optional<QString> error;
  qint64 suppressed = 0;

  static HardwareOutput fromJson(const QVariantMap& map);
  bool operator==(const HardwareOutput&) const = default;
};

struct HardwareDevice {
  qint64 slot = 0;
  QString id;
  std::optional<QString> vendor;
  std::optional<QString> model;
  QString transport;
  std::optional<QString> presetId;
  std::optional<QString> candidatePreset;
  std::optional<HardwareTier> tier;
  std::optional<QString> layoutSource;
  HardwareInput input;
  HardwareOutput output;

  static HardwareDevice fromJson(const QVariantMap& map);
  bool operator==(const HardwareDevice&) const = default;
};

struct HardwareSnapshot {
  bool running = false;
  std::optional<QString> error;
  QList<HardwareDevice> devices;
  QList<QVariantMap> transports;

  static HardwareSnapshot fromJson(const QVariantMap& map);
};

// One controller-event record (kind 100) as listeners see it.
struct HardwareControlEvent {
  int device = 0;
  std::optional<KavrelDeckId> deck;
  int code = 0;
  // The control number within the action (the record's index); -1 when the record has none.
  int control = -1;
  double value = 0.0;
  bool pressed = false;
  bool shift = false;

  static HardwareControlEvent fromRecord(const HardwareRecord& record);
  bool operator==(const HardwareControlEvent&) const = default;
};

struct HardwareLabels {
  static QString control(int kind);
  static QString unconnected(int kind);
  static QString bridgeStopped(int status);
  static QString showmanChangeFailed(int status);
};

}  // namespace kavrel::app
