// The screen-state actions: setters and toggles with their notifications, the coupled popovers
// and palette, the waveform height rules, audio routing, and onboarding writing through the
// settings writer (stage name, first-run flag) and loading the first eligible tracks.
#include <QtTest>

#include "controller/controller_catalog.h"
#include "controller_rig.h"
#include "test_registry.h"

using namespace kavrel::app;
using kavrel::app::test::ControllerRig;
using D = KavrelDeckId;

namespace ui_actions_test {

// Two kinds of effect are checked: changes to the screen state together with the number of
// notifications they send, and writes that reach the settings through the rig's fakes. The first
// slot is a single long table on one controller. The others cover the stage name and the two ways
// onboarding ends, the wizard's also deciding which tracks go onto decks A and B.
class UiActionsTest : public QObject {
  Q_OBJECT
 private slots:
  void settersAndToggles() {
    ControllerRig rig;
    KavrelController& c = *rig.controller;
    // Refers to the controller's live state, so the checks below see each action's effect without
    // fetching the state again.
    const KavrelControllerState& s = rig.state();
    // The notification count is exact: 0 stands for a call that must change nothing, and 2 for
    // rows whose action makes two calls.
    struct Row {
      const char* name;
      std::function<void()> action;
      std::function<bool()> check;
      int notifications;
    };
    // Rows run in order on one controller and rely on it: scratch is opened in one row so that the
    // sly popover can close it in the next. A height of 0.9 is held at 0.40, while 0.1800004 is
    // too close to 0.18 to count as a change. The split adds 30 / 300 = 0.1 to 0.18; the sum may
    // be off in the last binary digit, so it is compared within 1e-12. A total height of 0 cannot
    // be divided by and is ignored.
    const std::vector<Row> rows = {
        {"section", [&] { c.setActiveSection(KavrelStudioSection::vocalBooth); },
         [&] { return s.activeSection == KavrelStudioSection::vocalBooth; }, 1},
        {"dock tab", [&] { c.setActiveDockTab(KavrelDockTab::timeline); }, [&] { return s.activeDockTab == KavrelDockTab::timeline; }, 1},
        {"grid editor", [&] { c.openGridEditor(D::c); }, [&] { return s.gridEditorDeck == D::c; }, 1},
        {"palette query", [&] { c.setCommandPaletteQuery(QStringLiteral("loop")); },
         [&] { return s.commandPaletteQuery == QStringLiteral("loop"); }, 1},
        {"palette twice closes with no query", [&] { c.toggleCommandPalette(); c.toggleCommandPalette(); },
         [&] { return !s.commandPaletteOpen && s.commandPaletteQuery.isEmpty(); }, 2},
        {"wizard closes the overlay", [&] { c.openOnboarding(); c.openOnboardingWizard(); },
         [&] { return !s.onboardingOpen && s.onboardingWizardOpen; }, 2},
        {"scratch popover", [&] { c.toggleScratchPopover(); }, [&] { return s.scratchPopoverOpen; }, 1},
        {"sly popover closes scratch", [&] { c.toggleSlyPopover(); }, [&] { return s.slyPopoverOpen && !s.scratchPopoverOpen; }, 1},
        {"sly closed leaves scratch closed", [&] { c.toggleSlyPopover(); }, [&] { return !s.slyPopoverOpen && !s.scratchPopoverOpen; }, 1},
        {"set architect tab clamped", [&] { c.openSetArchitect(9); },
         [&] { return s.setArchitectOpen && s.setArchitectTab == 4; }, 1},
        {"set architect closes", [&] { c.closeSetArchitect(); }, [&] { return !s.setArchitectOpen; }, 1},
        {"club USB manager toggles", [&] { c.toggleClubUsbManager(); }, [&] { return s.clubUsbManagerOpen; }, 1},
        {"club USB manager closes", [&] { c.closeClubUsbManager(); }, [&] { return !s.clubUsbManagerOpen; }, 1},
        {"live bay unchanged", [&] { c.setAutoDjLiveBayOpen(false); }, [] { return true; }, 0},
        {"live bay opens", [&] { c.setAutoDjLiveBayOpen(true); }, [&] { return s.autoDjLiveBay; }, 1},
        {"overlay off", [&] { c.toggleOverlay(KavrelOverlay::lyrics); }, [&] { return !s.overlays.count(KavrelOverlay::lyrics); }, 1},
        {"overlay on", [&] { c.toggleOverlay(KavrelOverlay::lyrics); }, [&] { return s.overlays.count(KavrelOverlay::lyrics) == 1; }, 1},
        {"same layout", [&] { c.setLayoutMode(KavrelLayoutMode::proBooth); }, [] { return true; }, 0},
        {"new layout", [&] { c.setLayoutMode(KavrelLayoutMode::stage); }, [&] { return s.layoutMode == KavrelLayoutMode::stage; }, 1},
        {"same theme", [&] { c.setDaylightTheme(false); }, [] { return true; }, 0},
        {"theme toggle", [&] { c.toggleTheme(); }, [&] { return s.daylightTheme; }, 1},
        {"same mobile tab", [&] { c.setMobileTab(KavrelMobileTab::decks); }, [] { return true; }, 0},
        {"library tab", [&] { c.setMobileTab(KavrelMobileTab::library); }, [&] { return s.mobileTab == KavrelMobileTab::library; }, 1},
        {"decks tab moves to perform", [&] { c.setActiveSection(KavrelStudioSection::remixLab); c.setMobileTab(KavrelMobileTab::decks); },
         [&] { return s.activeSection == KavrelStudioSection::perform; }, 2},
        {"height clamped", [&] { c.setWaveformHeightFraction(0.9); }, [&] { return s.waveformHeightFraction == 0.40; }, 1},
        {"height back", [&] { c.setWaveformHeightFraction(0.18); }, [&] { return s.waveformHeightFraction == 0.18; }, 1},
        {"height change too small", [&] { c.setWaveformHeightFraction(0.1800004); }, [&] { return s.waveformHeightFraction == 0.18; }, 0},
        {"split by delta", [&] { c.adjustWaveformSplitByDelta(30, 300); },
         [&] { return std::abs(s.waveformHeightFraction - 0.28) < 1e-12; }, 1},
        {"split without height", [&] { c.adjustWaveformSplitByDelta(30, 0); }, [] { return true; }, 0},
        {"same waveform style", [&] { c.setWaveformStyle(KavrelWaveformStyle::rgb); }, [] { return true; }, 0},
        {"waveform style", [&] { c.setWaveformStyle(KavrelWaveformStyle::stem); },
         [&] { return c.waveformView().style() == KavrelWaveformStyle::stem; }, 1},
    };
    for (const Row& row : rows) {
      // Emptied before each action, so that the count covers this row alone.
      rig.changed->clear();
      row.action();
      // The row's name is the message, because the line number is the same for all rows. A failure
      // leaves the slot, so the later rows are not run.
      QVERIFY2(row.check(), row.name);
      QVERIFY2(rig.changed->count() == row.notifications, row.name);
    }
    // Empties the engine log first, so the routing call found there comes from the line just
    // below.
    rig.clearLogs();
    // The index is the engine's routing mode: system stereo is mode 2, quad master + PFL mode 0.
    c.setAudioRouting(KavrelAudioRouting::systemStereo);
    QVERIFY(rig.logged("set_audio_routing(2)"));
    c.setAudioRouting(KavrelAudioRouting::quadMasterPfl);
    QVERIFY(rig.logged("set_audio_routing(0)"));
  }

