// The sly booth popover and the director log over the real controller and set psychology, with
// the engine's own set planner behind every steer.
#include <QLineEdit>
#include <QListView>
#include <QtTest>

#include "architect_rig.h"
#include "autodj/brain/pro_dj_brain.h"
#include "widgets/modals/online_director_dialog.h"
#include "widgets/modals/sly_booth_popover.h"

using namespace kavrel::app;
using namespace kavrel::app::test;
using kavrel::widgets::OnlineDirectorDialog;
using kavrel::widgets::SlyBoothPopover;

namespace sly_and_director_test {

// Builds the widget, stretches it over the rig's window and settles the rig before the test looks
// at it. It does not touch the controller's open flag, so callers set that first through
// toggleSlyPopover or openOnlineDirectorDialog. Callers do not delete the returned pointer, and
// the rig has to outlive its use.
template <class View>
View* openOver(ArchitectRig& rig) {
  auto* view = new View(*rig.controller, rig.window.get());
  view->setGeometry(rig.window->rect());
  view->show();
  ArchitectRig::settle();
  return view;
}

// Every slot makes its own ArchitectRig, so a pivot or whisper left by one test cannot reach the
// next.
class SlyBoothTest : public QObject {
  Q_OBJECT
 private slots:
  void pivotsAndWhispers() {
    ArchitectRig rig;
    rig.controller->toggleSlyPopover();
    auto* sly = openOver<SlyBoothPopover>(rig);
    // The field opens with the whisper held in the controller's state, not blank.
    QCOMPARE(sly->whisperField()->text(), rig.controller->state().boothWhisper);
    QVERIFY(rig.selected(QStringLiteral("sly_pivot_peak_rave_arc")));  // the default selected brief

    // A pivot steers, is selected and keeps the popover open.
    QVERIFY(rig.tap(QStringLiteral("sly_pivot_deep_hypnotic_build")));
    QCOMPARE(rig.controller->state().selectedSetBrief, QStringLiteral("Deep Hypnotic Build"));
    QCOMPARE(sly->whisperField()->text(), QStringLiteral("Deep Hypnotic Build"));
    QVERIFY(rig.selected(QStringLiteral("sly_pivot_deep_hypnotic_build")));
    QVERIFY(rig.controller->state().slyPopoverOpen);

    // A style plate puts its prompt in the field and steers by it.
    QVERIFY(rig.tap(QStringLiteral("sly_style_flat_tracky_hypnotic")));
    const QString prompt = QStringLiteral("Flat / Tracky Set: locked hypnotic steady groove with long blends and no scratches");
    QCOMPARE(sly->whisperField()->text(), prompt);
    QCOMPARE(rig.controller->state().boothWhisper, prompt);
    QVERIFY(rig.controller->state().slyPopoverOpen);

    // A pivot label with spaces round it, applied, selects that pivot and closes.
    sly->whisperField()->setText(QStringLiteral(" PEAK RAVE ARC "));
    // Unlike the pivot and plate taps above, applying closes the popover. The brief is stored
    // without its outer spaces but with the typed capitals: " PEAK RAVE ARC " becomes "PEAK RAVE
    // ARC".
    QVERIFY(rig.tap(QStringLiteral("sly_apply_whisper_btn")));
    QCOMPARE(rig.controller->state().selectedSetBrief, QStringLiteral("PEAK RAVE ARC"));
    QVERIFY(!rig.controller->state().slyPopoverOpen);
  }

  void returnSteersAndCloses() {
    ArchitectRig rig;
    rig.controller->toggleSlyPopover();
    auto* sly = openOver<SlyBoothPopover>(rig);
    // Copied before the field is cleared, so the last check compares with the value from before
    // the key press.
    const QString whisper = rig.controller->state().boothWhisper;
    sly->whisperField()->clear();
    QTest::keyClick(sly->whisperField(), Qt::Key_Return);
    ArchitectRig::settle();
    QVERIFY(!rig.controller->state().slyPopoverOpen);
    QCOMPARE(rig.controller->state().boothWhisper, whisper);  // a blank whisper is not kept
  }

  // With all 24 tracks at energy 0.9, the outcome does not depend on which ones the planner picks
  // or in what order. The tracks have to be in the catalog before the plan is made.
  void arousalBannerWarnsAfterThreeHotTracks() {
    ArchitectRig rig(0);
    std::vector<KavrelTrack> hot = generatedLibrary(24);
    for (KavrelTrack& t : hot) t.energy = 0.9;
    rig.controller->catalog().replaceTracks(hot);
    rig.controller->toggleSlyPopover();
    auto* sly = openOver<SlyBoothPopover>(rig);
    auto* banner = rig.find<QLabel>(QStringLiteral("sly_crowd_arousal_banner"));
    // Hot tracks in the catalog alone raise no warning; it takes a planned set.
    QVERIFY(!banner->property("warning").toBool());
    QCOMPARE(banner->text(), QStringLiteral("Arch Shape (Classic) · Club Bass-Swap & Phrase FX"));
    rig.controller->neighbours().startup->planFreshSet(true);  // plans without a notification
    // With no notification from the plan, the popover has to be rebuilt by hand to show it.
    sly->rebuild();
    ArchitectRig::settle();
    // Looked up again because a rebuild may replace the label, which would leave the earlier
    // pointer dangling.
    banner = rig.find<QLabel>(QStringLiteral("sly_crowd_arousal_banner"));
    QVERIFY2(banner->property("warning").toBool(), qPrintable(banner->text()));
    QVERIFY(banner->text().contains(QStringLiteral("Pacing dip recommended")));
  }

