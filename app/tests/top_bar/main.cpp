#include <QApplication>

#include "../native_bindings/test_registry.h"
#include "top_bar_rig.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // The process-wide Bluetooth controller talks to this fake runner; it must exist before the
  // controller is first used.
  kavrel::app::test::BleRunner::instance();
  return kavrel::app::test::runRegisteredSuites(argc, argv);
}
