// The co-pilot pane as assistive technology sees it through the desktop's accessibility bus: the
// screenshot scene under Xvfb with Qt's bridge on, its tree read back by pyatspi.
#include <QtTest>

#include "atspi_tree.h"
#include "test_registry.h"

namespace atspi_copilot_test {

class AtspiCoPilotTest : public QObject {
  Q_OBJECT
 private slots:
  void paneControlsAreNamedButtons() {
    if (const QString missing = kavrel::app::test::atspiMissing(); !missing.isEmpty()) QSKIP(qPrintable(missing));
    kavrel::app::test::AtspiTree tree;
    kavrel::app::test::dumpAtspiTree({"copilot", "--mode", "coPilot"}, KAVREL_TEST_SOURCE_DIR "/../mixer_view/lsan.supp", tree);
    if (QTest::currentTestFailed()) return;
    for (const QString& name : {QStringLiteral("Set assistance mode to 1 · CO-PILOT"), QStringLiteral("Pre-Mix Acoustic Score Card")}) {
      QVERIFY2(tree.byName.contains(name), qPrintable(name + QStringLiteral(" missing from\n") + tree.dump));
      const QString role = tree.byName.value(name).role;
      QVERIFY2(role == QLatin1String("push button") || role == QLatin1String("radio button"), qPrintable(name + ": " + role));
    }
  }
};

KAVREL_TEST_SUITE(AtspiCoPilotTest)

}  // namespace atspi_copilot_test

#include "atspi_copilot_test.moc"
