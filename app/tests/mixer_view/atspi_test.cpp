// The mixer as assistive technology sees it: inside a private D-Bus session the accessibility bus
// of at-spi2-core is started, the mixer scene runs under Xvfb with Qt's accessibility bridge on,
// and a pyatspi script (Debian's python) dumps the tree: the fader, the trim knob and the
// crossfader are sliders with their names and travel values.
#include <QtTest>

#include "atspi_tree.h"
#include "test_registry.h"

namespace atspi_test {

class AtspiTest : public QObject {
  Q_OBJECT
 private slots:
  void mixerControlsAreNamedSlidersWithValues() {
    if (const QString missing = kavrel::app::test::atspiMissing(); !missing.isEmpty()) QSKIP(qPrintable(missing));
    kavrel::app::test::AtspiTree tree;
    kavrel::app::test::dumpAtspiTree({"mixer", "--size", "304x536"}, KAVREL_TEST_SOURCE_DIR "/lsan.supp", tree);
    if (QTest::currentTestFailed()) return;
    // The scene: fader at the top, trim at +3.5 dB (travel 0.5 + 3.5 / 24), crossfader centred.
    const std::tuple<QString, double> sliders[] = {{QStringLiteral("Channel A fader"), 1.0},
                                                   {QStringLiteral("Channel A TRIM"), 0.5 + 3.5 / 24},
                                                   {QStringLiteral("Crossfader"), 0.5}};
    for (const auto& [name, value] : sliders) {
      QVERIFY2(tree.byName.contains(name), qPrintable(name + QStringLiteral(" missing from\n") + tree.dump));
      const auto node = tree.byName.value(name);
      QCOMPARE(node.role, QStringLiteral("slider"));
      QVERIFY2(std::abs(node.value.toDouble() - value) < 1e-6, qPrintable(name + QLatin1Char(' ') + node.value));
    }
    QVERIFY(tree.byName.contains(QStringLiteral("Crossfader Fusion")));
    QVERIFY(tree.byName.contains(QStringLiteral("Channel A, 126.0 BPM, key 8A")));
  }
};

KAVREL_TEST_SUITE(AtspiTest)

}  // namespace atspi_test

#include "atspi_test.moc"
