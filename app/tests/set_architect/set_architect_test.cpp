// The set architect over the real controller, crate service, set psychology and the engine's own
// set planner: the frame's tab rules and footer, the night's occasions, shapes and manipulation
// plates, the journey's stage editing, the music tab's filters and match banner, and the review's
// queue, playlist and tracklist.
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSlider>
#include <QtTest>

#include "architect_rig.h"
#include "autodj/brain/dj_set_psychology.h"
#include "crates/crate_curator_service.h"
#include "widgets/set_architect/set_architect_dialog.h"
#include "xvfb_child.h"

using namespace kavrel::app;
using namespace kavrel::app::test;
using kavrel::widgets::SetArchitectDialog;

namespace set_architect_test {

// Opens the architect as the application does, controller first and dialog second, and shows it
// over the rig's window. It has no destructor: the window owns the dialog, so a temporary Open may
// end at once while its dialog pointer stays good until the window goes or a test deletes the
// dialog.
struct Open {
  explicit Open(ArchitectRig& rig, int tab = 0) {
    // Has to come before the dialog is built, which takes its first tab from the controller's
    // state, already clamped there.
    rig.controller->openSetArchitect(tab);
    dialog = new SetArchitectDialog(*rig.controller, rig.window.get());
    dialog->setGeometry(rig.window->rect());
    dialog->show();
    // Rows are laid out from the event loop; without this a lookup straight after opening could
    // miss them.
    ArchitectRig::settle();
  }
  SetArchitectDialog* dialog;
};

// The stage ids in journey order, so a comparison catches a changed order as well as a lost or
// replaced stage.
QStringList phaseIds(const KavrelSetBrief& brief) {
  QStringList ids;
  for (const KavrelPhaseStage& s : brief.phases) ids << s.id;
  return ids;
}

// Each test that opens the dialog makes its own rig, with 120 generated tracks unless it asks for
// another count, so briefs, crates and queues never leak between tests.
class SetArchitectTest : public QObject {
  Q_OBJECT
 private slots:
  // Two tabs are in play: the one the controller was last asked for and the one the dialog shows.
  // The dialog moves only when the request differs from the one it adopted last, so a tab the DJ
  // tapped outlives other notifications and even a repeated request.
  void theShownTabFollowsOnlyANewRequest() {
    ArchitectRig rig;
    // The controller clamps what is asked for.
    QCOMPARE(Open(rig, 7).dialog->tab(), 4);
    // Removes the first dialog, so that the findChild below can only return the second.
    delete rig.window->findChild<SetArchitectDialog*>();
    QCOMPARE(Open(rig, -1).dialog->tab(), 0);
    SetArchitectDialog* d = rig.window->findChild<SetArchitectDialog*>();
    // A notification while the DJ types leaves the field in focus with its text.
    rig.window->activateWindow();
    // Keyboard focus needs an active window. Where the platform never activates it, the typing
    // checks are passed over and the rest still runs.
    if (QTest::qWaitForWindowActive(rig.window.get())) {
      d->vibeField()->setFocus();
      d->vibeField()->moveCursor(QTextCursor::End);
      QTest::keyClicks(d->vibeField(), QStringLiteral(" tonight"));
      // The theme has nothing to do with the brief; it serves to send the dialog a notification in
      // the middle of typing.
      rig.controller->toggleTheme();
      ArchitectRig::settle();
      QVERIFY(d->vibeField()->hasFocus());
      QVERIFY2(d->vibeText().endsWith(QStringLiteral(" tonight")), qPrintable(d->vibeText()));
      QTest::keyClicks(d->vibeField(), QStringLiteral("!"));
      QVERIFY(d->vibeText().endsWith(QStringLiteral(" tonight!")));  // the cursor stayed where it was
    }
    QVERIFY(rig.tap(QStringLiteral("architect_tab_music")));
    QCOMPARE(d->tab(), 2);
    QVERIFY(rig.selected(QStringLiteral("architect_tab_music")));
    // The tap is the dialog's own affair: it shows tab 2 while the controller still holds the
    // request for 0.
    QCOMPARE(rig.controller->state().setArchitectTab, 0);
    rig.controller->toggleTheme();  // any other notification
    ArchitectRig::settle();
    QCOMPARE(d->tab(), 2);
    // Differs from the 0 adopted at opening, so this one does move the dialog, from 2 to 1.
    rig.controller->openSetArchitect(1);
    ArchitectRig::settle();
    QCOMPARE(d->tab(), 1);
    QVERIFY(rig.find(QStringLiteral("set_phase_slot_0")));
    QVERIFY(rig.tap(QStringLiteral("architect_tab_performance")));
    rig.controller->openSetArchitect(1);  // the tab adopted last: the DJ's pick stays
    ArchitectRig::settle();
    // The request was 1 both times, so tab 3, tapped in between, stays.
    QCOMPARE(d->tab(), 3);
  }

