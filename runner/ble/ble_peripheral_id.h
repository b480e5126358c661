#pragma once
// BlueZ names peripherals by their Bluetooth address. The bridge's peripheral ids are upper-case
// UUID strings, so an address becomes a name-based (version 5) UUID of its upper-case text in a
// fixed namespace: the same address gives the same id in every run.

#include <QString>

namespace kavrel::runner {

// "AA:BB:CC:DD:EE:FF" (any letter case) -> "XXXXXXXX-XXXX-5XXX-XXXX-XXXXXXXXXXXX".
QString blePeripheralIdForAddress(const QString& address);

}  // namespace kavrel::runner
