// A real key press: this program runs itself as the key probe under Xvfb, where xdotool types
// Control + K into the workspace window and the command palette must open.
#include <QCoreApplication>
#include <QStandardPaths>
#include <QtTest>

#include "key_probe.h"
#include "xvfb_child.h"
#include "test_registry.h"

namespace xdotool_key_test {

class XdotoolKeyTest : public QObject {
  Q_OBJECT
 private slots:
  void controlKOpensThePaletteInARealWindow() {
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) QSKIP("Xvfb is needed");
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) QSKIP("xdotool is needed (set-up list)");
    const std::string self = QCoreApplication::applicationFilePath().toStdString();
    const auto r = kavrel::app::test::runUnderXvfb(
        {self}, {std::string(kavrel::app::test::kKeyProbeVariable) + "=1",
                 "LSAN_OPTIONS=suppressions=" KAVREL_TEST_SOURCE_DIR "/../design/lsan.supp"});
    const std::string failure = kavrel::app::test::childFailure(r, "the key probe");
    QVERIFY2(failure.empty(), failure.c_str());
    QVERIFY2(r.output.find("palette_open=1") != std::string::npos, r.output.c_str());
    QVERIFY2(r.output.find("palette_overlay=1") != std::string::npos, r.output.c_str());
  }
};

KAVREL_TEST_SUITE(XdotoolKeyTest)

}  // namespace xdotool_key_test

#include "xdotool_key_test.moc"