  void stageNameIsNormalisedBeforeItIsWritten() {
    ControllerRig rig;
    // A name of blanks is dropped altogether: nothing is written and no notification goes out.
    rig.controller->updateStageName(QStringLiteral("   "));
    QVERIFY(rig.fakes->calls.isEmpty());
    QCOMPARE(rig.changed->count(), 0);
    QString ninety;
    // Alternates a character that takes two UTF-16 units with one that takes a single unit: 90
    // characters, 135 units.
    for (int i = 0; i < 90; ++i) ninety += i % 2 ? QStringLiteral("é") : QString::fromUcs4(U"\U0001F3A7");
    rig.controller->updateStageName(QStringLiteral("  ") + ninety + QStringLiteral("\t "));
    const QString stored = rig.controller->stageName();
    // The limit counts whole characters, so 80 remain, in 120 units. A cut at 80 QString units
    // would leave only 53 characters, and one at an odd place could split a pair.
    QCOMPARE(stored.toUcs4().size(), 80);
    // The stored name starts like the text without its blanks, so they were removed before the
    // cut; otherwise two of the 80 places would hold spaces.
    QVERIFY(ninety.startsWith(stored));
    // This is the total for both calls, which confirms that the blank name sent nothing.
    QCOMPARE(rig.changed->count(), 1);
  }

