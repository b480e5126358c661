#include <QGuiApplication>

#include <cstring>

#include "../native_bindings/test_registry.h"
#include "settings_fixtures.h"

int main(int argc, char** argv) {
  // The crash-safety tests start this program again as the child that writes.
  if (argc >= 4 && std::strcmp(argv[1], "--settings-child") == 0) {
    QCoreApplication app(argc, argv);
    return kavrel::app::test::runSettingsChild(argv[2], QString::fromLocal8Bit(argv[3]));
  }
  QGuiApplication app(argc, argv);
  return kavrel::app::test::runRegisteredSuites(argc, argv);
}
