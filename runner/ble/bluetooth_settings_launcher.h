#pragma once
// Linux has no system Bluetooth MIDI window: the closest is the desktop's Bluetooth settings.

#include <QStringList>

namespace kavrel::runner {

// Starts the first Bluetooth settings program found (an argument vector, no shell) and answers
// whether one was started. `searchPaths` empty: the folders of PATH.
bool openBluetoothSettings(const QStringList& searchPaths = {});

}  // namespace kavrel::runner
