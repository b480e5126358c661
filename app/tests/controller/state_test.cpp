// The controller's state: initial values, the visible decks, the status line, and the effect and
// voice packs whose build-made sounds sox reads back at their listed lengths.
#include <QProcess>
#include <QtTest>

#include "controller_rig.h"
#include "test_registry.h"

using namespace kavrel::app;
using kavrel::app::test::ControllerRig;

namespace state_test {

class ControllerStateTest : public QObject {
  Q_OBJECT
 private slots:
  void initialValues() {
    ControllerRig rig;
    const KavrelControllerState& s = rig.state();
    QCOMPARE(s.masterBpm, 124.0);
    QCOMPARE(s.layoutMode, KavrelLayoutMode::proBooth);
    QCOMPARE(s.waveformHeightFraction, 0.18);
    // QCOMPARE wants both sides of one type, hence the std::size_t around the literal here and at
    // the other size checks.
    QCOMPARE(s.overlays.size(), std::size_t(6));
    QCOMPARE(s.samplerMasterLevel, 0.85);
    QCOMPARE(s.talkoverMode, QStringLiteral("OFF"));
    QCOMPARE(s.duckDepthDb, 12.0);
    QCOMPARE(s.lightingSummary, QStringLiteral("DMX Ch1-8 · Cyan/Coral · 235 Dim"));
    QVERIFY(s.mixPointLinkArmed && s.clubMaximizerOn && s.fluidBeatgridOn && !s.streamingOn);
    QCOMPARE(s.midiLearnMappings.at(QStringLiteral("Deck B Play/Pause")), 18);
    QCOMPARE(s.warpAnchors[0], (std::vector<double>{0, 16, 32}));
    // Lane 0 of the matrix and the sequencer's own steps start different: 0, 4, 8, 12 against
    // 0, 4, 6, 8, 12, 14.
    QCOMPARE(s.patternMatrix[0][6], false);
    QCOMPARE(s.sequencerSteps[6], true);
    QCOMPARE(s.patternMatrix[7][1], true);
    QCOMPARE(s.patternMatrix[7][2], false);
    QCOMPARE(s.setBrief.phases.size(), std::size_t(4));
    QCOMPARE(s.setBrief.phases[2].targetEnergy, 9);
    // An empty deck still carries a tempo, 128, which is separate from the master's 124, and its
    // key text is two dashes rather than an empty string.
    for (const KavrelDeckState& d : rig.controller->decks()) {
      QVERIFY(!d.isLoaded && !d.isPlaying);
      QCOMPARE(d.bpm, 128.0);
      QCOMPARE(d.keyText, QStringLiteral("--"));
    }
    QVERIFY(rig.controller->firstRunGatesEnabled());
    QVERIFY(!rig.controller->statusNotice());
  }

