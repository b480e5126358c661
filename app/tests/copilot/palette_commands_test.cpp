// Typed booth commands through the real command palette of a controller whose workspace
// services are its own: the plate's clauses, and what Enter performs.

#include <QApplication>
#include <QLineEdit>
#include <QtTest>

#include "copilot_rig.h"
#include "test_registry.h"
#include "widgets/modals/command_palette_dialog.h"

namespace kavrel::app::test {

using D = KavrelDeckId;

namespace {

// Opens the palette in the controller before the dialog is built on it. The dialog is a child of
// host, so it is deleted together with host, and the rig must outlive both because only a
// reference is kept.
struct PaletteOnRig {
  explicit PaletteOnRig(CoPilotRig& rig) : rig(rig) {
    rig.controller->openCommandPalette();
    host.resize(900, 700);
    palette = new widgets::CommandPaletteDialog(*rig.controller, &host);
    host.show();
    QApplication::processEvents();
  }
  // Clears both the line edit and the controller's query, so text left by an earlier run can't
  // join the new command. Events are processed before Enter so that queued work from the typing is
  // done when the command is performed.
  void run(const QString& text) {
    palette->input()->clear();
    rig.controller->setCommandPaletteQuery(QString());
    QTest::keyClicks(palette->input(), text);
    QApplication::processEvents();
    QTest::keyClick(palette->input(), Qt::Key_Return);
    QApplication::processEvents();
  }
  CoPilotRig& rig;
  QWidget host;
  widgets::CommandPaletteDialog* palette = nullptr;
};

}  // namespace

class PaletteCommandsTest : public QObject {
  Q_OBJECT
 private slots:
  void killBassForEightBarsThenEchoOut() {
    CoPilotRig rig;
    rig.put(D::a, CoPilotRig::track(QStringLiteral("a")), true).barIndex = 13;
    rig.mixer().setCrossfader(0.0);
    PaletteOnRig p(rig);
    QTest::keyClicks(p.palette->input(), QStringLiteral("kill bass for 8 bars then echo out"));
    QApplication::processEvents();
    QCOMPARE(p.palette->executePlate()->clauses(),
             (QStringList{"Kill Bass on A (8B)", "Echo Out on A (after 8B)"}));
    QTest::keyClick(p.palette->input(), Qt::Key_Return);
    QApplication::processEvents();
    // The kill acts at once on Enter; only the restore and the echo out wait in the armed list.
    QCOMPARE(rig.mixer().channel(D::a).value().eqLowDb, -36.0);
    const std::vector<ArmedPreTrigger>& list = rig.service().armedPreTriggers(D::a);
    QCOMPARE(list.size(), std::size_t(2));
    // The restore is counted from the current bar, 13 + 8 = 21, while the echo out goes to the
    // next multiple of 8 after 13, which is 16.
    QCOMPARE(list[0].targetBar, 21);
    QCOMPARE(list[1].targetBar, 16);
    QVERIFY(!rig.controller->state().commandPaletteOpen);
  }

  void syncAndARefusedCommand() {
    CoPilotRig rig;
    rig.put(D::a, CoPilotRig::track(QStringLiteral("a"), 128), true);
    rig.put(D::b, CoPilotRig::track(QStringLiteral("b"), 124), false);
    {
      // The block destroys this palette before the next one is opened on the same controller.
      PaletteOnRig p(rig);
      p.run(QStringLiteral("sync b to a"));
    }
    // 128 / 124 = 1.03226, within the tolerance of 1.0323.
    QVERIFY(qAbs(rig.deck(D::b).tempoRatio - 1.0323) < 1e-4);
    rig.controller->openCommandPalette();
    PaletteOnRig p(rig);
    // Deck A was put on playing, so it is stopped here; otherwise a performed "play a" would leave
    // no trace.
    rig.deck(D::a).isPlaying = false;
    // The first clause is valid on its own, yet nothing may run: one clause that isn't understood
    // refuses the whole line.
    p.run(QStringLiteral("play a; hello"));
    QVERIFY(!rig.deck(D::a).isPlaying);
    QVERIFY(rig.service().armedPreTriggers(D::a).empty());
  }
};

static RegisterSuite<PaletteCommandsTest> registerPaletteCommands;

}  // namespace kavrel::app::test

#include "palette_commands_test.moc"
