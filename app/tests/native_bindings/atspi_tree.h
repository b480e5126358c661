// Shows a scene of kavrel-uishot under Xvfb inside a private D-Bus session with the accessibility
// bus of at-spi2-core, and reads its accessible tree back through pyatspi (Debian's python):
// one node per line with its role, name, value, description and states.
#pragma once

#include <QFileInfo>
#include <QMultiMap>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

#include <string>
#include <vector>

#include "xvfb_child.h"

namespace kavrel::app::test {

struct AtspiNode {
  QString role, name, value, description;
  QStringList states;
  bool has(const char* state) const { return states.contains(QLatin1String(state)); }
};

// Named nodes by name (a name may stand more than once) and the whole dump for messages.
struct AtspiTree {
  QMultiMap<QString, AtspiNode> byName;
  QString dump;
};

// Why the dump cannot run here, or empty when it can.
inline QString atspiMissing() {
  for (const char* tool : {"dbus-run-session", "Xvfb"})
    if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) return QStringLiteral("dbus-run-session or Xvfb missing");
  if (!QFileInfo::exists(QStringLiteral("/usr/libexec/at-spi-bus-launcher"))) return QStringLiteral("at-spi2-core is not installed");
  if (kavrel::test_support::run({"/usr/bin/python3", "-c", "import pyatspi"}).status != 0)
    return QStringLiteral("python3-pyatspi is not installed");
  return {};
}

// `sceneArgs` are the scene name and its options; `lsanSuppressions` is the suppression file the
// tool's run uses.
inline void dumpAtspiTree(const std::vector<std::string>& sceneArgs, const char* lsanSuppressions, AtspiTree& tree) {
  QTemporaryDir dir;
  qputenv("LSAN_OPTIONS", QByteArray("suppressions=") + lsanSuppressions);
  std::vector<std::string> argv{"dbus-run-session", "--", "bash", KAVREL_TEST_SOURCE_DIR "/../native_bindings/atspi_dump.sh",
                                KAVREL_BIN_DIR "/kavrel-uishot", dir.filePath(QStringLiteral("scene.png")).toStdString()};
  argv.insert(argv.end(), sceneArgs.begin(), sceneArgs.end());
  // The dump's own script ends the tool after at most 20 s; a hang ends its session and X server.
  const auto r = kavrel::test_support::run_within(argv, kXvfbChildTimeout);
  const std::string failure = childFailure(r, "the accessibility dump");
  QVERIFY2(failure.empty(), failure.c_str());
  tree.dump = QString::fromStdString(r.output);
  for (const QString& line : tree.dump.split(QLatin1Char('\n'))) {
    const QStringList f = line.split(QLatin1Char('\t'));
    if (f.size() != 5 || f[1].isEmpty()) continue;
    tree.byName.insert(f[1], AtspiNode{f[0], f[1], f[2], f[3], f[4].split(QLatin1Char(','), Qt::SkipEmptyParts)});
  }
}

}  // namespace kavrel::app::test
