/*
 * Runs each registered suite in turn under one QApplication and exits with 0 when their results
 * sum to zero, otherwise with 1.
 */
#include <QApplication>
#include <QtTest>
#include <memory>

#include "../native_bindings/test_registry.h"
#include "kit_test.h"

std::vector<std::function<QObject*()>>& kitTestRegistry() {
  // Built on the first call, so registrations made during static initialisation find a live vector
  // whichever file is initialised first.
  static std::vector<std::function<QObject*()>> registry;
  return registry;
}

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  int failures = 0;
  for (const auto& make : kitTestRegistry()) {
    std::unique_ptr<QObject> test(make());
    failures += kavrel::app::test::runSuite(test.get(), argc, argv);
  }
  return failures == 0 ? 0 : 1;
}
