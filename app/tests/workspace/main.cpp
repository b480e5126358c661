#include <QApplication>

#include "key_probe.h"
#include "rec_probe.h"
#include "test_registry.h"

// Widgets are under test here, so the application object is a QApplication. With the probe
// variable set the program is the real-window key probe that the process test runs under Xvfb; with
// the record probe's, the real-window record probe.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (qEnvironmentVariableIsSet(kavrel::app::test::kKeyProbeVariable)) return kavrel::app::test::runKeyProbe();
  if (qEnvironmentVariableIsSet(kavrel::app::test::kRecProbeVariable)) return kavrel::app::test::runRecProbe();
  return kavrel::app::test::runRegisteredSuites(argc, argv);
}
