// The studio canvas without an engine: defaults, the fill from the planned set or the library,
// the master sync, the clip edits with undo and redo, zoom and toggles, the harmony rules, the
// harmonised order and the starter examples.

#include <QSignalSpy>
#include <QtTest>

#include "studio_rig.h"
#include "test_registry.h"

namespace kavrel::app::test {

namespace {

using T = StudioRig;

QStringList clipIds(const std::vector<MashupCanvasClip>& clips) {
  QStringList out;
  for (const MashupCanvasClip& c : clips) out << c.id;
  return out;
}

}  // namespace

// The rig is built with no engine, and its planned set and library are passed to the constructor,
// so the canvas is already filled when a test reads it. Each test has a rig of its own, which
// keeps undo history and master values apart.
class StudioCanvasTest : public QObject {
  Q_OBJECT
 private slots:
  void emptyQueueAndLibraryKeepDefaults() {
    StudioRig rig;
    StudioMashupService& s = rig.studio();
    QVERIFY(s.clips().empty());
    QCOMPARE(s.masterBpm(), 126.0);
    QCOMPARE(s.masterKey(), QStringLiteral("4A"));
    QCOMPARE(s.projectName(), QStringLiteral("Mega Mashup Final"));
    QCOMPARE(s.zoom(), 1.0);
    QCOMPARE(s.harmonicScore(), 0.92);
    QVERIFY(!s.canUndo());
    // The lookup by controller has to return the very same service object the rig uses, otherwise
    // edits would go to another canvas.
    QVERIFY(&StudioMashupService::of(*rig.controller) == &s);
  }

  void fillFromQueueLaysOutClips() {
    // Durations 5, 12 and 300 become 64, 16 and 240; djSet starts run max(16, d - 16) apart.
    StudioRig rig(T::Engine::none,
                  {T::track("a", 128, "08a", 0.65, 5), T::track("b", 30, "", 0.04, 12), T::track("c", 126, "9B", 1, 300),
                   T::track("d"), T::track("e")});
    const std::vector<MashupCanvasClip> clips = rig.studio().clips();
    QCOMPARE(clipIds(clips), QStringList({"clip_0_a", "clip_1_b", "clip_2_c", "clip_3_d", "clip_4_e"}));
    QCOMPARE(clips[0].durationS, 64.0);
    QCOMPARE(clips[1].durationS, 16.0);
    QCOMPARE(clips[2].durationS, 240.0);
    QCOMPARE(clips[0].startS, 0.0);
    // Traced: clip 1 starts at 0 + (64 - 16) = 48, clip 2 at 48 + 16 = 64, as a 16 s clip would
    // otherwise advance by 0, and clip 3 at 64 + (240 - 16) = 288.
    QCOMPARE(clips[1].startS, 48.0);
    QCOMPARE(clips[2].startS, 64.0);
    QCOMPARE(clips[3].startS, 288.0);
    // The canvas fill uses four lanes in turn, so the fifth clip is back on lane 0.
    QCOMPARE(clips[4].laneIndex, 0);
    QCOMPARE(clips[3].laneIndex, 3);
    // The first track sets the master; a track without a usable tempo or key takes the master's.
    QCOMPARE(rig.studio().masterBpm(), 128.0);
    // The key "08a" becomes 8A before it is taken as the master's.
    QCOMPARE(rig.studio().masterKey(), QStringLiteral("8A"));
    // Track b has a tempo of 30 and an empty key, so both come from the master set by track a.
    QCOMPARE(clips[1].bpm, 128.0);
    QCOMPARE(clips[1].camelotKey, QStringLiteral("8A"));
    // Energy × 10 with halves away from zero, clamped to 1..10.
    QCOMPARE(clips[0].energy, 7);
    QCOMPARE(clips[1].energy, 1);
    QCOMPARE(clips[2].energy, 10);
    QCOMPARE(rig.studio().harmonizedRows().size(), std::size_t(5));
  }

