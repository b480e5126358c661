// Melody and pitch-play pads: keys, notes after the partner deck, the pad press and the riff.

#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>

#include "pads_rig.h"
#include "test_registry.h"

namespace kavrel::app::test {

using D = KavrelDeckId;

// Sets up decks, key shifts and modes by hand, makes calls on the pads service and reads the
// outcome from its per-deck arrays, the deck state or the engine's call log. Only the key parser
// is tested without a PadsRig; the other tests build their own, so no state passes between them.
// Arrays are indexed a = 0, b = 1, c = 2, and deck a follows deck b. Qt Test runs a function that
// has a _data twin once per row.
class MelodyPadsTest : public QObject {
  Q_OBJECT
 private slots:
  // The root counts semitones from C, so Am gives 9 and Abm gives 8, and the code is padded to two
  // digits. An empty code column marks text that must be refused: 13 is past the twelve key
  // numbers, and "--" is the rig's key text for a track without a key.
  void keyInfo_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("minor");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("root");
    QTest::newRow("8A") << "8A" << "08A" << true << "Am" << 9;
    QTest::newRow("8B") << "8B" << "08B" << false << "C" << 0;
    QTest::newRow("1A") << "1A" << "01A" << true << "Abm" << 8;
    QTest::newRow("11B") << "11B" << "11B" << false << "A" << 9;
    QTest::newRow("5A") << "5A" << "05A" << true << "Cm" << 0;
    QTest::newRow("13A") << "13A" << "" << false << "" << 0;
    QTest::newRow("--") << "--" << "" << false << "" << 0;
  }
  void keyInfo() {
    QFETCH(QString, text);
    QFETCH(QString, code);
    QFETCH(bool, minor);
    QFETCH(QString, name);
    QFETCH(int, root);
    const std::optional<KeyInfo> info = PerformancePadsService::parseKeyInfo(text);
    if (code.isEmpty()) {
      QVERIFY(!info);
      return;
    }
    QVERIFY(info);
    QCOMPARE(*info, (KeyInfo{code, minor, name, root}));
    QVERIFY(!PerformancePadsService::parseKeyInfo(std::nullopt));
  }

