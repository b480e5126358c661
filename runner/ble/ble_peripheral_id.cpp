#include "ble/ble_peripheral_id.h"

#include <QUuid>

namespace kavrel::runner {

QString blePeripheralIdForAddress(const QString& address) {
  // The namespace is the BLE-MIDI service UUID; it must never change, or remembered ids are lost.
  static const QUuid kIdNamespace = QUuid::fromString(QStringLiteral("03B80E5A-EDE8-4B33-A751-6CE34EC4C700"));
  return QUuid::createUuidV5(kIdNamespace, address.trimmed().toUpper()).toString(QUuid::WithoutBraces).toUpper();
}

}  // namespace kavrel::runner
