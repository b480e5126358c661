// The suite's frame: opening at a tab, the state kept across tabs and dropped on close, redraws on
// changes made elsewhere, the ways in (Ctrl+P, the command palette), the time display pill, the
// slider clamp and closing by the scrim.
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>

#include "suite_rig.h"
#include "widgets/modals/command_palette_dialog.h"
#include "widgets/workspace/global_keys.h"

using namespace kavrel::app;
using kavrel::app::test::SuiteRig;
using kavrel::widgets::ProDjSuiteDialog;
using kavrel::widgets::SuitePill;
using kavrel::widgets::SuiteSlider;

namespace pro_suite_frame_test {

// The slots drive the dialog around the tabs: they open it through the rig, the key filter or the
// palette commands, then read its tab index, pills, fields and closed signal. Some change the deck
// effects service directly and expect the open tab to follow, while others drag or press and
// expect the service to change. Pills and fields are usually looked up afresh after a switch,
// because a tab's content can be replaced while the dialog stays. Restart checks drop the
// controller before making a new one.
class ProSuiteFrameTest : public QObject {
  Q_OBJECT
 private slots:
  void opensAtTheClampedTab() {
    SuiteRig rig;
    struct Case {
      int asked;
      int shown;
      const char* title;
    };
    // Out-of-range requests go to the nearest end: -3 opens tab 0 and 12 opens tab 7. The two
    // in-range cases must pass through unchanged.
    for (const Case& c : {Case{6, 6, "Library & History"}, Case{-3, 0, "35 FX & CFX"}, Case{12, 7, "Audio & Pads"}, Case{2, 2, "Mixer / Mic / DVS"}}) {
      ProDjSuiteDialog* s = rig.open(c.asked);
      QCOMPARE(s->tabIndex(), c.shown);
      QVERIFY(rig.lit(QString::fromUtf8(c.title)));
      auto* strip = s->findChild<SuitePill*>(QStringLiteral("pro_suite_tab_%1").arg(c.shown));
      QVERIFY(strip != nullptr && strip->active());
      QCOMPARE(s->tabContent()->parentWidget()->objectName(), QStringLiteral("pro_suite_tab_body_%1").arg(c.shown));
      s->closeSuite();
      QApplication::processEvents();
    }
    // The panel keeps its size over a larger window and follows it as it grows.
    ProDjSuiteDialog* s = rig.open();
    QCOMPARE(s->panel()->size(), QSize(1080, 700));
    rig.window->resize(1500, 1000);
    QApplication::processEvents();
    QCOMPARE(s->geometry(), rig.window->rect());
    // The suite covers the whole window, so when the window grows the panel has to be centred
    // again, not just left where it was.
    QCOMPARE(s->panel()->geometry().center(), rig.window->rect().center());
  }

  void stateLastsWhileOpen() {
    SuiteRig rig;
    ProDjSuiteDialog* s = rig.open(1);
    // Deck and pad are both moved off their starting values, so a reset during the tab visits
    // would show.
    rig.press(QStringLiteral("DECK C"));
    rig.press(QStringLiteral("PAD 3"));
    rig.press(s->findChild<SuitePill*>(QStringLiteral("pro_suite_tab_7")));
    rig.press(s->findChild<SuitePill*>(QStringLiteral("pro_suite_tab_1")));
    QCOMPARE(s->deck(), KavrelDeckId::c);
    QVERIFY(rig.lit(QStringLiteral("DECK C")) && rig.lit(QStringLiteral("PAD 3")));
    QVERIFY(rig.slider(QStringLiteral("PAD 3 GAIN")) != nullptr);

    // A field's text survives a visit to another tab.
    rig.press(s->findChild<SuitePill*>(QStringLiteral("pro_suite_tab_0")));
    auto* field = s->findChild<QLineEdit*>();
    QVERIFY(field != nullptr);
    QTest::keyClicks(field, QStringLiteral("Throw"));
    rig.press(s->findChild<SuitePill*>(QStringLiteral("pro_suite_tab_2")));
    rig.press(s->findChild<SuitePill*>(QStringLiteral("pro_suite_tab_0")));
    // The field is searched for again instead of using the earlier pointer, since the visit may
    // have replaced the widget. Only the text has to carry over.
    QCOMPARE(s->findChild<QLineEdit*>()->text(), QStringLiteral("Throw"));

    // Reopened, it starts again at deck A and pad 1.
    QSignalSpy closed(s, &ProDjSuiteDialog::closed);
    rig.press(QStringLiteral("CLOSE"));
    QCOMPARE(closed.count(), 1);
    QVERIFY(rig.suite() == nullptr);
    s = rig.open(1);
    QCOMPARE(s->deck(), KavrelDeckId::a);
    QVERIFY(rig.lit(QStringLiteral("DECK A")) && rig.lit(QStringLiteral("PAD 1")));
    rig.press(s->findChild<SuitePill*>(QStringLiteral("pro_suite_tab_0")));
    QCOMPARE(s->findChild<QLineEdit*>()->text(), QString());
  }