  // Follows the title, the scope heading and the match banner through three scopes: no crates at
  // all, two crates picked, and back to all songs.
  void headerNamesTheBriefAndTheScope() {
    ArchitectRig rig;
    CrateCuratorService& crates = CrateCuratorService::of(*rig.controller);
    SetArchitectDialog* d = Open(rig, 2).dialog;
    QCOMPARE(d->titleText(), QStringLiteral("AI DJ Set Architect · 2H · 118–136 · ALL"));
    QCOMPARE(rig.label(QStringLiteral("architect_scope_title")), QStringLiteral("Source Crates (All Songs — or pick 1+ crates)"));
    QVERIFY(rig.selected(QStringLiteral("architect_scope_all_songs")));
    QVERIFY(rig.find(QStringLiteral("architect_scope_hint")));
    const QString all = rig.label(QStringLiteral("architect_match_preview_banner"));
    // 120 is the rig's default library size, so the untouched brief lets every generated track
    // through.
    QVERIFY2(all.startsWith(QStringLiteral("120 matching full songs (0 samples/stems excluded)")), qPrintable(all));

    const std::vector<KavrelTrack>& library = rig.controller->catalog().tracks();
    NewCrate first, second;
    // The two crates take tracks 0 to 9 and 10 to 15. They share none, which is why the banner
    // must count 10 + 6 = 16 once both are picked.
    first.initialTracks = {library.begin(), library.begin() + 10};
    second.initialTracks = {library.begin() + 10, library.begin() + 16};
    const DjCrate warm = crates.createCrate(QStringLiteral("Warm"), first);
    const DjCrate peak = crates.createCrate(QStringLiteral("Peak"), second);
    ArchitectRig::settle();
    // The hint goes as soon as there are crates to pick from, before any is chosen.
    QVERIFY(!rig.find(QStringLiteral("architect_scope_hint")));
    QVERIFY(rig.tap(QStringLiteral("architect_scope_chip_crate:") + warm.id));
    QVERIFY(rig.tap(QStringLiteral("architect_scope_chip_crate:") + peak.id));
    // Read after both taps, since the label depends on the picked crates; the title, heading and
    // banner must all repeat it word for word.
    const QString scope = crates.activeScopeSummaryLabel();
    QCOMPARE(d->titleText(), QStringLiteral("AI DJ Set Architect · 2H · 118–136 · ALL · ") + scope);
    QCOMPARE(rig.label(QStringLiteral("architect_scope_title")),
             QStringLiteral("Source Crates (2 selected · ") + scope + QStringLiteral(")"));
    QCOMPARE(rig.label(QStringLiteral("architect_match_preview_banner")),
             QStringLiteral("16 matching full songs in ") + scope + QStringLiteral(" (0 samples/stems excluded)"));
    QVERIFY(!rig.selected(QStringLiteral("architect_scope_all_songs")));
    QVERIFY(rig.tap(QStringLiteral("architect_scope_all_songs")));
    // All Songs is the empty scope, not a list of all crates, so picking it has to clear the ids.
    QVERIFY(crates.aiSetScopeIds().isEmpty());
    QCOMPARE(d->titleText(), QStringLiteral("AI DJ Set Architect · 2H · 118–136 · ALL"));
  }

