#include <QApplication>

#include "test_registry.h"

// Widgets are under test here, so the application object is a QApplication.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  return kavrel::app::test::runRegisteredSuites(argc, argv);
}