  void startsByProjectMode() {
    const std::vector<KavrelTrack> three{T::track("a", 126, "4A", 0.5, 200), T::track("b", 126, "4A", 0.5, 100),
                                         T::track("c", 126, "4A", 0.5, 20)};
    StudioRig djSet(T::Engine::none, three);
    std::vector<MashupCanvasClip> clips = djSet.studio().clips();
    // 200 - 16 = 184, then 184 + (100 - 16) = 268: each clip overlaps the one before by 16 s.
    QCOMPARE(clips[1].startS, 184.0);
    QCOMPARE(clips[2].startS, 268.0);

    // A canvas filled in mashup mode layers its clips 8 s apart.
    StudioRig mashup;
    // The mode has to be set before the set is seeded, because it is the fill that chooses the
    // start times.
    mashup.studio().setProjectMode(StudioProjectMode::mashupCanvas);
    kavrel::app::test::seedPlannedSet(*mashup.controller, three);
    clips = mashup.studio().clips();
    QCOMPARE(clips.size(), std::size_t(3));
    QCOMPARE(clips[0].startS, 0.0);
    QCOMPARE(clips[1].startS, 8.0);
    QCOMPARE(clips[2].startS, 16.0);
  }

  void libraryFillsWhenNothingIsPlanned() {
    std::vector<KavrelTrack> library;
    for (int i = 0; i < 8; ++i) library.push_back(T::track(QStringLiteral("l%1").arg(i)));
    StudioRig rig(T::Engine::none, {}, library);
    // Of eight library tracks only the first six reach the canvas, so the last id has index 5.
    QCOMPARE(clipIds(rig.studio().clips()).last(), QStringLiteral("clip_5_l5"));
  }

  void masterSync_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<double>("bpm");
    QTest::addColumn<int>("shift");
    QTest::addColumn<double>("pct");
    // The shift follows from the steps on the key wheel, each worth 7 semitones, folded to the
    // nearest octave. From 8A to the master's 4A it is -4 steps, -28 semitones, which folds to -4.
    QTest::newRow("8A") << "8A" << 126.0 << -4 << 0.0;
    QTest::newRow("4B letter plays no part") << "4B" << 126.0 << 0 << 0.0;
    QTest::newRow("5A") << "5A" << 126.0 << 5 << 0.0;
    QTest::newRow("3A") << "3A" << 126.0 << -5 << 0.0;
    // From 11A to 4A it is -7 steps, -49 semitones, which folds to -1.
    QTest::newRow("11A") << "11A" << 126.0 << -1 << 0.0;
    // (126 - 128) / 128 = -1.5625 %, so the change is relative to the clip's own tempo, not the
    // master's.
    QTest::newRow("128 BPM") << "4A" << 128.0 << 0 << -1.5625;
    // The tempo is raised to 60 before the division: (126 - 60) / 60 = 110 %.
    QTest::newRow("50 BPM counts as 60") << "4A" << 50.0 << 0 << 110.0;
  }
  void masterSync() {
    QFETCH(QString, key);
    QFETCH(double, bpm);
    QFETCH(int, shift);
    QFETCH(double, pct);
    // The first track fixes the master at 126 BPM and 4A; the second is the one measured.
    StudioRig rig(T::Engine::none, {T::track("m", 126, "4A"), T::track("x", bpm, key)});
    const MashupCanvasClip clip = rig.studio().clips()[1];
    QCOMPARE(clip.keyShiftSemitones, shift);
    QVERIFY2(std::abs(clip.bpmChangePct - pct) < 1e-9, qPrintable(QString::number(clip.bpmChangePct)));
  }

