#include <QApplication>

#include "key_probe.h"
#include "test_registry.h"

// Widgets are under test here, so the application object is a QApplication. With the probe
// variable set the program is the real-window key probe that the process test runs under Xvfb.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (qEnvironmentVariableIsSet(kavrel::app::test::kKeyProbeVariable)) return kavrel::app::test::runKeyProbe();
  return kavrel::app::test::runRegisteredSuites(argc, argv);
}
