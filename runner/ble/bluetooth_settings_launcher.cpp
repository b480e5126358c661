/*
 * Goes through a fixed list of desktop Bluetooth settings programs and starts the first that is
 * installed and can be launched, detached from this process.
 */
#include "ble/bluetooth_settings_launcher.h"

#include <QProcess>
#include <QStandardPaths>

namespace kavrel::runner {

bool openBluetoothSettings(const QStringList& searchPaths) {
  struct SettingsProgram {
    const char* program;
    const char* argument;  // null: none
  };
  // GNOME, Plasma 6 and 5, the Blueman manager (Xfce, MATE, LXQt), Cinnamon.
  static const SettingsProgram kPrograms[] = {
      {"gnome-control-center", "bluetooth"}, {"systemsettings", "kcm_bluetooth"},
      {"systemsettings5", "kcm_bluetooth"},  {"blueman-manager", nullptr},
      {"blueberry", nullptr},
  };
  for (const SettingsProgram& candidate : kPrograms) {
    const QString path = QStandardPaths::findExecutable(QString::fromLatin1(candidate.program), searchPaths);
    if (path.isEmpty()) continue;
    QStringList arguments;
    if (candidate.argument != nullptr) arguments << QString::fromLatin1(candidate.argument);
    // A program that is found but fails to start does not end the search; the next candidate gets
    // its turn.
    if (QProcess::startDetached(path, arguments)) return true;
  }
  return false;
}

}  // namespace kavrel::runner