  void clipEditsAndUndo() {
    StudioRig rig(T::Engine::none, {T::track("a"), T::track("b")});
    StudioMashupService& s = rig.studio();
    // Clips are addressed by id, and an unknown id or a stem outside 0 to 3 must change nothing.
    const QString id = s.clips()[1].id;
    QSignalSpy spy(&s, &StudioMashupService::changed);

    // Refused edits: no snapshot, no notification.
    s.toggleClipStemMute(id, 4);
    s.toggleClipStemMute(id, -1);
    s.toggleClipLoop(QStringLiteral("nope"));
    QCOMPARE(spy.count(), 0);
    QVERIFY(!s.canUndo());

    s.toggleClipStemMute(id, 3);
    // Three toggles go on, off and on again, so exactly one Echo is left.
    s.toggleClipFx(id);
    s.toggleClipFx(id);
    s.toggleClipFx(id);
    s.toggleClipLoop(id);
    s.toggleClipStems(id);
    s.nudgeClipStart(s.clips()[0].id, 3);
    // 3 - 10 would be negative, so the start stops at 0. It still counts as an edit with its own
    // snapshot.
    s.nudgeClipStart(s.clips()[0].id, -10);
    // Eight accepted edits give eight notifications, one for each call.
    QCOMPARE(spy.count(), 8);
    MashupCanvasClip edited = s.clips()[1];
    QCOMPARE(edited.stemMuted, (std::array<bool, 4>{false, false, false, true}));
    QCOMPARE(edited.clipFx, QStringList{"Echo"});
    QVERIFY(edited.loopEnabled && edited.stemExpanded);
    QCOMPARE(s.clips()[0].startS, 0.0);

    s.undo();
    // One undo takes back only the last nudge, to 3 s, not both.
    QCOMPARE(s.clips()[0].startS, 3.0);
    QVERIFY(s.canRedo());
    s.redo();
    QCOMPARE(s.clips()[0].startS, 0.0);
    // Undone once more to leave an entry on the redo stack for the next edit to discard.
    s.undo();
    // An edit after an undo empties the redo stack.
    s.toggleClipLoop(id);
    QVERIFY(!s.canRedo());
  }

  void undoKeepsThirtyTwoSnapshots() {
    StudioRig rig(T::Engine::none, {T::track("a")});
    StudioMashupService& s = rig.studio();
    const QString id = s.clips()[0].id;
    // Thirty-three edits are one more than the history holds.
    for (int i = 1; i <= 33; ++i) s.nudgeClipStart(id, 1);  // snapshots at 0 .. 32 s, the first dropped
    QCOMPARE(s.clips()[0].startS, 33.0);
    int undos = 0;
    while (s.canUndo()) {
      s.undo();
      ++undos;
    }
    QCOMPARE(undos, 32);
    // The snapshot at 0 s was dropped, so the oldest state that can be reached is 1 s.
    QCOMPARE(s.clips()[0].startS, 1.0);
    // Redo pushes back without the limit.
    for (int i = 0; i < 32; ++i) s.redo();
    QCOMPARE(s.clips()[0].startS, 33.0);
    QVERIFY(!s.canRedo());
  }

  void zoomAndToggles() {
    StudioRig rig;
    StudioMashupService& s = rig.studio();
    QSignalSpy spy(&s, &StudioMashupService::changed);
    // Zoom is limited to the range 0.5 to 4; a value outside is cut to the limit, not refused.
    s.setZoom(10);
    QCOMPARE(s.zoom(), 4.0);
    s.setZoom(0.1);
    QCOMPARE(s.zoom(), 0.5);
    s.setPartyTvMode(false);
    s.setMashupVaultMode(MashupVaultMode::mixIn);
    // Only the two zoom changes notify. The party mode was already off and the vault mode already
    // mixIn, and setting the same value again is silent.
    QCOMPARE(spy.count(), 2);
    s.setPartyTvMode(true);
    s.setMashupVaultMode(MashupVaultMode::heavy);
    s.toggleTransportPlay();
    QVERIFY(s.partyTvMode() && s.transportPlaying());
    QCOMPARE(mashupVaultModeLabel(s.vaultMode()), QStringLiteral("Heavy"));
    // The earlier 2 plus three real changes: party mode, vault mode and transport.
    QCOMPARE(spy.count(), 5);
  }

  // ---- Harmony ----

