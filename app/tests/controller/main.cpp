#include <QCoreApplication>

#include "test_registry.h"

namespace jack_test {
int runKilledTakeChild();
}


int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // A test that kills a recording mid-take runs the take in this program started again.
  if (qEnvironmentVariableIsSet("KAVREL_TEST_TAKE_CHILD")) return jack_test::runKilledTakeChild();
  return kavrel::app::test::runRegisteredSuites(argc, argv);
}
