// HOME and TMPDIR pointed at a fresh folder for the scope of one test, both restored after.
#pragma once

#include <QTemporaryDir>
#include <QtGlobal>

namespace kavrel::app::test {

class ScopedTempHome {
 public:
  ScopedTempHome() : home_(qgetenv("HOME")), tmp_(qgetenv("TMPDIR")) {
    qputenv("HOME", dir.path().toUtf8());
    qputenv("TMPDIR", dir.path().toUtf8());
  }
  ~ScopedTempHome() {
    restore("HOME", home_);
    restore("TMPDIR", tmp_);
  }
  ScopedTempHome(const ScopedTempHome&) = delete;
  ScopedTempHome& operator=(const ScopedTempHome&) = delete;
  QTemporaryDir dir;

 private:
  static void restore(const char* name, const QByteArray& value) {
    if (value.isNull())
      qunsetenv(name);
    else
      qputenv(name, value);
  }
  QByteArray home_;
  QByteArray tmp_;
};

}  // namespace kavrel::app::test
