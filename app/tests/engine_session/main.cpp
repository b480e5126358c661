#include <QApplication>
#include <QtTest>

#include <cstring>

#include "test_registry.h"

// Runs every registered suite; a first argument naming a suite's class runs that suite alone with
// the arguments after it.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const char* only = argc > 1 && argv[1][0] != '-' ? argv[1] : nullptr;
  int failures = 0;
  bool ran = false;
  for (auto& make : kavrel::app::test::registry()) {
    std::unique_ptr<QObject> suite = make();
    if (only != nullptr && std::strcmp(suite->metaObject()->className(), only) != 0) continue;
    ran = true;
    if (only != nullptr) {
      argv[1] = argv[0];
      failures += QTest::qExec(suite.get(), argc - 1, argv + 1);
    } else {
      failures += QTest::qExec(suite.get(), argc, argv);
    }
  }
  return failures == 0 && ran ? 0 : 1;
}