  // The vibe field holds text of its own that reaches the brief only when a plate is tapped. An
  // occasion respects what the DJ typed, a shape overwrites it, and a manipulation adds to it.
  void occasionsShapesAndManipulations() {
    ArchitectRig rig;
    SetArchitectDialog* d = Open(rig).dialog;
    // A custom vibe survives the occasion; the occasion brings its stages and names the playlist.
    d->vibeField()->setPlainText(QStringLiteral("Disco edits for the terrace"));
    QCOMPARE(rig.brief().vibePrompt, KavrelSetBrief().vibePrompt);  // typing alone changes nothing
    QVERIFY(rig.tap(QStringLiteral("architect_occasion_house_party")));
    // The tap both keeps the typed text in the field and stores it in the brief, which until now
    // held the default prompt.
    QCOMPARE(d->vibeText(), QStringLiteral("Disco edits for the terrace"));
    QCOMPARE(rig.brief().vibePrompt, QStringLiteral("Disco edits for the terrace"));
    QCOMPARE(rig.brief().occasionPreset, QStringLiteral("House Party"));
    QCOMPARE(rig.brief().phases, SetPlanBriefAdapter::phasesForOccasion(QStringLiteral("House Party")));
    QCOMPARE(d->playlistNameField()->text(), QStringLiteral("KavrelDJ Set · House Party"));
    QVERIFY(rig.selected(QStringLiteral("architect_occasion_house_party")));
    // An empty field takes the occasion's own prompt.
    d->vibeField()->clear();
    QVERIFY(rig.tap(QStringLiteral("architect_occasion_late_night_groove")));
    QCOMPARE(d->vibeText(), SetPlanBriefAdapter::defaultVibePromptForOccasion(QStringLiteral("Late Night Groove")));

    // A shape plate replaces the text and the occasion.
    QVERIFY(rig.tap(QStringLiteral("architect_shape_rollercoaster")));
    QCOMPARE(d->vibeText(), QStringLiteral("The Rollercoaster: build frenetic peaks then abruptly drop tempo and energy to reset "
                                           "crowd physiology"));
    QCOMPARE(d->playlistNameField()->text(), QStringLiteral("KavrelDJ Set · The Rollercoaster"));
    QVERIFY(rig.selected(QStringLiteral("architect_shape_rollercoaster")));
    // Shapes exclude each other and also the occasions: after a shape is picked no occasion plate
    // may stay lit.
    QVERIFY(!rig.selected(QStringLiteral("architect_shape_archClassic")));
    for (const char* o : {"club_night_8pm_2am", "warm_up_peak_close", "house_party", "late_night_groove", "warm_up_to_peak",
                          "peak_to_closing"})
      QVERIFY2(!rig.selected(QStringLiteral("architect_occasion_") + QLatin1String(o)), o);

    // A manipulation phrase goes in once; on an empty field alone.
    const QString before = d->vibeText();
    QVERIFY(rig.tap(QStringLiteral("architect_manip_clean_minimal")));
    // The second tap must find the phrase already there and leave the text alone.
    QVERIFY(rig.tap(QStringLiteral("architect_manip_clean_minimal")));
    QCOMPARE(d->vibeText(), before + QStringLiteral(" · clean mix, minimal FX, let the tracks breathe"));
    d->vibeField()->clear();
    QVERIFY(rig.tap(QStringLiteral("architect_manip_cuts_spinbacks")));
    // On an empty field the phrase stands without the separator that joins it to earlier text.
    QCOMPARE(d->vibeText(), QStringLiteral("turntablist quick cuts, scratches, and spinbacks"));

    // The typed text survives a tab switch.
    QVERIFY(rig.tap(QStringLiteral("architect_tab_review")));
    QVERIFY(rig.tap(QStringLiteral("architect_tab_night")));
    // The night tab is left and shown again here; the text was typed by a plate and never by keys,
    // and must still come back.
    QCOMPARE(d->vibeText(), QStringLiteral("turntablist quick cuts, scratches, and spinbacks"));

    auto* clock = rig.find<kavrel::widgets::ModalKey>(QStringLiteral("architect_clock_schedule_chip"));
    QCOMPARE(clock->text(), QStringLiteral("Clock Schedule (20:00–2:00)"));
    QVERIFY(rig.tap(QStringLiteral("architect_duration_3h")));
    QCOMPARE(rig.brief().durationMinutes, 180);
    QVERIFY(rig.tap(QStringLiteral("architect_clock_schedule_chip")));
    // Tapping the duration did not switch the clock schedule on; it takes the chip itself.
    QVERIFY(rig.brief().useClockSchedule);
  }

