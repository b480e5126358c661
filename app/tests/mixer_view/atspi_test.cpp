// The mixer as assistive technology sees it: inside a private D-Bus session the accessibility bus
// of at-spi2-core is started, the mixer scene runs under Xvfb with Qt's accessibility bridge on,
// and a pyatspi script (Debian's python) dumps the tree: the fader, the trim knob and the
// crossfader are sliders with their names and travel values.
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "support/run_process.h"
#include "test_registry.h"

namespace atspi_test {

class AtspiTest : public QObject {
  Q_OBJECT
 private slots:
  void mixerControlsAreNamedSlidersWithValues() {
    for (const char* tool : {"dbus-run-session", "xvfb-run"})
      if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) QSKIP("dbus-run-session or xvfb-run missing");
    if (!QFileInfo::exists(QStringLiteral("/usr/libexec/at-spi-bus-launcher"))) QSKIP("at-spi2-core is not installed");
    if (kavrel::test_support::run({"/usr/bin/python3", "-c", "import pyatspi"}).status != 0)
      QSKIP("python3-pyatspi is not installed");

    QTemporaryDir dir;
    qputenv("LSAN_OPTIONS", "suppressions=" KAVREL_TEST_SOURCE_DIR "/lsan.supp");
    const auto r = kavrel::test_support::run({"dbus-run-session", "--", "bash", KAVREL_TEST_SOURCE_DIR "/atspi_dump.sh",
                                              KAVREL_BIN_DIR "/kavrel-uishot", KAVREL_TEST_SOURCE_DIR,
                                              dir.filePath(QStringLiteral("mixer.png")).toStdString()});
    QVERIFY2(r.status == 0, r.output.c_str());
    QMap<QString, QStringList> byName;
    for (const QString& line : QString::fromStdString(r.output).split('\n')) {
      const QStringList f = line.split('\t');
      if (f.size() == 3 && !f[1].isEmpty()) byName.insert(f[1], f);
    }
    // The scene: fader at the top, trim at +3.5 dB (travel 0.5 + 3.5 / 24), crossfader centred.
    const std::tuple<QString, double> sliders[] = {{QStringLiteral("Channel A fader"), 1.0},
                                                   {QStringLiteral("Channel A TRIM"), 0.5 + 3.5 / 24},
                                                   {QStringLiteral("Crossfader"), 0.5}};
    for (const auto& [name, value] : sliders) {
      QVERIFY2(byName.contains(name), qPrintable(name + QStringLiteral(" missing from\n") + QString::fromStdString(r.output)));
      QCOMPARE(byName[name][0], QStringLiteral("slider"));
      QVERIFY2(std::abs(byName[name][2].toDouble() - value) < 1e-6, qPrintable(name + QLatin1Char(' ') + byName[name][2]));
    }
    QVERIFY(byName.contains(QStringLiteral("Crossfader Fusion")));
    QVERIFY(byName.contains(QStringLiteral("Channel A, 126.0 BPM, key 8A")));
  }
};

KAVREL_TEST_SUITE(AtspiTest)

}  // namespace atspi_test

#include "atspi_test.moc"