  // A followed note is t + scale step + 12 per octave, cut to 12 at the top. t is the partner's
  // root with its key shift added, minus the own root, folded into -5..6. Names count from the own
  // root in octave 4, so 0 is A4 for 8A and C4 for 8B.
  void notesFollowThePartner_data() {
    QTest::addColumn<QString>("ownKey");
    QTest::addColumn<QString>("partnerKey");
    QTest::addColumn<int>("partnerShift");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("follow");
    QTest::addColumn<int>("octave");
    QTest::addColumn<QList<int>>("semitones");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("labels");
    const QStringList minorPenta{"5th↓", "m7↓", "ROOT", "m3", "4th", "5th", "m7", "OCT"};
    // 8A raised by 2 is B minor, root 11 against 9, so t = 2. The steps -5, -2, 0, 3, 5, 7, 10, 12
    // become -3, 0, 2, 5, 7, 9, 12, 14, and the 14 is cut to 12.
    QTest::newRow("08A against 08A +2, pentatonic")
        << "8A" << "8A" << 2 << int(MelodyFollowMode::pentatonicLock) << true << 0 << QList<int>{-3, 0, 2, 5, 7, 9, 12, 12}
        << QStringList{"F#4", "A4", "B4", "D5", "E5", "F#5", "A5", "A5"} << minorPenta;
    QTest::newRow("no keys: A minor, t = 0") << "" << "" << 0 << int(MelodyFollowMode::scaleLock) << true << 0
                                            << QList<int>{0, 2, 3, 5, 7, 8, 10, 12}
                                            << QStringList{"A4", "B4", "C5", "D5", "E5", "F5", "G5", "A5"}
                                            << QStringList{"ROOT", "2nd", "m3", "4th", "5th", "m6", "m7", "OCT"};
    // Roots 0 and 9 differ by -9, which folds to 3. The scale is the partner's minor, although the
    // own key is major.
    QTest::newRow("11B against 5A: t = 3, minor scale")
        << "11B" << "5A" << 0 << int(MelodyFollowMode::scaleLock) << true << 0 << QList<int>{3, 5, 6, 8, 10, 11, 12, 12}
        << QStringList{"C5", "D5", "Eb5", "F5", "G5", "Ab5", "A5", "A5"}
        << QStringList{"ROOT", "2nd", "m3", "4th", "5th", "m6", "m7", "OCT"};
    // 2B has root 6, and 6 is not folded to -6. The octave takes 12 off, so step 0 gives 0 + 6 -
    // 12 = -6.
    QTest::newRow("six apart: t = 6") << "8B" << "2B" << 0 << int(MelodyFollowMode::scaleLock) << true << -1
                                     << QList<int>{-6, -4, -2, -1, 1, 3, 5, 6}
                                     << QStringList{"F#3", "Ab3", "Bb3", "B3", "C#4", "Eb4", "F4", "F#4"}
                                     << QStringList{"ROOT", "2nd", "M3", "4th", "5th", "M6", "M7", "OCT"};
    // Root 7 folds to -5, and the octave adds 12, so the steps start at 7. The 4th lands exactly
    // on 12; the 5th would be 14 and is cut.
    QTest::newRow("seven apart: t = -5, octave up clamps") << "8B" << "9B" << 0 << int(MelodyFollowMode::scaleLock) << true << 1
                                                           << QList<int>{7, 9, 11, 12, 12, 12, 12, 12}
                                                           << QStringList{"G4", "A4", "B4", "C5", "C5", "C5", "C5", "C5"}
                                                           << QStringList{"ROOT", "2nd", "M3", "4th", "5th", "M6", "M7", "OCT"};
    // The partner's key and its shift of 4 have no effect here: pad i, counted from 0, gives i -
    // 4.
    QTest::newRow("follow off: chromatic around the own key")
        << "8A" << "5A" << 4 << int(MelodyFollowMode::pentatonicLock) << false << 0 << QList<int>{-4, -3, -2, -1, 0, 1, 2, 3}
        << QStringList{"F4", "F#4", "G4", "Ab4", "A4", "Bb4", "B4", "C5"}
        << QStringList{"-4", "-3", "-2", "-1", "ROOT", "+1", "+2", "+3"};
    QTest::newRow("riff without a riff or overlay: the minor fallback")
        << "8A" << "8A" << 0 << int(MelodyFollowMode::riffFollow) << true << 0 << QList<int>{0, 3, 5, 7, 10, 7, 5, 12}
        << QStringList{"A4", "C5", "D5", "E5", "G5", "E5", "D5", "A5"}
        << QStringList{"RIFF 1", "RIFF 2", "RIFF 3", "RIFF 4", "RIFF 5", "RIFF 6", "RIFF 7", "RIFF 8"};
  }
  void notesFollowThePartner() {
    QFETCH(QString, ownKey);
    QFETCH(QString, partnerKey);
    QFETCH(int, partnerShift);
    QFETCH(int, mode);
    QFETCH(bool, follow);
    QFETCH(int, octave);
    QFETCH(QList<int>, semitones);
    QFETCH(QStringList, names);
    QFETCH(QStringList, labels);
    PadsRig rig;
    rig.put(D::a, PadsRig::track(QStringLiteral("own"), 120, 240, {}, ownKey));
    rig.put(D::b, PadsRig::track(QStringLiteral("partner"), 120, 240, {}, partnerKey));
    rig.routine().deckKeyShift[1] = partnerShift;
    rig.pads().melodyFollowMode[0] = static_cast<MelodyFollowMode>(mode);
    rig.pads().followOtherDeck[0] = follow;
    rig.pads().melodyOctave[0] = octave;
    const std::array<MelodyPadNote, 8> notes = rig.pads().melodyPadsForDeck(D::a);
    for (int i = 0; i < 8; ++i) {
      QCOMPARE(notes[std::size_t(i)].semitones, semitones[i]);
      QCOMPARE(notes[std::size_t(i)].noteName, names[i]);
      QCOMPARE(notes[std::size_t(i)].label, labels[i]);
      QCOMPARE(notes[std::size_t(i)].followsOtherDeck, follow);
    }
  }

  // The code stays the partner's unshifted one while the name is the key as it sounds: 8A up 2
  // reads 08A Bm, down 1 reads 08A Abm, since 9 - 1 = 8.
  void followSummary() {
    PadsRig rig;
    rig.put(D::b, PadsRig::track(QStringLiteral("partner"), 120, 240, {}, QStringLiteral("8A")));
    rig.routine().deckKeyShift[1] = 2;
    QCOMPARE(rig.pads().melodyFollowSummary(D::a), QStringLiteral("FOLLOW DECK B · 08A Bm (+2st) · PENTATONIC LOCK"));
    rig.routine().deckKeyShift[1] = -1;
    rig.pads().melodyFollowMode[0] = MelodyFollowMode::scaleLock;
    QCOMPARE(rig.pads().melodyFollowSummary(D::a), QStringLiteral("FOLLOW DECK B · 08A Abm (-1st) · SCALE LOCK"));
    QCOMPARE(rig.pads().melodyFollowSummary(D::c), QStringLiteral("FOLLOW DECK D · SCALE LOCK (Am)"));
    rig.pads().setFollowOtherDeck(D::a, false);
    QCOMPARE(rig.pads().melodyFollowSummary(D::a), QStringLiteral("FREE KEYBOARD · CHROMATIC"));
  }