  // A saved room profile brings its tracks back as the planned queue; tracks gone from the library
  // are left out, and a memory with none left only tells so.
  void crowdMemories() {
    ArchitectRig rig;
    // A memory is saved from the planned queue, so there has to be one before the dialog offers to
    // save it.
    rig.controller->neighbours().startup->planFreshSet(false);
    QStringList saved;
    for (const KavrelPlannedSlot& s : rig.controller->plannedSetQueue()) saved << s.track.id;
    // Three at least, so that dropping the second still leaves a track on either side and the
    // order can be judged.
    QVERIFY(saved.size() >= 3);
    Open open(rig);
    QVERIFY(rig.tap(QStringLiteral("architect_save_crowd_memory_btn")));
    QCOMPARE(rig.notice(), QStringLiteral("Saved Crowd Memory for Main Room"));
    // Once saved, the key to save is gone and the memory's own button takes its place.
    QVERIFY(!rig.find(QStringLiteral("architect_save_crowd_memory_btn")));
    const std::vector<KavrelCrowdMemoryEntry> memories = rig.controller->crowdMemories();
    QCOMPARE(memories.size(), std::size_t{1});
    const QString button = QStringLiteral("architect_crowd_memory_") + memories.front().id;
    QCOMPARE(rig.find<kavrel::widgets::ModalKey>(button)->text(), QStringLiteral("⟳ Main Room Residency Curve (Main Room)"));

    // The queue moves on and the library loses the memory's second track.
    std::vector<KavrelTrack> library = generatedLibrary(120);
    // Takes the second saved track out of the library: a saved x, y, z has to come back as x, z.
    std::erase_if(library, [&](const KavrelTrack& t) { return t.id == saved[1]; });
    rig.controller->catalog().replaceTracks(library);
    // Makes the queue differ from the saved one, so that the match below can only come from
    // applying the memory.
    rig.controller->removeSlot(0);
    QVERIFY(rig.tap(button));
    QStringList expected = saved;
    expected.removeAt(1);
    QStringList queued;
    for (const KavrelPlannedSlot& s : rig.controller->plannedSetQueue()) {
      queued << s.track.id;
      // Restored slots count as the DJ's choice rather than the planner's, and say so.
      QCOMPARE(s.aiReason, QStringLiteral("Your pick"));
    }
    QCOMPARE(queued, expected);
    QCOMPARE(rig.controller->state().crowdMemoryVenue, QStringLiteral("Main Room"));
    QCOMPARE(rig.notice(), QStringLiteral("Loaded Crowd Memory: Main Room Residency Curve"));
    // The newest entry stands at the front of the log.
    const KavrelDirectorLogEntry logged = rig.controller->directorActivityLog().front();
    QCOMPARE(logged.source, QStringLiteral("SetDirector"));
    QCOMPARE(logged.text, QStringLiteral("Applied Crowd Memory \"Main Room Residency Curve\" (Main Room)"));

    // Nothing of it is left: the queue stays, the status and the log still tell.
    std::vector<KavrelTrack> others = generatedLibrary(120);
    // Every id gets a prefix, so the library is as large as before yet holds none of the saved
    // tracks.
    for (KavrelTrack& t : others) t.id = QStringLiteral("other_") + t.id;
    rig.controller->catalog().replaceTracks(others);
    rig.controller->clearStatusNotice();
    // The log is measured before the call because an entry with the same text is already there;
    // only the count can show a new one.
    const std::size_t entries = rig.controller->directorActivityLog().size();
    rig.controller->applyCrowdMemory(memories.front().id);
    QStringList after;
    for (const KavrelPlannedSlot& s : rig.controller->plannedSetQueue()) after << s.track.id;
    QCOMPARE(after, expected);
    QCOMPARE(rig.notice(), QStringLiteral("Loaded Crowd Memory: Main Room Residency Curve"));
    QCOMPARE(rig.controller->directorActivityLog().size(), entries + 1);

    // An unknown id does nothing.
    rig.controller->clearStatusNotice();
    // No memory bears this id. Unlike the case before, where the memory existed but its tracks did
    // not, neither the notice nor the log may change.
    rig.controller->applyCrowdMemory(QStringLiteral("mem_0"));
    QCOMPARE(rig.notice(), QString());
    QCOMPARE(rig.controller->directorActivityLog().size(), entries + 1);
  }

  // Each row gives the stages already there and what the added one must be. The energy rises with
  // the count, 6 after none and 7 after one, and has reached the top of the scale, 10, after four.
  void addPhase_data() {
    QTest::addColumn<int>("stages");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("energy");
    QTest::newRow("after four") << 4 << int(KavrelPhaseKind::build) << 10;
    QTest::newRow("after one") << 1 << int(KavrelPhaseKind::peak) << 7;
    QTest::newRow("after none") << 0 << int(KavrelPhaseKind::build) << 6;
  }
  void addPhase() {
    QFETCH(int, stages);
    QFETCH(int, kind);
    QFETCH(int, energy);
    ArchitectRig rig;
    KavrelSetBrief b = rig.brief();
    // Keeps the first stages of the default journey and cuts the rest, so the row alone decides
    // how many the tap finds.
    b.phases.resize(static_cast<std::size_t>(stages));
    // The shortened brief goes in before the dialog opens, so the journey tab is built from it
    // straight away.
    rig.controller->updateSetBrief(b);
    Open(rig, 1);
    QVERIFY(rig.tap(QStringLiteral("architect_add_phase_btn")));
    QCOMPARE(rig.brief().phases.size(), std::size_t(stages + 1));
    QCOMPARE(int(rig.brief().phases.back().kind), kind);
    QCOMPARE(rig.brief().phases.back().targetEnergy, energy);
    // The heading counts the new stage too, so it must have been made again after the tap.
    QCOMPARE(rig.label(QStringLiteral("architect_journey_header")),
             QStringLiteral("Multi-Stage Energy Journey (%1 Phases)").arg(stages + 1));
  }

