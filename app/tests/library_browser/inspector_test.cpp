// The track inspector over the real controller: the notes field, the cue chips, the rating box
// texts and frame, and the strip weights.
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QtTest>

#include <cmath>

#include "browser_rig.h"
#include "design/k_pressable.h"
#include "hardware/hardware_controller.h"
#include "library/catalog/track_metadata_store.h"
#include "state/format_timestamp.h"
#include "test_registry.h"
#include "widgets/library/track_inspector_panel.h"

using namespace kavrel::app;
using kavrel::app::test::BrowserRig;
using kavrel::widgets::library::TrackInspectorPanel;

namespace inspector_test {

// Builds a track whose four sections lie end to end, in seconds, with a cue at each section's
// start. The cue at 128 falls on OUTRO, so cueChips can show that this section still gets no chip.
KavrelTrack sectionedTrack(const QString& id) {
  KavrelTrack t = test::libraryTrack(id, QStringLiteral("Song ") + id);
  t.sections = {{QStringLiteral("INTRO"), 0, 32}, {QStringLiteral("BUILD"), 32, 64}, {QStringLiteral("DROP"), 64, 128},
                {QStringLiteral("OUTRO"), 128, 240}};
  t.cuePointsS = {0, 32, 64, 128};
  return t;
}

// Each test that needs the pane builds its own BrowserRig, so no rating, note or deck state passes
// from one test or data row to the next. A slot ending in _data only fills the table for the slot
// it is named after.
class InspectorTest : public QObject {
  Q_OBJECT
 private slots:
  // In full view the inline inspector shows the inspected track; a note typed with blanks is
  // stored trimmed while the field keeps them, and another track shows its own note.
  void notesField() {
    BrowserRig rig({sectionedTrack(QStringLiteral("a")), sectionedTrack(QStringLiteral("b"))}, QSize(1300, 800));
    // Stored before the panel shows anything, so the later switch to "b" has to read it from the
    // store.
    rig.store().setNotes(rig.track(QStringLiteral("b")), QStringLiteral("closer"));
    // At this width the inspector is inline only in the expanded view; dialogForm uses the same
    // width without this step and gets the dialog.
    rig.controller->hardware().toggleLibraryExpanded();
    rig.controller->libraryView().selectInspectedTrack(QStringLiteral("a"));
    rig.settle();
    TrackInspectorPanel* panel = rig.browser->inlineInspector();
    QVERIFY(panel && panel->isVisible());
    QCOMPARE(panel->shownTrack().id, QStringLiteral("a"));
    QVERIFY(!rig.find(QStringLiteral("track_inspector_close_btn")));
    QPlainTextEdit* field = rig.find<QPlainTextEdit>(QStringLiteral("track_inspector_notes_field"));
    QVERIFY(field);
    field->setFocus();
    QTest::keyClicks(field, QStringLiteral("  peak vocal  "));
    rig.settle();
    QCOMPARE(rig.store().noteFor(rig.track(QStringLiteral("a"))), QStringLiteral("peak vocal"));
    // Writing the trimmed note back into the field would swallow the blank after a word before the
    // next word could be typed.
    QCOMPARE(field->toPlainText(), QStringLiteral("  peak vocal  "));
    QVERIFY(field->hasFocus());
    // The same field pointer is used after each switch, so the panel must refill its field rather
    // than replace it.
    rig.controller->libraryView().selectInspectedTrack(QStringLiteral("b"));
    rig.settle();
    QCOMPARE(field->toPlainText(), QStringLiteral("closer"));
    rig.controller->libraryView().selectInspectedTrack(QStringLiteral("a"));
    rig.settle();
    // Coming back shows the stored text, without the blanks typed earlier.
    QCOMPARE(field->toPlainText(), QStringLiteral("peak vocal"));
  }

  // The first chip loads deck A with the track and seeks; on the loaded track it only seeks
  // (a load would count a play).
  void cueChips() {
    BrowserRig rig({sectionedTrack(QStringLiteral("a"))}, QSize(1300, 800));
    rig.controller->hardware().toggleLibraryExpanded();
    rig.settle();
    QVERIFY(rig.find(QStringLiteral("inspector_cue_INTRO")));
    QVERIFY(rig.find(QStringLiteral("inspector_cue_DROP")));
    QVERIFY(!rig.find(QStringLiteral("inspector_cue_OUTRO")));
    // The label takes the cue's time as minutes and seconds: 64 s is 01:04.
    QCOMPARE(rig.find<kavrel::design::KPressable>(QStringLiteral("inspector_cue_DROP"))->semanticLabel(),
             QStringLiteral("Jump to DROP at 01:04"));
    rig.tap(QStringLiteral("inspector_cue_BUILD"));
    const KavrelDeckState& a = rig.controller->deck(KavrelDeckId::a);
    QVERIFY(a.track && a.track->id == QStringLiteral("a"));
    // Read after the first chip has loaded the deck, so a play counted by that load is already in
    // the baseline.
    const int plays = rig.store().playCountFor(rig.track(QStringLiteral("a")));
    rig.tap(QStringLiteral("inspector_cue_DROP"));
    QCOMPARE(rig.store().playCountFor(rig.track(QStringLiteral("a"))), plays);
    QCOMPARE(rig.controller->deck(KavrelDeckId::a).positionS, 64.0);
  }