  void relations_data() {
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<int>("kind");
    using K = TransitionRelationKind;
    // Names each row after its key pair, and stores the relation as an int so that the enum
    // needn't be registered with Qt's meta types.
    const auto row = [](const char* a, const char* b, K k) {
      QTest::addRow("%s to %s", a, b) << QString::fromLatin1(a) << QString::fromLatin1(b) << int(k);
    };
    row("8A", "8A", K::exactMatch);
    row("8A", "8B", K::moodChange);
    row("8A", "9A", K::harmonicLift);
    row("8A", "7A", K::harmonicDrop);
    row("8A", "10A", K::energyBoost);
    // From 8 to 3 is seven steps up the wheel, 15 - 12 = 3, and it counts as a boost just like two
    // steps up to 10A.
    row("8A", "3A", K::energyBoost);
    // One step to either side combined with a change of letter counts as a mood change, not as a
    // lift or a drop.
    row("8A", "9B", K::moodChange);
    row("8A", "7B", K::moodChange);
    // Not symmetric: two steps down is a lift, while two steps up with the same letter is a boost.
    row("8A", "6A", K::harmonicLift);
    row("8A", "10B", K::harmonicLift);
    row("8A", "11A", K::keyClash);
    row("8A", "", K::neutral);
    // The wheel wraps, so 12 to 1 is one step up and 1 to 12 one step down.
    row("12A", "1A", K::harmonicLift);
    row("1A", "12A", K::harmonicDrop);
    // Both keys are normalised before they are compared.
    row("08a", " 8A ", K::exactMatch);
    // Numbers outside 1 to 12, letters other than A and B, and the reversed order aren't keys;
    // like an empty one they give neutral, not a clash.
    row("13A", "8A", K::neutral);
    row("0A", "8A", K::neutral);
    row("8C", "8A", K::neutral);
    row("A8", "8A", K::neutral);
  }
  void relations() {
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(int, kind);
    QCOMPARE(int(classifyCamelotRelation(from, to)), kind);
  }

  void normalising() {
    QCOMPARE(normalizeStudioCamelot(QStringLiteral("08a")), std::optional<QString>(QStringLiteral("8A")));
    QCOMPARE(normalizeStudioCamelot(QStringLiteral(" 11b ")), std::optional<QString>(QStringLiteral("11B")));
    // The accepted form allows one leading zero at most and a number up to 12, so there is no
    // value to return here.
    QCOMPARE(normalizeStudioCamelot(QStringLiteral("013A")), std::nullopt);
  }

  void pairScores_data() {
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<int>("e1");
    QTest::addColumn<int>("e2");
    QTest::addColumn<double>("bpm2");
    QTest::addColumn<double>("score");
    QTest::newRow("same key") << "8A" << "8A" << 7 << 7 << 126.0 << 1.0;
    // The first tempo is fixed at 126 in the test, so this row is 14 BPM apart, which costs 0.35.
    QTest::newRow("14 BPM apart") << "8A" << "8A" << 7 << 7 << 140.0 << 0.65;
    QTest::newRow("mood change") << "8A" << "8B" << 7 << 7 << 126.0 << 0.97;
    QTest::newRow("lift") << "8A" << "9A" << 7 << 7 << 126.0 << 0.96;
    QTest::newRow("drop") << "8A" << "7A" << 7 << 7 << 126.0 << 0.95;
    QTest::newRow("clash") << "8A" << "11A" << 7 << 7 << 126.0 << 0.625;
    // The costs add up: 0.625 for the clash, less 0.35 for the 14 BPM, less 0.12 for energies nine
    // apart, gives 0.155.
    QTest::newRow("clash far apart") << "8A" << "11A" << 1 << 10 << 140.0 << 0.155;
  }
  void pairScores() {
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(int, e1);
    QFETCH(int, e2);
    QFETCH(double, bpm2);
    QFETCH(double, score);
    QVERIFY(std::abs(studioPairScore(from, e1, to, e2, 126, bpm2) - score) < 1e-9);
  }

  void rowsOfOneAndOfAPair() {
    StudioRig one(T::Engine::none, {T::track("a")});
    std::vector<HarmonizedTrackRow> rows = one.studio().harmonizedRows();
    QCOMPARE(rows.size(), std::size_t(1));
    QCOMPARE(rows[0].label, QStringLiteral("Opening track"));
    // One track has no pair to score, so the result is a full 1.0 and not the 0.92 of an empty
    // canvas.
    QCOMPARE(one.studio().harmonicScore(), 1.0);

    StudioRig pair(T::Engine::none, {T::track("a", 120, "8A", 0.7), T::track("b", 0, "9A", 0.7)});
    rows = pair.studio().harmonizedRows();
    // The second row's tempo falls back to the master (120): no jump, a lift.
    QCOMPARE(rows[1].label, QStringLiteral("+1 Harmonic lift"));
    QCOMPARE(rows[1].bpm, 120.0);
    QCOMPARE(rows[1].bpmDeltaPct, 0.0);
    // There is one pair, so the set's score is that pair's: a lift at equal tempo and energy,
    // 0.96.
    QVERIFY(std::abs(pair.studio().harmonicScore() - 0.96) < 1e-9);
  }