  // The steps build on each other: each part starts from the brief the part before it left behind,
  // so their order matters.
  void setBriefAndItsStages() {
    ControllerRig rig;
    // A lambda and not a plain reference, so that each use reads the brief the state holds at that
    // moment. The written return type keeps it from handing out a copy.
    const auto& brief = [&]() -> const KavrelSetBrief& { return rig.state().setBrief; };
    // Only the occasion changed: its own stages come in; occasion and stages together stay.
    KavrelSetBrief next = brief();
    // The stages stay as copied, so the update differs from the current brief in its occasion
    // alone. That is the case in which updateSetBrief brings in the occasion's own stages, the
    // first of them ln_1.
    next.occasionPreset = QStringLiteral("Late Night Groove");
    rig.controller->updateSetBrief(next);
    QCOMPARE(brief().phases.front().id, QStringLiteral("ln_1"));
    QCOMPARE(rig.state().selectedSetBrief, QStringLiteral("Late Night Groove"));
    next = brief();
    next.occasionPreset = QStringLiteral("House Party");
    // Cutting the list to one stage makes the stages differ too, so the caller's list wins: ln_1
    // survives although the occasion is now House Party.
    next.phases.resize(1);
    rig.controller->updateSetBrief(next);
    QCOMPARE(brief().phases.size(), std::size_t(1));
    QCOMPARE(brief().phases.front().id, QStringLiteral("ln_1"));

    rig.controller->removePhaseStage(0);  // never the only one
    QCOMPARE(brief().phases.size(), std::size_t(1));
    // Unlike a removal, clearing may take the last stage, because it keeps a backup for the undo.
    rig.controller->clearPhaseStages();
    QVERIFY(brief().phases.empty() && rig.controller->hasClearedPhaseStagesBackup());
    rig.controller->undoClearPhaseStages();
    QCOMPARE(brief().phases.front().id, QStringLiteral("ln_1"));
    // A second undo in a row must change nothing: the list is neither emptied nor doubled.
    rig.controller->undoClearPhaseStages();
    QCOMPARE(brief().phases.size(), std::size_t(1));

    // New stages alternate build and peak at the count + 6: build 6, peak 7 ... peak 10.
    rig.controller->clearPhaseStages();
    QList<QPair<KavrelPhaseKind, int>> added;
    // Kind and energy are noted as each stage goes in, since both follow from the number of stages
    // already there. The list was cleared just before, so the first round counts from 0.
    for (int i = 0; i < 8; ++i) {
      rig.controller->addPhaseStage();
      added << qMakePair(brief().phases.back().kind, brief().phases.back().targetEnergy);
    }
    QCOMPARE(added[0], qMakePair(KavrelPhaseKind::build, 6));
    QCOMPARE(added[1], qMakePair(KavrelPhaseKind::peak, 7));
    QCOMPARE(added[4], qMakePair(KavrelPhaseKind::build, 10));
    // The eighth stage finds 7 before it: 7 + 6 = 13 is held at 10. The fifth, with 4 before it,
    // reaches 10 exactly.
    QCOMPARE(added[7], qMakePair(KavrelPhaseKind::peak, 10));
    // Eight stages give the indexes 0 to 7, so 8 is the first one past the end.
    rig.controller->updatePhaseStage(8, brief().phases.front());  // outside: ignored
    // The energy asked for is 12, and the stored stage must show 10, the same ceiling that new
    // stages have.
    rig.controller->updatePhaseStage(1, brief().phases.front().with(KavrelPhaseKind::deep, 12));
    QCOMPARE(brief().phases[1].kind, KavrelPhaseKind::deep);
    QCOMPARE(brief().phases[1].targetEnergy, 10);
    rig.controller->resetPhaseStages();
    QCOMPARE(brief().phases, defaultPhaseStages());
  }

  void sharedSetStateAndTheDirectorLog() {
    ControllerRig rig;
    const KavrelControllerState& s = rig.state();
    QCOMPARE(s.aiActionLevel, KavrelAiActionLevel::balanced);
    QCOMPARE(s.aiPerformerLayers, (std::array<bool, 5>{true, true, true, false, true}));
    QCOMPARE(s.aiLayerGainDb, 0.0);
    // One tuple compares five fields at once; a failure therefore means that at least one of them
    // differs, without saying which.
    QCOMPARE(std::make_tuple(s.mixMove, s.exitFx, s.blendLengthBars, s.transitionOverlapBars, s.transitionStyle),
             std::make_tuple(KavrelMixMove::eqSwap, KavrelExitFx::echo, 0, 8, KavrelTransitionStyle::club));
    QVERIFY(!s.dropSwapArmed && rig.controller->directorActivityLog().empty());
    QCOMPARE(directorLogTimeText(QTime(9, 5, 3)), QStringLiteral("09:05:03"));
    QCOMPARE(directorLogTimeText(QTime(22, 15, 0)), QStringLiteral("22:15:00"));
    // Round 80, the last, is even and so a HOLD. With 81 entries pushed and 80 kept, a HOLD at the
    // front shows that the newest entry comes first: in oldest-first order, with round 0 dropped,
    // the front would be round 1, a LIFT.
    for (int i = 0; i < 81; ++i) rig.controller->steerRoom(i % 2 ? QStringLiteral("LIFT") : QStringLiteral("HOLD"));
    QCOMPARE(rig.controller->directorActivityLog().size(), std::size_t(80));
    QCOMPARE(rig.controller->directorActivityLog().front().text, QStringLiteral("Triggered room steering: HOLD"));
    QCOMPARE(rig.controller->directorActivityLog().front().source, QStringLiteral("Booth Steer"));
    // The wire names and labels of the transition choices.
    QCOMPARE(mixMoveWireName(KavrelMixMove::phraseBlend), QStringLiteral("phrase_blend"));
    QCOMPARE(mixMoveLabel(KavrelMixMove::phraseBlend), QStringLiteral("Phrase blend"));
    QCOMPARE(mixMoveLabel(KavrelMixMove::tease), QStringLiteral("Acappella tease"));
    QCOMPARE(exitFxLabel(KavrelExitFx::none), QStringLiteral("Dry"));
    QCOMPARE(transitionStyleLabel(KavrelTransitionStyle::peakTime), QStringLiteral("Peak-Time"));
    // The style name is in camel case, while the wire name of a mix move uses underscores; neither
    // is the label shown to the user, so the three must not be swapped.
    QCOMPARE(transitionStyleName(KavrelTransitionStyle::longBlend), QStringLiteral("longBlend"));
  }