  // The octave stops at 1, and a step that changes nothing sends no signal, so two calls give one.
  // The count is read before the range steps, which keeps any signal of theirs out of it.
  void octaveAndRangeSteps() {
    PadsRig rig;
    QSignalSpy changed(&rig.pads(), &PerformancePadsService::changed);
    rig.pads().shiftMelodyOctave(D::a, 1);
    rig.pads().shiftMelodyOctave(D::a, 1);
    QCOMPARE(rig.pads().melodyOctave[0], 1);
    QCOMPARE(changed.count(), 1);
    rig.pads().cyclePitchPlayRange(D::a);
    rig.pads().cyclePitchPlayRange(D::a);
    QCOMPARE(rig.pads().pitchPlayRange[0], 0);
  }

  // On a paused deck the pad holds (gate on) until its release; on a playing deck its light goes
  // out 220 ms later, and a second press restarts that.
  void melodyPadPress() {
    PadsRig rig;
    KavrelTrack t = PadsRig::track(QStringLiteral("own"), 120, 240, {}, QStringLiteral("8A"));
    t.cuePointsS = {12.5};
    rig.put(D::a, t, false, 3);
    rig.put(D::b, PadsRig::track(QStringLiteral("partner"), 120, 240, {}, QStringLiteral("8A")));
    rig.routine().deckKeyShift[1] = 2;
    // Pad 2 is the root in the pentatonic layout, and the partner sounds in B minor, so the note
    // is 2 and becomes this deck's key shift. The last transport argument is 1 on this paused deck
    // and 0 on the playing one below.
    rig.pads().triggerMelodyPad(D::a, 2, true);
    QCOMPARE(rig.routine().deckKeyShift[0], 2);
    QVERIFY(rig.engineCalls().contains(QStringLiteral("transport(0,9,12.5,1)")));
    QCOMPARE(rig.deck(D::a).positionS, 12.5);
    QCOMPARE(rig.pads().activeMelodyPad[0], std::optional<int>(2));
    // A timer running here would put the light out while the pad is still held.
    QVERIFY(!rig.pads().melodyPadTimer[0].pending());
    rig.clearLogs();
    rig.pads().triggerMelodyPad(D::a, 2, false);
    QCOMPARE(rig.engineCalls(), QStringList{"transport(0,10,0,0)"});
    QVERIFY(!rig.pads().activeMelodyPad[0]);

    rig.deck(D::a).isPlaying = true;
    rig.clearLogs();
    rig.pads().triggerMelodyPad(D::a, 0, true);
    QVERIFY(rig.engineCalls().contains(QStringLiteral("transport(0,9,12.5,0)")));
    QCOMPARE(rig.pads().melodyPadTimer[0].intervalMs(), 220);
    rig.pads().triggerMelodyPad(D::a, 1, true);
    // Fires the timer by hand instead of waiting 220 ms; by now it belongs to pad 1, which
    // replaced pad 0.
    rig.pads().melodyPadTimer[0].fireNow();
    QVERIFY(!rig.pads().activeMelodyPad[0]);
    // A deck without a track plays nothing.
    rig.deck(D::c).track.reset();
    rig.pads().triggerMelodyPad(D::c, 0, true);
    QVERIFY(!rig.pads().activeMelodyPad[2]);
  }

  // The range decides which shift pad 0 starts from. The rows fit pad - 7 for range 0, pad - 3 for
  // range 1 and the plain pad number for range 2.
  void pitchPlayPads_data() {
    QTest::addColumn<int>("range");
    QTest::addColumn<int>("pad");
    QTest::addColumn<int>("shift");
    QTest::newRow("range 2, pad 7") << 2 << 7 << 7;
    QTest::newRow("range 0, pad 7") << 0 << 7 << 0;
    QTest::newRow("range 1, pad 0") << 1 << 0 << -3;
  }
  void pitchPlayPads() {
    QFETCH(int, range);
    QFETCH(int, pad);
    QFETCH(int, shift);
    PadsRig rig;
    KavrelTrack t = PadsRig::track(QStringLiteral("own"));
    t.cuePointsS = {4.0, 9.0};
    // Key lock starts off so that the check below shows the press turning it on.
    rig.put(D::a, t, true, 30).keyLock = false;
    rig.pads().pitchPlayRange[0] = range;
    rig.pads().triggerPitchPlayPad(D::a, pad, true);
    QCOMPARE(rig.routine().deckKeyShift[0], shift);
    QVERIFY(rig.deck(D::a).keyLock);
    QVERIFY(rig.engineCalls().contains(QStringLiteral("transport(0,9,4,0)")));
  }