  void harmonizeOrdersAndRebuilds() {
    // No plan: the first 12 of 20 library tracks, the quietest first.
    std::vector<KavrelTrack> library;
    // Track l5 gets the lowest energy, 0.1, and the lengths run from 20 s upwards, so the first
    // falls below the lower limit of 24 s.
    for (int i = 0; i < 20; ++i)
      library.push_back(T::track(QStringLiteral("l%1").arg(i), 120 + i, QStringLiteral("%1A").arg(i % 12 + 1),
                                 i == 5 ? 0.1 : 0.5 + 0.01 * i, 20 + 20 * i));
    StudioRig rig(T::Engine::none, {}, library);
    StudioMashupService& s = rig.studio();
    const double score = s.harmonizeCurrentSet();
    const std::vector<MashupCanvasClip> clips = s.clips();
    QCOMPARE(clips.size(), std::size_t(12));
    QCOMPARE(clips[0].id, QStringLiteral("harm_0_l5"));
    QCOMPARE(clips[1].laneIndex, 1);
    // The harmonised set alternates between two lanes, unlike the four used by the plain fill.
    QCOMPARE(clips[2].laneIndex, 0);
    for (const MashupCanvasClip& c : clips) QVERIFY(c.durationS >= 24 && c.durationS <= 240);
    QCOMPARE(score, s.harmonicScore());
    // Building the harmonised set leaves no undo step behind.
    QVERIFY(!s.canUndo());

    // The opener is the lowest energy whatever the keys.
    const std::vector<KavrelTrack> ordered = StudioMashupService::orderHarmonically(
        {T::track("hi", 126, "8A", 0.9), T::track("lo", 126, "3B", 0.2), T::track("mid", 126, "8A", 0.5)});
    // Track lo is in 3B, which doesn't fit the 8A of the other two, and still it comes first.
    QCOMPARE(ordered[0].id, QStringLiteral("lo"));
  }

  void mixedInKey() {
    // Track a has energy but only blanks for a key, and b has a key but zero energy. One track
    // must have both, so the pair doesn't count.
    StudioRig none(T::Engine::none, {}, {T::track("a", 126, "  ", 0.5), T::track("b", 126, "8A", 0)});
    QVERIFY(!none.studio().mixedInKeyActivated());
    StudioRig some(T::Engine::none, {}, {T::track("a", 126, "  ", 0.5), T::track("b", 126, "8A", 0.1)});
    QVERIFY(some.studio().mixedInKeyActivated());
  }

  // ---- Starter examples ----