  // Takes one journey through clearing, undo, editing, growth and deletion. The steps build on
  // each other: the edits need the stages the undo brought back.
  void journeyEditing() {
    ArchitectRig rig;
    Open(rig, 1);
    // Kept to prove that undo returns the same stages, ids included, and not merely as many new
    // ones.
    const QStringList ids = phaseIds(rig.brief());
    QVERIFY(!rig.find(QStringLiteral("architect_undo_clear_phases_btn")));
    QVERIFY(rig.tap(QStringLiteral("architect_clear_phases_btn")));
    QVERIFY(rig.brief().phases.empty());
    QVERIFY(!rig.find(QStringLiteral("set_phase_slot_0")));
    QCOMPARE(rig.label(QStringLiteral("architect_journey_header")), QStringLiteral("Multi-Stage Energy Journey (0 Phases)"));
    QVERIFY(rig.tap(QStringLiteral("architect_undo_clear_phases_btn")));
    QCOMPARE(phaseIds(rig.brief()), ids);
    QCOMPARE(rig.brief().phases, defaultPhaseStages());
    // Undo is good for one use: its key appears with the clearing and goes when the stages are
    // back.
    QVERIFY(!rig.find(QStringLiteral("architect_undo_clear_phases_btn")));

    // The slider stores the nearest whole step; the kind picker the kind chosen.
    rig.find<QSlider>(QStringLiteral("set_phase_energy_1"))->setValue(74);
    ArchitectRig::settle();
    // The slider counts in tenths of an energy step, so 74 stands for 7.4 and is stored as 7.
    QCOMPARE(rig.brief().phases[1].targetEnergy, 7);
    QCOMPARE(rig.label(QStringLiteral("set_phase_energy_text_1")), QStringLiteral("NRG 7/10"));
    auto* kind = rig.find<QComboBox>(QStringLiteral("set_phase_kind_2"));
    QCOMPARE(kind->currentText(), QStringLiteral("Peak"));
    kind->setCurrentIndex(4);
    // QComboBox sends activated only for a user's choice, not for setCurrentIndex, so the test has
    // to send it itself.
    emit kind->activated(4);
    ArchitectRig::settle();
    QCOMPARE(rig.brief().phases[2].kind, KavrelPhaseKind::deep);
    // Changing the kind edits the stage in place; a new id would mean it had been replaced.
    QCOMPARE(rig.brief().phases[2].id, ids[2]);

    // A seventh stage is listed and editable.
    for (int i = 0; i < 3; ++i) QVERIFY(rig.tap(QStringLiteral("architect_add_phase_btn")));
    // Slot numbers start at 0, so slot 6 is the seventh stage: four from the default and three
    // added.
    QVERIFY(rig.find(QStringLiteral("set_phase_slot_6")));
    rig.find<QSlider>(QStringLiteral("set_phase_energy_6"))->setValue(20);
    ArchitectRig::settle();
    QCOMPARE(rig.brief().phases[6].targetEnergy, 2);

    // The last stage cannot be deleted.
    while (rig.brief().phases.size() > 1) QVERIFY(rig.tap(QStringLiteral("set_phase_delete_0")));
    // tap() reports only that the key was found and clicked. The key is still there for the last
    // stage, but the click must leave it in place.
    QVERIFY(rig.tap(QStringLiteral("set_phase_delete_0")));
    QCOMPARE(rig.brief().phases.size(), std::size_t(1));
  }

