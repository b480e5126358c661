// Runs the calling test program again under Xvfb (xvfb-run) with the xcb platform, so that a test
// can use a real X server (its clipboard, its windows) while the rest stays offscreen.
#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <initializer_list>
#include <utility>

namespace kavrel::app::test {

// Whether every one of `programs` is on PATH.
inline bool haveAll(std::initializer_list<const char*> programs) {
  for (const char* p : programs)
    if (QStandardPaths::findExecutable(QString::fromLatin1(p)).isEmpty()) return false;
  return true;
}

// Runs only `suite` of this program under xvfb-run with `childVariable` set to "1" (the test's
// own branch for the child) and `extra` in its environment; fails the calling test unless the
// child passes. The caller skips first when xvfb-run is missing.
inline void runSelfUnderXvfb(const char* childVariable, const QString& suite,
                             std::initializer_list<std::pair<const char*, const char*>> extra = {}) {
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("QT_QPA_PLATFORM"));
  env.insert(QString::fromLatin1(childVariable), QStringLiteral("1"));
  // The xcb platform brings in D-Bus and fontconfig, whose own leaks are not ours.
  env.insert(QStringLiteral("LSAN_OPTIONS"), QStringLiteral("suppressions=" KAVREL_TEST_SOURCE_DIR "/../design/lsan.supp"));
  for (const auto& [name, value] : extra) env.insert(QString::fromLatin1(name), QString::fromLatin1(value));
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QStringLiteral("xvfb-run"), {QStringLiteral("-a"), QCoreApplication::applicationFilePath(), suite});
  QVERIFY(child.waitForFinished(60000));
  const QByteArray output = child.readAll();
  QVERIFY2(child.exitCode() == 0, output.constData());
}

}  // namespace kavrel::app::test