  void starterPresets_data() {
    QTest::addColumn<QString>("preset");
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("bpm");
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("count");
    QTest::newRow("first dance") << "first_dance" << "First Dance Mashup" << 118.0 << "8B" << 2;
    QTest::newRow("set starter") << "set_starter" << "3-Track Set Starter Opener" << 126.0 << "8A" << 3;
    QTest::newRow("event opener") << "event_opener" << "12m Event Show Opener" << 124.0 << "9A" << 5;
    // An unknown preset name isn't refused: it loads a four-clip example at 128 BPM in 4A.
    QTest::newRow("other") << "whatever" << "Mega Mashup Final" << 128.0 << "4A" << 4;
  }
  void starterPresets() {
    QFETCH(QString, preset);
    QFETCH(QString, name);
    QFETCH(double, bpm);
    QFETCH(QString, key);
    QFETCH(int, count);
    // Seven tracks are enough for the largest preset of five. The one at 30 BPM lies below the 60
    // that tempo changes are calculated from.
    std::vector<KavrelTrack> library{T::track("slow", 30)};
    for (int i = 0; i < 6; ++i) library.push_back(T::track(QStringLiteral("t%1").arg(i), 110 + 3 * i, QStringLiteral("8B")));
    StudioRig rig(T::Engine::none, {}, library);
    StudioMashupService& s = rig.studio();
    s.loadStarterMashupExample(preset);
    QCOMPARE(s.projectMode(), StudioProjectMode::mashupCanvas);
    QCOMPARE(s.projectName(), name);
    QCOMPARE(s.masterBpm(), bpm);
    // Tempo and key come from the preset, not from the first clip as they do in the plain fill.
    QCOMPARE(s.masterKey(), key);
    const std::vector<MashupCanvasClip> clips = s.clips();
    QCOMPARE(int(clips.size()), count);
    QVERIFY(clips[0].id.startsWith(QStringLiteral("starter_") + preset + QStringLiteral("_0_")));
    const bool opener = preset == QLatin1String("event_opener");
    // The opener places its second clip at 120 s, so with lengths of 140 s the first two overlap
    // by 20 s; the other presets start it after 16 s, inside the first clip's 96 s.
    QCOMPARE(clips[1].startS, opener ? 120.0 : 16.0);
    QCOMPARE(clips[0].durationS, opener ? 140.0 : 96.0);
    QCOMPARE(clips[1].durationS, opener ? 140.0 : 48.0);
    QCOMPARE(clips[0].stemMuted, (std::array<bool, 4>{false, false, false, true}));
    QVERIFY(clips[0].stemExpanded && !clips[1].stemExpanded);
    // The first two clips mute opposite stems: the first is silent on the last stem, and the
    // second plays only that one.
    QCOMPARE(clips[1].stemMuted, (std::array<bool, 4>{true, true, true, false}));
    QCOMPARE(clips[1].clipFx, QStringList{"Echo"});
    for (std::size_t i = 0; i < clips.size(); ++i) {
      // Starter clips are spread over five lanes, one more than in the plain fill.
      QCOMPARE(clips[i].laneIndex, int(i % 5));
      // The same limits and formula as in masterSync, here with the preset's tempo as the master.
      const double c = std::clamp(clips[i].bpm, 60.0, 200.0);
      QCOMPARE(clips[i].bpmChangePct, (bpm - c) / c * 100.0);
    }
    QCOMPARE(int(s.harmonizedRows().size()), count);
  }

  void starterPicksTheBestFit() {
    StudioRig rig(T::Engine::none, {},
                  {T::track("far", 140, "3A", 0.2), T::track("fit", 118, "8B", 0.7), T::track("near", 120, "8B", 0.6)});
    StudioMashupService& s = rig.studio();
    s.loadStarterMashupExample(QStringLiteral("first_dance"));
    // The preset wants 118 BPM in 8B. Track fit matches both, near is 2 BPM off, and far is left
    // out because the preset takes two clips, although it comes first in the library.
    QCOMPARE(clipIds(s.clips()), QStringList({"starter_first_dance_0_fit", "starter_first_dance_1_near"}));
  }

  void starterOnEmptyLibraryKeepsPresetAndUndo() {
    StudioRig rig(T::Engine::none, {T::track("a"), T::track("b")});
    StudioMashupService& s = rig.studio();
    const std::vector<MashupCanvasClip> before = s.clips();
    // Takes away the planned set as well, so the starter finds no tracks anywhere.
    kavrel::app::test::seedPlannedSet(*rig.controller, std::vector<KavrelTrack>{});
    s.loadStarterMashupExample(QStringLiteral("event_opener"));
    QVERIFY(s.clips().empty());
    // The preset's name is applied even though no clip could be placed.
    QCOMPARE(s.projectName(), QStringLiteral("12m Event Show Opener"));
    s.undo();
    // A single undo brings back both earlier clips, so the empty result doesn't cost the user the
    // previous canvas.
    QCOMPARE(s.clips(), before);
  }
};

static RegisterSuite<StudioCanvasTest> registerStudioCanvasTest;

}  // namespace kavrel::app::test

#include "studio_canvas_test.moc"
