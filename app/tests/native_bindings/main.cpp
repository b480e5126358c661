/*
 * Runs each registered suite through QTest with the same arguments and exits 1 if failures were
 * counted.
 */
#include <QCoreApplication>
#include <QtTest>

#include "test_registry.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int failures = 0;
  for (auto& make : kavrel::app::test::registry()) {
    std::unique_ptr<QObject> suite = make();
    failures += QTest::qExec(suite.get(), argc, argv);
  }
  return failures == 0 ? 0 : 1;
}