  void emergencySafeEcho() {
    ArchitectRig rig;
    QVERIFY(rig.controller->bindings().engineHandle() != nullptr);  // the mix runs, it is no cut
    rig.controller->neighbours().startup->planFreshSet(false);
    // The id is copied before the tap, since starting the mix may change the queue. front() needs
    // a non-empty queue, so the plan above has to come first.
    const QString first = rig.controller->plannedSetQueue().front().track.id;
    // Move and effect start at values other than the expected ones, so fxExit and echo further
    // down can be credited to the button and not to what was already selected.
    rig.controller->selectMixMove(KavrelMixMove::bassSwap);
    rig.controller->selectExitFx(KavrelExitFx::none);
    rig.controller->toggleSlyPopover();
    openOver<SlyBoothPopover>(rig);
    QVERIFY(rig.tap(QStringLiteral("sly_emergency_echo_btn")));
    // The mix into the first planned slot starts at once and performs the DJ's move, not the one
    // the planner would have picked.
    QVERIFY(rig.controller->state().autoMixInProgress);
    QVERIFY(rig.controller->state().autoDjOn);
    const auto& incoming = rig.controller->deck(KavrelDeckId::b).track;
    // QVERIFY leaves the test on failure, which keeps the dereference below from reading an empty
    // optional.
    QVERIFY(incoming.has_value());
    QCOMPARE(incoming->id, first);
    QCOMPARE(rig.notice(), QStringLiteral("Mix Now executed via FX exit (Echo)"));
    QCOMPARE(rig.controller->state().mixMove, KavrelMixMove::fxExit);
    QCOMPARE(rig.controller->state().exitFx, KavrelExitFx::echo);
    // The state holds the selected move, while activeDecision holds what the brain performs. Both
    // are checked because a planner choice could differ from the selection.
    const std::optional<ProTransitionDecision>& performed = ProDjBrain::sessionFor(*rig.controller).activeDecision;
    QVERIFY(performed.has_value());
    QCOMPARE(performed->mixMove, KavrelMixMove::fxExit);
    QCOMPARE(performed->exitFx, KavrelExitFx::echo);
    QVERIFY(!rig.controller->state().slyPopoverOpen);
  }
};

class OnlineDirectorTest : public QObject {
  Q_OBJECT
 private slots:
  void toggleAndLog() {
    ArchitectRig rig;
    rig.controller->openOnlineDirectorDialog();
    auto* dialog = openOver<OnlineDirectorDialog>(rig);
    // The log may already hold entries, so the later row count is taken relative to this one.
    const std::size_t before = rig.controller->directorActivityLog().size();
    if (before == 0) QVERIFY(rig.find(QStringLiteral("online_director_empty_text")));
    // The director starts on. The first tap therefore switches it off and the second switches it
    // on again, adding one log entry per tap.
    QVERIFY(rig.controller->state().onlineDirectorOn);
    QCOMPARE(rig.find<kavrel::widgets::ModalKey>(QStringLiteral("online_director_toggle_chip"))->text(),
             QStringLiteral("✓ Online Director Active"));
    QVERIFY(rig.tap(QStringLiteral("online_director_toggle_chip")));
    QCOMPARE(rig.find<kavrel::widgets::ModalKey>(QStringLiteral("online_director_toggle_chip"))->text(),
             QStringLiteral("Offline SetDirector"));
    QVERIFY(rig.tap(QStringLiteral("online_director_toggle_chip")));
    QVERIFY(rig.controller->state().onlineDirectorOn);
    QVERIFY(!rig.find(QStringLiteral("online_director_empty_text")));
    QVERIFY(rig.find<QListView>(QStringLiteral("online_director_log_list")));
    // The same model object is read to the end of the test, so later toggles have to show up in
    // it.
    const auto& model = dialog->model();
    QCOMPARE(model.rowCount(), int(before + 2));
    // Rows run newest first: row 0 is the second tap, row 1 the first.
    QCOMPARE(model.index(0).data(kavrel::widgets::DirectorLogModel::messageRole).toString(),
             QStringLiteral("Online Director enabled (hybrid lookahead active)"));
    QCOMPARE(model.index(1).data(kavrel::widgets::DirectorLogModel::messageRole).toString(),
             QStringLiteral("Switched to Offline SetDirector mode"));
    // The source is "Online AI" for both rows, even the one that reports the switch to offline.
    for (int i : {0, 1}) QCOMPARE(model.index(i).data(kavrel::widgets::DirectorLogModel::sourceRole).toString(), QStringLiteral("Online AI"));

    // Only the newest 80 are listed.
    for (int i = 0; i < 81; ++i) rig.controller->toggleOnlineDirector();
    // An odd number of toggles from the on state ends off, so the newest row is the offline
    // message. The log now has at least 83 entries, enough to pass the limit of 80.
    ArchitectRig::settle();
    QCOMPARE(model.rowCount(), 80);
    QCOMPARE(model.index(0).data(kavrel::widgets::DirectorLogModel::messageRole).toString(),
             QStringLiteral("Switched to Offline SetDirector mode"));

    QVERIFY(rig.tap(QStringLiteral("online_director_close_btn")));
    QVERIFY(!rig.controller->state().onlineDirectorDialogOpen);
  }
};

}  // namespace sly_and_director_test

using sly_and_director_test::OnlineDirectorTest;
using sly_and_director_test::SlyBoothTest;
// Both classes use Q_OBJECT inside a .cpp, so the moc output has to be included below, after their
// definitions.
KAVREL_TEST_SUITE(SlyBoothTest)
KAVREL_TEST_SUITE(OnlineDirectorTest)
#include "sly_and_director_test.moc"