  void ratingBox_data() {
    QTest::addColumn<int>("rating");
    QTest::addColumn<QString>("note");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("red");
    QTest::newRow("one star") << 1 << "" << "1-Star Skip · AI Sets will NEVER play this track" << true;
    // Three stars alone leave the box plain, as the next row shows, so here the note by itself
    // excludes the track.
    QTest::newRow("skip note") << 3 << "please don't play" << "Note flagged skip · excluded from AI Sets" << true;
    QTest::newRow("three stars") << 3 << "" << "1-Star skips in AI Sets · 4-5 Stars boost priority" << false;
    QTest::newRow("five stars") << 5 << "" << "5-Star Priority · boosted in AI Sets" << false;
  }
  void ratingBox() {
    QFETCH(int, rating);
    QFETCH(QString, note);
    BrowserRig rig({sectionedTrack(QStringLiteral("a"))}, QSize(1300, 800));
    rig.store().setRating(rig.track(QStringLiteral("a")), rating);
    if (!note.isEmpty()) rig.store().setNotes(rig.track(QStringLiteral("a")), note);
    rig.controller->hardware().toggleLibraryExpanded();
    rig.settle();
    // QTEST fetches the expected column by name, which is why "line" and "red" have no QFETCH
    // above.
    QTEST(rig.find<QLabel>(QStringLiteral("inspector_rating_line"))->text(), "line");
    QTEST(rig.find(QStringLiteral("inspector_rating_box"))->property("excluded").toBool(), "red");
    // The current star again clears the rating.
    rig.tap(QStringLiteral("inspector_star_%1").arg(rating));
    QCOMPARE(rig.store().ratingFor(rig.track(QStringLiteral("a"))), 0);
  }

  // A row's note button opens the dialog form (with its close button) when the inspector is
  // not inline: a layer of the window on the dimmed barrier, the panel centred, at most 420 × 620
  // and 24 px from the edges. Its close button, a press on the barrier and Escape each close it.
  void dialogForm_data() {
    QTest::addColumn<QString>("closeBy");
    // The string is both the row's tag and its value; dialogForm compares it literally and treats
    // anything it doesn't recognise as Escape.
    for (const char* way : {"close button", "barrier", "Escape"}) QTest::newRow(way) << way;
  }
  void dialogForm() {
    QFETCH(QString, closeBy);
    BrowserRig rig({sectionedTrack(QStringLiteral("a"))}, QSize(1300, 800));
    rig.tap(QStringLiteral("track_row_note_a"));
    // A QPointer turns null when the widget is destroyed, so the last check proves the dialog is
    // gone and not merely hidden.
    QPointer<QWidget> dialog = rig.window->findChild<QWidget*>(QStringLiteral("crate_inspector_dialog"));
    QVERIFY(dialog && dialog->isVisible() && !dialog->isWindow());
    QCOMPARE(dialog->geometry(), rig.window->rect());
    auto* panel = dialog->findChild<QWidget*>(QStringLiteral("track_inspector_panel"));
    QVERIFY(panel);
    // The full size fits here: x is 440 and y is 90.
    QCOMPARE(panel->geometry(), QRect((1300 - 420) / 2, (800 - 620) / 2, 420, 620));
    QCOMPARE(rig.controller->libraryView().inspectedTrackId(), std::optional<QString>(QStringLiteral("a")));
    rig.resize(QSize(900, 500));
    QCOMPARE(dialog->geometry(), rig.window->rect());
    // Only the height gives way: 620 exceeds 500 - 48 = 452, so the panel starts at y 24, while
    // its width stays 420 at x 240. The panel pointer from before the resize must still be valid.
    QCOMPARE(panel->geometry(), QRect((900 - 420) / 2, 24, 420, 500 - 48));
    if (closeBy == QLatin1String("close button")) {
      QWidget* close = dialog->findChild<QWidget*>(QStringLiteral("track_inspector_close_btn"));
      QVERIFY(close);
      QTest::mouseClick(close, Qt::LeftButton, {}, close->rect().center());
    } else if (closeBy == QLatin1String("barrier")) {
      // The point lies inside the 24 px margin, so it hits the barrier and never the panel.
      QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(8, 8));
    } else {
      QTest::keyClick(dialog, Qt::Key_Escape);
    }
    rig.settle();
    QVERIFY(!dialog);
  }

  void stripWeightsAndTimes() {
    KavrelTrack t = test::libraryTrack(QStringLiteral("w"));
    t.durationS = 300;
    t.sections = {{QStringLiteral("A"), 0, 0.4}, {QStringLiteral("B"), 0, 7200}, {QStringLiteral("C"), 10, 42.26}};
    // The weights match tenths of a second: A's 4 is raised to the minimum of 10, B is cut to the
    // track's 300 s and gives 3000, and C's 32.26 s rounds to 323.
    QCOMPARE(kavrel::widgets::library::sectionWeights(t), (std::vector<int>{10, 3000, 323}));
    t.durationS = 5000;
    // With a 5000 s track, B would weigh 50000 after the cut to the duration, so this pins the
    // upper limit of 10000.
    QCOMPARE(kavrel::widgets::library::sectionWeights(t)[1], 10000);
    // Fractions are dropped, not rounded: 65.7 s stays at 01:05.
    QCOMPARE(formatTimestamp(65.7), QStringLiteral("01:05"));
    QCOMPARE(formatTimestamp(std::nan("")), QStringLiteral("00:00"));
    QCOMPARE(formatTimestamp(-3), QStringLiteral("00:00"));
    // Minutes run past 59 with no hours field: 3725 = 62 × 60 + 5.
    QCOMPARE(formatTimestamp(3725), QStringLiteral("62:05"));
    QCOMPARE(kavrel::widgets::library::sectionColor(QStringLiteral("pre-chorus"), false), QColor(0xD96459));
    QCOMPARE(kavrel::widgets::library::sectionColor(QStringLiteral("Breakdown"), true), QColor(0x5342A3));
  }
};

const test::RegisterSuite<InspectorTest> registered;

}  // namespace inspector_test

#include "inspector_test.moc"