  // Two quick requests for the partner's riff run one analysis, off the UI thread; the riff is
  // kept and serves the riff pads.
  void riffIsAnalysedOnceOffTheUiThread() {
    PadsRig rig;
    const QString file = rig.path(QStringLiteral("phrase.wav"));
    PadsRig::write(file, "RIFF");
    rig.put(D::a, PadsRig::track(QStringLiteral("own"), 120, 240, {}, QStringLiteral("8A")));
    rig.put(D::b, PadsRig::track(QStringLiteral("partner"), 120, 240, file, QStringLiteral("8A")));
    std::atomic<int> calls{0};
    rig.pads().engine.melodyRiff = [&calls](const QString&) -> std::optional<QVariantMap> {
      ++calls;
      // The pause keeps the first analysis running while the second request arrives, and gives the
      // 10 ms ticker time for about thirty ticks.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      return QVariantMap{{QStringLiteral("ok"), true},
                         {QStringLiteral("riff"), QVariantMap{{QStringLiteral("riffSemitones"),
                                                               QVariantList{0, 2, 3, 5, 7, 5, 3, 12}}}}};
    };
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start(10);
    QFuture<std::optional<ExtractedRiffProfile>> first = rig.pads().extractOtherDeckRiff(D::a);
    QFuture<std::optional<ExtractedRiffProfile>> second = rig.pads().extractOtherDeckRiff(D::a);
    // The second request neither waits nor shares the first answer: it finishes at once without a
    // riff, because the file is already in flight.
    QVERIFY(second.isFinished() && !second.result());
    QTRY_VERIFY_WITH_TIMEOUT(first.isFinished(), 5000);
    QCOMPARE(calls.load(), 1);
    // An analysis on this thread would block the event loop for its 300 ms and return a finished
    // future, leaving the tick count near zero.
    QVERIFY(ticks > 5);
    QVERIFY(first.result());
    QVERIFY(rig.pads().riffExtractionsInFlight.empty());
    rig.pads().setMelodyMode(D::a, MelodyFollowMode::riffFollow);
    QCOMPARE(calls.load(), 1);
    // 3 is the riff's third note with t = 0. The fallback pattern has 5 there, so the value tells
    // the two apart.
    QCOMPARE(rig.pads().melodyPadsForDeck(D::a)[2].semitones, 3);
    // A riff of other than eight notes is not kept, and the next request asks again.
    rig.pads().riffProfilesByPath.clear();
    rig.pads().engine.melodyRiff = [&calls](const QString&) -> std::optional<QVariantMap> {
      ++calls;
      return QVariantMap{{QStringLiteral("riff"), QVariantMap{{QStringLiteral("riffSemitones"), QVariantList{0, 2}}}}};
    };
    QFuture<std::optional<ExtractedRiffProfile>> shortRiff = rig.pads().extractOtherDeckRiff(D::a);
    QTRY_VERIFY(shortRiff.isFinished());
    QVERIFY(!shortRiff.result() && rig.pads().riffProfilesByPath.empty());
    QFuture<std::optional<ExtractedRiffProfile>> again = rig.pads().extractOtherDeckRiff(D::a);
    QTRY_VERIFY(again.isFinished());
    // One call for the good riff and one for each short one.
    QCOMPARE(calls.load(), 3);
    // A riff note that is not a number fails the request and frees the file for the next one.
    rig.pads().engine.melodyRiff = [](const QString&) -> std::optional<QVariantMap> {
      // The fifth note is text that reads as a number; it is refused, not converted.
      return QVariantMap{{QStringLiteral("riff"), QVariantMap{{QStringLiteral("riffSemitones"),
                                                               QVariantList{0, 2, 3, 5, QStringLiteral("7"), 5, 3, 12}}}}};
    };
    QFuture<std::optional<ExtractedRiffProfile>> broken = rig.pads().extractOtherDeckRiff(D::a);
    QTRY_VERIFY(broken.isFinished());
    // The future carries the worker's exception and throws it again from result(), so the wait
    // above ends normally and the failure shows only here.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, broken.result());
    QVERIFY(rig.pads().riffExtractionsInFlight.empty() && rig.pads().riffProfilesByPath.empty());
  }
};

static RegisterSuite<MelodyPadsTest> registerMelodyPads;

}  // namespace kavrel::app::test

#include "melody_pads_test.moc"
