#include <QCoreApplication>

#include "test_registry.h"

namespace jack_test {
int runKilledTakeChild();
int runHeldReadQuitChild();
}


int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // A test that kills a recording mid-take runs the take in this program started again.
  if (qEnvironmentVariableIsSet("KAVREL_TEST_TAKE_CHILD")) return jack_test::runKilledTakeChild();
  // A test of the quit while a read hangs runs the quit in this program started again.
  if (qEnvironmentVariableIsSet("KAVREL_TEST_QUIT_CHILD")) return jack_test::runHeldReadQuitChild();
  return kavrel::app::test::runRegisteredSuites(argc, argv);
}