  void completingOnboardingMarksTheFirstRun() {
    ControllerRig rig;
    rig.controller->openOnboarding();
    rig.controller->completeOnboarding(QStringLiteral(" "));
    // The whole call list is compared: the blank name must add no write of its own beside the
    // first-run flag.
    QCOMPARE(rig.fakes->calls, (QStringList{QStringLiteral("settings.set(app.firstRun.completed,true)")}));
    QVERIFY(!rig.state().onboardingOpen && !rig.state().onboardingWizardOpen);
  }

  // Qt Test pairs this with the slot of the same name without _data and runs that slot once for
  // each row. An empty string in onA or onB means that the deck stays empty.
  void finishingTheWizardLoadsEligibleTracks_data() {
    QTest::addColumn<int>("eligible");
    QTest::addColumn<bool>("preloaded");
    QTest::addColumn<bool>("sampleFirst");
    QTest::addColumn<QString>("onA");
    QTest::addColumn<QString>("onB");
    QTest::newRow("one eligible track: deck A only") << 1 << false << false << "t1" << "";
    QTest::newRow("two: A and B") << 2 << false << false << "t1" << "t2";
    QTest::newRow("both decks loaded: nothing") << 2 << true << false << "old_a" << "old_b";
    QTest::newRow("none eligible") << 0 << false << false << "" << "";
    QTest::newRow("a sample first: the first full songs") << 2 << false << true << "t1" << "t2";
  }
  // QFETCH finds a column by name and type, so both must agree with the _data slot. The library
  // and ratings are set up before the wizard finishes, since that is when the tracks are picked.
  void finishingTheWizardLoadsEligibleTracks() {
    QFETCH(int, eligible);
    QFETCH(bool, preloaded);
    QFETCH(bool, sampleFirst);
    QFETCH(QString, onA);
    QFETCH(QString, onB);
    ControllerRig rig;
    // Both decks are filled before the catalog is replaced; the ids old_a and old_b must still be
    // there at the end.
    if (preloaded) {
      rig.controller->loadTrack(D::a, rig.track(QStringLiteral("old_a")));
      rig.controller->loadTrack(D::b, rig.track(QStringLiteral("old_b")));
    }
    std::vector<KavrelTrack> library;
    // Full songs: files in a music folder (the rig's temporary folder reads as work material).
    for (int i = 1; i <= 3; ++i) {
      KavrelTrack t = rig.track(QStringLiteral("t%1").arg(i));
      t.assetPath = QStringLiteral("/music/House/t%1.mp3").arg(i);
      library.push_back(t);
    }
    if (sampleFirst) {
      // A truncated download, filed as a sample.
      KavrelTrack sample = rig.track(QStringLiteral("short"), 128, 1.2);
      sample.assetPath = QStringLiteral("/music/House/short.mp3");
      sample.libraryUse = LibraryUse::samples;
      // Goes in at the front, so that simply taking the first catalog entries would put it on deck
      // A.
      library.insert(library.begin(), sample);
    }
    rig.controller->catalog().replaceTracks(library);
    // One star keeps a track out of the AI's sets, and so out of the decks here.
    ControllerCatalog& catalog = rig.controller->catalog();
    // t3 is held back in every row. With eligible 2, t1 and t2 remain; with 1, t2 drops out as
    // well; with 0, so does t1.
    catalog.setCatalogRating(QStringLiteral("t3"), 1);
    if (eligible < 2) catalog.setCatalogRating(QStringLiteral("t2"), 1);
    if (eligible < 1) catalog.setCatalogRating(QStringLiteral("t1"), 1);
    rig.controller->openOnboardingWizard();
    rig.controller->finishOnboardingWizard(QStringLiteral(" DJ Kavrel "));
    // An empty deck reads as an empty string, which matches the empty cells of the table.
    auto idOn = [&](D d) { return rig.deck(d).track ? rig.deck(d).track->id : QString(); };
    QCOMPARE(idOn(D::a), onA);
    QCOMPARE(idOn(D::b), onB);
    // The notice counts the whole library, including the one-star tracks and the sample, so it
    // says 3 or 4 whatever number is eligible. The blanks around the name are gone.
    QCOMPARE(rig.notice(), QStringLiteral("Booth ready, DJ Kavrel (%1 tracks)").arg(sampleFirst ? 4 : 3));
    QVERIFY(!rig.state().onboardingWizardOpen);
    QCOMPARE(rig.fakes->settingValues.value(QStringLiteral("app.firstRun.completed")).toBool(), true);
  }
};

KAVREL_TEST_SUITE(UiActionsTest)

}  // namespace ui_actions_test

#include "ui_actions_test.moc"
