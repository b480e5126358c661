/*
 * Creates the Qt core application, then runs the registered suites.
 */
#include <QCoreApplication>

#include "test_registry.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  return kavrel::app::test::runRegisteredSuites(argc, argv);
}