  void deckStateDefaultsAndPlayheadShare() {
    const KavrelDeckState d(KavrelDeckId::c);
    QCOMPARE(d.id, KavrelDeckId::c);
    QVERIFY(d.keyLock && !d.quantizeOn && !d.slipOn);
    QCOMPARE(d.tempoRatio, 1.0);
    QCOMPARE(d.starRating, 4);
    QCOMPARE(d.keyShiftSemitones, 0);
    QCOMPARE(d.stemIsolation, QStringLiteral("FULL"));
    QCOMPARE(d.loop, KavrelLoopRegion{});
    QCOMPARE(d.fx[1], (KavrelFxSlot{KavrelFxType::reverb, 0.22, false}));
    // copyWith without arguments gives an equal slot; with true it changes the on/off field and
    // keeps type and wet/dry.
    QCOMPARE(d.fx[1].copyWith(), d.fx[1]);
    QCOMPARE(d.fx[1].copyWith(true), (KavrelFxSlot{KavrelFxType::reverb, 0.22, true}));
    struct Row {
      double playheadS, durationS, share;
    };
    // The share is position over length, held to 0..1: 50 of 200 gives 0.25, 250 of 200 gives 1,
    // and -3 gives 0. A length that is zero, negative or NaN gives 0. The NaN row matters because
    // every ordering comparison with NaN is false, so a guard that only asks for "length <= 0"
    // would let it through.
    for (const Row& r : {Row{0, 0, 0}, Row{50, 200, 0.25}, Row{250, 200, 1}, Row{-3, 200, 0}, Row{10, -1, 0},
                         Row{10, std::nan(""), 0}}) {
      KavrelDeckState s;
      s.positionS = r.playheadS;
      s.durationS = r.durationS;
      QCOMPARE(s.normalizedPlayhead(), r.share);
    }
  }

  void visibleDecksFollowFourDeckMode() {
    ControllerRig rig;
    using D = KavrelDeckId;
    QCOMPARE(rig.controller->visibleDecks(), (std::vector<D>{D::a, D::b}));
    rig.controller->setFourDeckMode(true);
    // The vector compare is order-sensitive: C and D go on the outside, and A and B keep their
    // places side by side in the middle.
    QCOMPARE(rig.controller->visibleDecks(), (std::vector<D>{D::c, D::a, D::b, D::d}));
  }

  void statusLineNotifiesOncePerChange() {
    ControllerRig rig;
    rig.controller->postStatus({QStringLiteral("Hello"), StatusKind::failure});
    QCOMPARE(rig.notice(), QStringLiteral("Hello"));
    QCOMPARE(rig.changed->count(), 1);
    rig.controller->clearStatusNotice();
    QVERIFY(!rig.controller->statusNotice());
    // The count runs on from the post, so 2 means that clearing added exactly one notification.
    QCOMPARE(rig.changed->count(), 2);
  }

  void packSoundsExistAtTheirLengths() {
    ControllerRig rig;
    // A copy, because the voice packs are appended to it below and all six items then go through
    // one loop.
    std::vector<KavrelFxPackItem> items = rig.controller->fxKitAssets();
    QCOMPARE(items.size(), std::size_t(4));
    QCOMPARE(items[1].title, QStringLiteral("Arena Air Horn"));
    const std::vector<KavrelFxPackItem> voices = rig.controller->mcVoicePacks();
    QCOMPARE(voices.size(), std::size_t(2));
    QCOMPARE(voices[1].category, QStringLiteral("mc"));
    items.insert(items.end(), voices.begin(), voices.end());
    for (const KavrelFxPackItem& item : items) {
      // The pack lists its files relative to the asset root; the full path makes the check
      // independent of the working directory.
      const QString path = QDir(rig.controller->assetRoot()).absoluteFilePath(item.assetPath);
      QProcess soxi;
      soxi.start(QStringLiteral("soxi"), {QStringLiteral("-D"), path});
      // waitForFinished also returns false when soxi cannot be started, and the exit code is then
      // not looked at. The path is the failure message, as the loop covers several files.
      QVERIFY2(soxi.waitForFinished(10000) && soxi.exitCode() == 0, qPrintable(path));
      // soxi -D prints the length in seconds followed by a line break, hence the trim. Text that
      // is no number converts to 0 and so fails against a listed length above 0.
      QCOMPARE(soxi.readAllStandardOutput().trimmed().toDouble(), item.durationS);
    }
  }
};

KAVREL_TEST_SUITE(ControllerStateTest)

}  // namespace state_test

#include "state_test.moc"
