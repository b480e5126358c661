#include <QApplication>

#include "test_registry.h"

namespace library_dialogs_test {
int runInterruptedTakeChild();
}

// Widgets are under test, so the application object is a QApplication. A test that kills a
// recording mid-take runs the take in this program started again.
int main(int argc, char** argv) {
  if (qEnvironmentVariableIsSet("KAVREL_TEST_TAKE_CHILD")) {
    QCoreApplication app(argc, argv);
    return library_dialogs_test::runInterruptedTakeChild();
  }
  QApplication app(argc, argv);
  return kavrel::app::test::runRegisteredSuites(argc, argv);
}
