#include <QApplication>

#include "memory_child.h"
#include "test_registry.h"

int main(int argc, char** argv) {
  // A child run of the memory tests: a burst of saves until it is killed.
  if (argc >= 3 && std::string(argv[1]) == "--save-burst") return kavrel::app::test::runSaveBurst(argc, argv);
  QApplication app(argc, argv);
  return kavrel::app::test::runRegisteredSuites(argc, argv);
}