  // The steps run in a fixed order, as each filter tap also acts on what the earlier ones left,
  // above all on whether unrated tracks are let in.
  void musicFilters() {
    ArchitectRig rig;
    Open(rig, 2);
    QVERIFY(rig.brief().includeUnrated);
    QVERIFY(rig.tap(QStringLiteral("architect_curation_hits_only")));
    QVERIFY(!rig.brief().includeUnrated);
    QVERIFY(rig.tap(QStringLiteral("architect_curation_all")));
    QCOMPARE(rig.brief().curationMode, QStringLiteral("All"));
    // Hits only shut the unrated tracks out, and going back to All does not let them in again; the
    // chip has to do that.
    QVERIFY(!rig.brief().includeUnrated);
    QVERIFY(rig.tap(QStringLiteral("architect_include_unrated_chip")));
    QVERIFY(rig.tap(QStringLiteral("architect_stars_2")));
    // A floor of two stars leaves the unrated choice alone, while four stars, tapped next, turns
    // it off.
    QVERIFY(rig.brief().includeUnrated);
    QVERIFY(rig.tap(QStringLiteral("architect_stars_4")));
    QCOMPARE(rig.brief().minStars, 4);
    QVERIFY(!rig.brief().includeUnrated);
    // No track is rated: nothing is left, and the banner says why in amber.
    auto* banner = rig.find<QLabel>(QStringLiteral("architect_match_preview_banner"));
    QVERIFY(banner->property("warning").toBool());
    QVERIFY2(banner->text().startsWith(QStringLiteral("No full songs match")), qPrintable(banner->text()));
    // Both taps are needed: the first lifts the star floor, the second lets the unrated tracks
    // back in, and the whole library is unrated.
    QVERIFY(rig.tap(QStringLiteral("architect_stars_0")));
    QVERIFY(rig.tap(QStringLiteral("architect_include_unrated_chip")));
    // Looked up afresh, because the label found before may have been replaced when the filters
    // changed.
    QVERIFY(!rig.find<QLabel>(QStringLiteral("architect_match_preview_banner"))->property("warning").toBool());

    // A range wider than the slider shows its true values; touching a handle stores whole BPM.
    KavrelSetBrief wide = rig.brief();
    wide.bpmMin = 60;
    wide.bpmMax = 200;
    rig.controller->updateSetBrief(wide);
    ArchitectRig::settle();
    QCOMPARE(rig.label(QStringLiteral("architect_tempo_range_text")), QStringLiteral("Tempo Range: 60.00 – 200.00 BPM"));
    // The handles count in tenths of a BPM and stop at 80 and 185, so 60 sits at 800 and 200 at
    // 1850 while the text keeps the real range.
    QCOMPARE(rig.find<QSlider>(QStringLiteral("architect_bpm_min_slider"))->value(), 800);
    QCOMPARE(rig.find<QSlider>(QStringLiteral("architect_bpm_max_slider"))->value(), 1850);
    rig.find<QSlider>(QStringLiteral("architect_bpm_min_slider"))->setValue(1217);
    ArchitectRig::settle();
    // 1217 is 121.7 BPM, stored as 122. Moving one handle stores both, so the upper end drops from
    // 200 to the 185 its handle stands at.
    QCOMPARE(rig.brief().bpmMin, 122.0);
    QCOMPARE(rig.brief().bpmMax, 185.0);
    QVERIFY(rig.tap(QStringLiteral("architect_tempo_rave_128_140")));
    QCOMPARE(rig.brief().bpmMin, 128.0);
    QCOMPARE(rig.brief().bpmMax, 140.0);
    QVERIFY(rig.tap(QStringLiteral("architect_genre_drum_bass")));
    QCOMPARE(rig.brief().genrePreset, QStringLiteral("Drum & Bass"));
  }

  // A notification that changes nothing shown makes no row; a chip tapped makes again only the
  // rows that show what it changed, and the typed instruction survives every build.
  void rebuildsKeepTheRowsThatStayTheSame() {
    // Compares widget addresses to tell a kept row from a rebuilt one, and the dialog's
    // madeCount() to show whether any row was made at all.
    ArchitectRig rig;
    Open open(rig, 2);
    QWidget* source = rig.find(QStringLiteral("architect_curation_all"));
    QWidget* unrated = rig.find(QStringLiteral("architect_include_unrated_chip"));
    QVERIFY(source && unrated);
    const int made = open.dialog->madeCount();
    // Sent by hand with no change behind it, which is the plain case of a notification that should
    // cost nothing.
    emit rig.controller->changed();
    ArchitectRig::settle();
    QCOMPARE(open.dialog->madeCount(), made);
    QCOMPARE(rig.find(QStringLiteral("architect_curation_all")), source);

    QVERIFY(rig.tap(QStringLiteral("architect_include_unrated_chip")));
    QVERIFY(!rig.brief().includeUnrated);
    // Only the address is compared. The old chip may be deleted by now, so it must not be used in
    // any other way.
    QVERIFY(rig.find(QStringLiteral("architect_include_unrated_chip")) != unrated);
    QVERIFY(!rig.selected(QStringLiteral("architect_include_unrated_chip")));
    // The source row shows nothing the chip changed, so the very same widget must still be in
    // place.
    QCOMPARE(rig.find(QStringLiteral("architect_curation_all")), source);
    QVERIFY(open.dialog->madeCount() > made);

    // Another tab and back: the rows are made for the tab shown, the typed text stays.
    QVERIFY(rig.tap(QStringLiteral("architect_tab_night")));
    // Puts the text straight into the field, without a plate, so the brief knows nothing of it and
    // only the dialog can keep it.
    open.dialog->findChild<QPlainTextEdit*>()->setPlainText(QStringLiteral("deep and rolling"));
    emit rig.controller->changed();
    ArchitectRig::settle();
    QCOMPARE(open.dialog->vibeText(), QStringLiteral("deep and rolling"));
    QVERIFY(rig.tap(QStringLiteral("architect_tab_music")));
    QVERIFY(rig.tap(QStringLiteral("architect_tab_night")));
    QCOMPARE(open.dialog->vibeText(), QStringLiteral("deep and rolling"));
    // The field must be on show again too, and not just hold its text behind another tab.
    QVERIFY(open.dialog->findChild<QPlainTextEdit*>()->isVisibleTo(rig.window.get()));
  }

