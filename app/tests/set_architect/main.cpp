/*
 * Creates the QApplication the widgets need, then runs the registered suites.
 */
#include <QApplication>

#include "test_registry.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  return kavrel::app::test::runRegisteredSuites(argc, argv);
}