  void deckChangeKeepsTheScrolledPlace() {
    SuiteRig rig;
    // At 480 pixels the window is lower than the panel's usual 700, which forces the body to
    // scroll. Without a scroll range there would be no place to keep.
    rig.window->resize(1280, 480);
    ProDjSuiteDialog* s = rig.open(1);
    auto* body = s->findChild<QScrollArea*>(QStringLiteral("pro_suite_body"));
    QScrollBar* bar = body->verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 0);
    bar->setValue(bar->maximum());
    const int bottom = bar->value();
    rig.press(QStringLiteral("DECK B"));
    // Changing the deck stays on the same tab and must keep the offset, while moving to another
    // tab starts at the top. Both checks retry because layout and scroll range settle through the
    // event loop.
    QTRY_COMPARE(bar->value(), bottom);
    rig.press(s->findChild<SuitePill*>(QStringLiteral("pro_suite_tab_2")));
    QTRY_COMPARE(bar->value(), 0);
  }

  void redrawsOnChangesMadeElsewhere() {
    SuiteRig rig;
    ProDjDeckFxService& fx = rig.fx();
    // One pad hit is recorded and saved before the suite opens, so there is a sequence at index 0
    // to play.
    fx.startSequenceRecord(false);
    fx.triggerSamplerPadWithMode(0);
    fx.stopSequenceRecordAndSave();
    rig.open(1);
    QVERIFY(rig.pill(QStringLiteral("PLAY SEQ")) != nullptr);
    // Playback starts and stops through the service with no pill pressed, so the label and light
    // can only change if the tab listens to it.
    fx.playSequence(0);
    QVERIFY(rig.lit(QStringLiteral("STOP PLAY")));
    fx.stopSequencePlayback();
    QVERIFY(!rig.lit(QStringLiteral("PLAY SEQ")));
    // A new groove preset list or FX preset changes the tab's controls: it is built again.
    rig.press(rig.suite()->findChild<SuitePill*>(QStringLiteral("pro_suite_tab_0")));
    fx.saveCurrentFxPreset(QStringLiteral("Late Build"));
    QVERIFY(rig.pill(QStringLiteral("Late Build")) != nullptr);
  }

  void ctrlPAndThePaletteOpenTheirTab() {
    SuiteRig rig;
    kavrel::widgets::GlobalKeyFilter keys(*rig.controller, rig.window.get());
    QKeyEvent ctrlP(QEvent::KeyPress, Qt::Key_P, Qt::ControlModifier);
    // Events are handed straight to the filter, and its return value tells whether it took the
    // key.
    QVERIFY(keys.handleKey(ctrlP));
    QApplication::processEvents();
    QVERIFY(rig.suite() != nullptr);
    QCOMPARE(rig.suite()->tabIndex(), 0);
    // While it is open the deck keys pass it by and Escape closes it first.
    QVERIFY(!keys.handleKey(QKeyEvent(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier)));
    // With the palette opened over the suite, one Escape has two things it could close. The suite
    // must go and the palette must still be open afterwards.
    rig.controller->openCommandPalette();
    QVERIFY(keys.handleKey(QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier)));
    QVERIFY(rig.suite() == nullptr && rig.controller->state().commandPaletteOpen);
    rig.controller->closeCommandPalette();