  // Walks the performance tab from its defaults: balanced level, harmonising on and 35% surprise.
  void performanceSettings() {
    ArchitectRig rig;
    Open(rig, 3);
    QCOMPARE(rig.label(QStringLiteral("architect_surprise_text")), QStringLiteral("Track Surprise (35% Adventurous)"));
    QCOMPARE(rig.find<kavrel::widgets::ModalKey>(QStringLiteral("architect_level_balanced"))->text(), QStringLiteral("✓ Balanced"));
    QCOMPARE(rig.find<kavrel::widgets::ModalKey>(QStringLiteral("architect_level_off"))->text(), QStringLiteral("Off"));
    QVERIFY(rig.tap(QStringLiteral("architect_level_wild")));
    // The level sets the five performer layers as a group: wild turns them all on, off turns them
    // all off.
    QCOMPARE(rig.controller->state().aiPerformerLayers, (std::array<bool, 5>{true, true, true, true, true}));
    QVERIFY(rig.tap(QStringLiteral("architect_level_off")));
    QCOMPARE(rig.controller->state().aiActionLevel, KavrelAiActionLevel::off);
    QCOMPARE(rig.controller->state().aiPerformerLayers, (std::array<bool, 5>{}));
    QVERIFY(rig.tap(QStringLiteral("architect_pace_quick")));
    QCOMPARE(rig.brief().pace, KavrelMixPace::quick);
    QVERIFY(rig.tap(QStringLiteral("architect_harmonize_switch")));
    QVERIFY(!rig.brief().harmonizePriority);
    // The slider counts in thousandths, so 720 is stored as 0.72 and shown as 72%.
    rig.find<QSlider>(QStringLiteral("architect_surprise_slider"))->setValue(720);
    ArchitectRig::settle();
    QCOMPARE(rig.brief().surpriseAmount, 0.72);
    QCOMPARE(rig.label(QStringLiteral("architect_surprise_text")), QStringLiteral("Track Surprise (72% Adventurous)"));
  }

  // Tries the same key twice, first with a brief that nothing matches and then with one that
  // plans, because only a planned set may close the dialog and start playing.
  void createAndPlay() {
    ArchitectRig rig(300);
    SetArchitectDialog* d = Open(rig).dialog;
    // Nothing matches: the dialog stays open on Review with the filter's explanation.
    KavrelSetBrief none = rig.brief();
    // None of the generated tracks passes this genre filter, so planning has to fail.
    none.genrePreset = QStringLiteral("Drum & Bass");
    rig.controller->updateSetBrief(none);
    QVERIFY(rig.tap(QStringLiteral("architect_create_and_play_btn")));
    QVERIFY(rig.controller->state().setArchitectOpen);
    QCOMPARE(d->tab(), 4);
    const QString banner = rig.label(QStringLiteral("architect_plan_failure_banner"));
    QVERIFY2(banner.contains(QStringLiteral("No full songs match")), qPrintable(banner));
    // The banner and the status notice must give the same explanation.
    QCOMPARE(banner, rig.notice());
    // With no tracks there are no key clashes to count, so an empty queue reads 100%.
    QCOMPARE(rig.label(QStringLiteral("architect_review_header")), QStringLiteral("Planned Set Queue (0 tracks · 100% Key)"));

    // "Build Set Plan" ends on Review even when it plans.
    KavrelSetBrief some = rig.brief();
    some.genrePreset = QStringLiteral("All Genres");
    rig.controller->updateSetBrief(some);
    // Leaves Review first; otherwise the check that building ends there would pass without any
    // move.
    QVERIFY(rig.tap(QStringLiteral("architect_tab_music")));
    QVERIFY(rig.tap(QStringLiteral("architect_build_plan_btn")));
    QCOMPARE(d->tab(), 4);
    QVERIFY(!rig.controller->plannedSetQueue().empty());
    QVERIFY(!rig.find(QStringLiteral("architect_plan_failure_banner")));
    // Every slot has a label of this name. find() returns the first one visible, so this reads the
    // top of the queue.
    QCOMPARE(rig.label(QStringLiteral("slot_number")), QStringLiteral("#01"));

    QVERIFY(rig.tap(QStringLiteral("architect_create_and_play_btn")));
    QVERIFY(!rig.controller->state().setArchitectOpen);
    QVERIFY(rig.controller->state().autoDjOn);
    QVERIFY2(rig.notice().startsWith(QStringLiteral("AI DJ Set Playing (")), qPrintable(rig.notice()));
  }

