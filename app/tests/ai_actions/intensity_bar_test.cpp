// The AI actions intensity bar over the controller with its own director: every key sets its level
// and the five performer layers, None hands every held control back, pressing the current level
// repeats it, and assistive technology reads the keys by their sentences.
#include <QtTest>

#include "atspi_tree.h"
#include "deck_tools_rig.h"
#include "widgets/ai_actions/ai_actions_intensity_bar.h"

using namespace kavrel::app;
using kavrel::app::test::click;
using kavrel::app::test::DeckToolsRig;
using kavrel::widgets::AiActionsIntensityBar;
using kavrel::widgets::AiIntensityKey;
using L = KavrelAiActionLevel;

namespace intensity_bar_test {

// The bar is created with what showWindow returns as its parent, so the raw `bar` pointer is not
// deleted here. The tests read the bar only while the rig lives.
struct BarRig : DeckToolsRig {
  BarRig() {
    bar = new AiActionsIntensityBar(*controller, showWindow(QSize(420, 60)));
    bar->move(4, 4);
    bar->resize(bar->sizeHint());
    bar->show();
    // The rig itself links controller changes to rebuild, so a level set through the controller
    // reaches the keys too. The bar is the context object, which ends the connection when the bar
    // is destroyed.
    QObject::connect(controller.get(), &KavrelController::changed, bar, &AiActionsIntensityBar::rebuild);
    QApplication::processEvents();
  }
  // Looks a key up by object name and gives nullptr when no AiIntensityKey has that name, so a
  // renamed key shows up as a null pointer.
  AiIntensityKey* key(const QString& name) const { return window->findChild<AiIntensityKey*>(name); }
  AiActionsIntensityBar* bar = nullptr;
};

class IntensityBarTest : public QObject {
  Q_OBJECT
 private slots:
  void keysSetTheLevelAndTheLayers_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("layers");  // performer layers 1..5 that are on
    QTest::newRow("None") << "ai_actions_level_off" << int(L::off) << "None" << "";
    QTest::newRow("Subtle") << "ai_actions_level_subtle" << int(L::subtle) << "Subtle" << "25";
    QTest::newRow("Club") << "ai_actions_level_balanced" << int(L::balanced) << "Club" << "1235";
    QTest::newRow("Wild") << "ai_actions_level_wild" << int(L::wild) << "Wild" << "12345";
  }
  void keysSetTheLevelAndTheLayers() {
    QFETCH(QString, key);
    QFETCH(int, level);
    QFETCH(QString, label);
    QFETCH(QString, layers);
    BarRig rig;
    // Start from another level so that every row changes something.
    rig.controller->setAiActionLevel(level == int(L::wild) ? L::off : L::wild);
    AiIntensityKey* k = rig.key(key);
    QVERIFY2(k, qPrintable(key));
    QCOMPARE(k->text(), label);
    QCOMPARE(k->semanticLabel(), QStringLiteral("AI Actions ") + label);
    click(k);
    QCOMPARE(int(rig.controller->state().aiActionLevel), level);
    // Collects the layers that are on as ascending digits, so the "layers" column has to be
    // written in that order too: for Subtle, indices 1 and 4 are on and give "25".
    QString on;
    for (int i = 0; i < 5; ++i)
      if (rig.controller->state().aiPerformerLayers[static_cast<std::size_t>(i)]) on += QString::number(i + 1);
    QCOMPARE(on, layers);
    for (L other : kAiActionLevels) {
      // toggled() has to hold a value for every level: an empty optional equals neither true nor
      // false, so a key that reports no toggle state fails here even when it is off.
      QCOMPARE(rig.bar->key(other)->toggled(), std::optional<bool>(int(other) == level));
      QCOMPARE(rig.bar->key(other)->selected(), int(other) == level);
    }
    QCOMPARE(rig.bar->levelOn(), level != int(L::off));
  }

  void noneHandsBackEveryHeldControlAgain() {
    BarRig rig;
    click(rig.key(QStringLiteral("ai_actions_level_wild")));
    QVERIFY(rig.director->setAiFader(KavrelDeckId::a, 0.4));
    QVERIFY(rig.director->setAiCrossfader(0.8));
    // Shows that the director really holds something before None is pressed; without this the
    // empty check after the click would pass even if nothing had been taken.
    QVERIFY(!rig.director->managedControls().empty());
    click(rig.key(QStringLiteral("ai_actions_level_off")));
    QVERIFY(rig.director->managedControls().empty());
    // The current level pressed again repeats its effects: what was taken since is let go.
    QVERIFY(rig.director->setAiFader(KavrelDeckId::b, 0.3));
    // The level is already off here, so a controller that returned early on an unchanged level
    // would leave deck B's fader held and fail the last check.
    click(rig.key(QStringLiteral("ai_actions_level_off")));
    QCOMPARE(rig.controller->state().aiActionLevel, L::off);
    QVERIFY(rig.director->managedControls().empty());
  }

  void assistiveTechnologyNamesTheKeys() {
    if (const QString missing = kavrel::app::test::atspiMissing(); !missing.isEmpty()) QSKIP(qPrintable(missing));
    kavrel::app::test::AtspiTree tree;
    kavrel::app::test::dumpAtspiTree({"nownext", "--size", "2400x60"}, KAVREL_TEST_SOURCE_DIR "/../mixer_view/lsan.supp",
                                     tree);
    // A failed check inside the helper returns only from the helper, so the test has to stop
    // itself before it reads a tree that may be incomplete.
    if (QTest::currentTestFailed()) return;
    for (const char* name : {"AI Actions None", "AI Actions Subtle", "AI Actions Club", "AI Actions Wild"})
      QVERIFY2(tree.byName.contains(QString::fromUtf8(name)), qPrintable(QString::fromUtf8(name) + QStringLiteral(" missing from\n") + tree.dump));
    const kavrel::app::test::AtspiNode club = tree.byName.value(QStringLiteral("AI Actions Club"));
    QVERIFY2(club.role == QLatin1String("check box"), qPrintable(club.role));
  }
};

KAVREL_TEST_SUITE(IntensityBarTest)

}  // namespace intensity_bar_test

#include "intensity_bar_test.moc"