    // The counter expects the matching commands in tab order, the first opening tab 0 and the
    // eighth tab 7.
    int tab = 0;
    for (const kavrel::widgets::PaletteCommand& command : kavrel::widgets::paletteCommands(*rig.controller, rig.window.get())) {
      if (!command.label.startsWith(QStringLiteral("Open Pro DJ Suite"))) continue;
      rig.controller->openCommandPalette();
      command.action();
      QApplication::processEvents();
      QVERIFY2(rig.suite() != nullptr, qPrintable(command.label));
      QCOMPARE(rig.suite()->tabIndex(), tab);
      QVERIFY(!rig.controller->state().commandPaletteOpen);
      ++tab;
    }
    // This also catches a label change that would make the loop skip every command and pass
    // without testing anything.
    QCOMPARE(tab, 8);
    // Only one suite is ever open over the window; the closed ones are gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // processEvents does not carry out deferred deletions, so they are sent by hand first. A
    // closed dialog still waiting to be deleted would otherwise be counted here.
    QCOMPARE(rig.window->findChildren<ProDjSuiteDialog*>().size(), qsizetype(1));
  }

  void timeDisplayFlipsAtOnceAndIsKept() {
    SuiteRig rig;
    // The mode is switched before the dialog exists, so the pill has to read it from the service
    // on opening.
    rig.fx().toggleTimeDisplayMode();  // elapsed
    rig.open();
    QVERIFY(rig.lit(QStringLiteral("TIME: ELAPSED")));
    rig.press(QStringLiteral("TIME: ELAPSED"));
    QVERIFY(rig.pill(QStringLiteral("TIME: REMAIN")) != nullptr);
    QVERIFY(!rig.lit(QStringLiteral("TIME: REMAIN")));
    // A new controller over the same files shows the same.
    rig.dropController();
    rig.makeController();
    rig.open();
    QVERIFY(rig.pill(QStringLiteral("TIME: REMAIN")) != nullptr);
    QVERIFY(!rig.fx().showElapsedTime);
  }

  void sliderShowsTheValueClampedAndCallsWhileDragging() {
    SuiteRig rig;
    rig.fx().setBoothVolume(1.8);
    rig.open(2);
    SuiteSlider* booth = rig.slider(QStringLiteral("BOOTH VOL"));
    QVERIFY(booth != nullptr);
    // Only the drawn fraction is limited to 1.0. The slider's value and its text keep the real
    // 1.8, so opening the tab does not alter the setting.
    QCOMPARE(booth->fraction(), 1.0);
    QCOMPARE(booth->value(), 1.8);
    QCOMPARE(rig.sliderText(QStringLiteral("BOOTH VOL")), QStringLiteral("180%"));
    // A drag calls the service at every move, and the same slider stays under the pointer.
    QTest::mousePress(booth, Qt::LeftButton, {}, QPoint(8, booth->height() / 2));
    // The usable track starts 8 pixels in from each side, so a press at x = 8 means zero.
    QCOMPARE(rig.fx().boothVolume, 0.0);
    // The event is built by hand to report the left button as held. Its x is the middle of the
    // track: for a width of 216 it is 8 + 200 / 2 = 108, a fraction of 0.5, which on a range of 0
    // to 1.5 gives 0.75.
    QMouseEvent move(QEvent::MouseMove, QPointF(8 + (booth->width() - 16) / 2.0, booth->height() / 2.0),
                     booth->mapToGlobal(QPointF(booth->width() / 2.0, booth->height() / 2.0)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(booth, &move);
    QCOMPARE(rig.fx().boothVolume, 0.75);
    // The same pointer must come back: a slider rebuilt in the middle of a drag would no longer be
    // the one receiving the mouse.
    QCOMPARE(rig.slider(QStringLiteral("BOOTH VOL")), booth);
    QCOMPARE(rig.sliderText(QStringLiteral("BOOTH VOL")), QStringLiteral("75%"));
    QTest::mouseRelease(booth, Qt::LeftButton);
  }

  void followsTheThemeAndItsController() {
    SuiteRig rig;
    ProDjSuiteDialog* s = rig.open(2);
    QWidget* before = s->tabContent();
    kavrel::design::KavrelDesign::find(rig.window.get())->set(kavrel::design::KavrelPalette::daylight(), 1.0);
    QApplication::processEvents();
    // The old pointer is only compared, never followed, because its widget may already be deleted.
    QVERIFY(s->tabContent() != before);
    auto* title = s->findChild<QLabel*>(QStringLiteral("pro_suite_title"));
    QVERIFY(title->styleSheet().contains(
        kavrel::design::tokenColor(kavrel::design::KavrelPalette::daylight().ink).name(QColor::HexArgb)));
    QVERIFY(rig.lit(QStringLiteral("LOG CLUB")));
    // Without its controller the suite closes.
    QSignalSpy closed(s, &ProDjSuiteDialog::closed);
    rig.dropController();
    QCOMPARE(closed.count(), 1);
  }

  void percentRoundsHalvesAwayFromZero() {
    struct Case {
      double value;
      const char* text;
    };
    // 0.125 is 12.5 percent and shows as 13%, and -0.125 shows as -13%. Rounding halves to even
    // would give 12 and -12, and would turn 0.005 into 0%.
    for (const Case& c : {Case{0.125, "13%"}, Case{-0.125, "-13%"}, Case{0.005, "1%"}, Case{1.8, "180%"}, Case{0, "0%"}})
      QCOMPARE(kavrel::widgets::suitePercent(c.value), QString::fromUtf8(c.text));
  }

  void scrimClickAndEscapeClose() {
    SuiteRig rig;
    ProDjSuiteDialog* s = rig.open();
    QSignalSpy closed(s, &ProDjSuiteDialog::closed);
    // The panel is 1080 by 700, so this point lies just inside its lower edge.
    QTest::mouseClick(s->panel(), Qt::LeftButton, {}, QPoint(500, 690));  // on the panel: stays
    QCOMPARE(closed.count(), 0);
    // The suite fills the window around the centred panel, so its top left corner is scrim.
    QTest::mouseClick(s, Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(closed.count(), 1);
    QApplication::processEvents();
    s = rig.open();
    // The reopened suite gets its own spy, so the count starts at zero and Escape alone accounts
    // for the one signal.
    QSignalSpy closedAgain(s, &ProDjSuiteDialog::closed);
    QTest::keyClick(s, Qt::Key_Escape);
    QCOMPARE(closedAgain.count(), 1);
  }
};

KAVREL_TEST_SUITE(ProSuiteFrameTest)

}  // namespace pro_suite_frame_test

#include "frame_test.moc"