  // Numbers are padded to two digits and grow beyond that. The star text ends in a space, also for
  // none. A tempo of 0, 250 or NaN is shown as a dash, a usable one with two decimals.
  void slotTexts_data() {
    QTest::addColumn<QString>("got");
    QTest::addColumn<QString>("want");
    QTest::newRow("#3") << SetArchitectDialog::slotNumberText(3) << "#03";
    QTest::newRow("#10") << SetArchitectDialog::slotNumberText(10) << "#10";
    QTest::newRow("#100") << SetArchitectDialog::slotNumberText(100) << "#100";
    QTest::newRow("no stars") << SetArchitectDialog::starText(0) << "— ";
    QTest::newRow("three stars") << SetArchitectDialog::starText(3) << "★★★ ";
    QTest::newRow("tempo 0") << SetArchitectDialog::tempoText(0) << "—";
    QTest::newRow("tempo 250") << SetArchitectDialog::tempoText(250) << "—";
    QTest::newRow("tempo nan") << SetArchitectDialog::tempoText(std::nan("")) << "—";
    QTest::newRow("tempo 126.5") << SetArchitectDialog::tempoText(126.5) << "126.50";
  }
  // The texts come from static functions called while the rows are built, so no rig is needed and
  // this only compares.
  void slotTexts() {
    QFETCH(QString, got);
    QFETCH(QString, want);
    QCOMPARE(got, want);
  }

  void saveAndCopyTheSet() {
    ArchitectRig rig;
    Open(rig, 4);
    // Planned while the dialog is already open on Review, so the queue has to arrive there through
    // a notification.
    rig.controller->neighbours().startup->planFreshSet(false);
    ArchitectRig::settle();
    const std::size_t planned = rig.controller->plannedSetQueue().size();
    QVERIFY(planned > 0);
    // A name of nothing but spaces counts as empty, and the playlist gets a numbered name instead.
    rig.find<QLineEdit>(QStringLiteral("architect_playlist_name_input"))->setText(QStringLiteral("   "));
    QVERIFY(rig.tap(QStringLiteral("architect_save_playlist_btn")));
    const std::vector<KavrelSavedPlaylist> playlists = rig.controller->catalog().savedPlaylists();
    QVERIFY(!playlists.empty());
    QCOMPARE(playlists.front().name, QStringLiteral("Kavrel Set 1"));
    QCOMPARE(rig.notice(), QStringLiteral("Saved playlist \"Kavrel Set 1\" (%1 tracks)").arg(planned));
    QVERIFY(rig.tap(QStringLiteral("architect_copy_tracklist_btn")));
    QCOMPARE(rig.notice(), QStringLiteral("Copied %1-track setlist to clipboard").arg(planned));
    // Only the first line is compared, as the track lines depend on what the planner chose.
    QCOMPARE(QGuiApplication::clipboard()->text().section(QLatin1Char('\n'), 0, 0),
             QStringLiteral("KavrelDJ Set Tracklist (2H · 118–136 · ALL)"));
  }

};

// Under Xvfb the tracklist reaches the X clipboard, read back by xclip while this process answers.
class ArchitectClipboardTest : public QObject {
  Q_OBJECT
 private slots:
  // Runs in two processes. The parent starts this same test again under Xvfb with the variable
  // set; the child does the copying and has xclip read the result.
  void copyTracklistReachesTheXClipboard() {
    if (qEnvironmentVariableIsSet("KAVREL_ARCHITECT_CLIPBOARD_CHILD")) {
      ArchitectRig rig(40);
      Open(rig, 4);
      rig.controller->neighbours().startup->planFreshSet(false);
      ArchitectRig::settle();
      QVERIFY(rig.tap(QStringLiteral("architect_copy_tracklist_btn")));
      QProcess xclip;
      xclip.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
      // xclip gets the text from this process, which must keep handling events meanwhile.
      // QTRY_VERIFY does that; a blocking waitForFinished() would leave both waiting on each
      // other.
      QTRY_VERIFY_WITH_TIMEOUT(xclip.state() == QProcess::NotRunning, 10000);
      QCOMPARE(xclip.exitCode(), 0);
      QCOMPARE(QString::fromUtf8(xclip.readAllStandardOutput()).section(QLatin1Char('\n'), 0, 0),
               QStringLiteral("KavrelDJ Set Tracklist (2H · 118–136 · ALL)"));
      // The child stops here; going on would have it start a child of its own.
      return;
    }
    // The parent skips if either tool is absent, before any process is started.
    if (!haveAll({"Xvfb", "xclip"})) QSKIP("Xvfb and xclip are needed (scripts/setup.sh installs them)");
    runSelfUnderXvfb("KAVREL_ARCHITECT_CLIPBOARD_CHILD", QStringLiteral("set_architect_test::ArchitectClipboardTest"));
  }
};

}  // namespace set_architect_test

using set_architect_test::SetArchitectTest;
KAVREL_TEST_SUITE(SetArchitectTest)
using set_architect_test::ArchitectClipboardTest;
// A suite of its own, since its class name is what the parent passes on for the child to run.
KAVREL_TEST_SUITE(ArchitectClipboardTest)
#include "set_architect_test.moc"
