// The deck performance service's sync, master deck, key sync, key and time texts, deck options
// and live beat grid, over the logging stand-in engine with the files under a temporary HOME.
#include <QtTest>

#include "controller_rig.h"
#include "performance/pro_dj_deck_fx_service.h"
#include "performance/routines/routine_pack_service.h"
#include "temp_home.h"
#include "test_registry.h"

using namespace kavrel::app;
using kavrel::app::test::ControllerRig;
using kavrel::app::test::jq;
using D = KavrelDeckId;

namespace deck_fx_sync_test {

using Home = kavrel::app::test::TempHome;

// Puts a track of `bpm` and `key` on the deck as the engine would report it.
void loaded(ControllerRig& rig, D deck, double bpm, bool playing = false, const QString& key = QStringLiteral("8A")) {
  KavrelDeckState& d = rig.controller->deckForServices(deck);
  KavrelTrack t = rig.track(QStringLiteral("t%1").arg(deckIndex(deck)));
  t.bpm = bpm;
  t.camelotKey = key;
  d.track = t;
  d.isLoaded = true;
  d.bpm = bpm;
  // The ratio goes back to 1 because masterDeckAndSync loads the same decks row after row, and a
  // ratio synced for one row must not carry into the next. Fields not written here, such as key
  // lock, position and grid offset, keep their values.
  d.tempoRatio = 1;
  d.keyText = key;
  d.isPlaying = playing;
}

// Each slot creates its Home before its rig, so the temporary HOME is in place before the service
// is built and outlives the rig.
class DeckFxSyncTest : public QObject {
  Q_OBJECT
 private slots:
  void masterDeckAndSync() {
    Home home;
    ControllerRig rig;
    ProDjDeckFxService& s = ProDjDeckFxService::of(*rig.controller);
    QCOMPARE(s.resolveMasterDeck(D::a), std::nullopt);
    loaded(rig, D::a, 128);
    loaded(rig, D::b, 100, true);
    QCOMPARE(s.resolveMasterDeck(D::c), std::optional<D>(D::b));
    // A deck is not its own master: B is passed over for itself and gets A, though A is stopped.
    // For C, the playing B wins over the loaded but stopped A.
    QCOMPARE(s.resolveMasterDeck(D::b), std::optional<D>(D::a));
    QCOMPARE(s.resolveMasterDeck(D::a), std::optional<D>(D::b));
    // The field is written directly, without the engine calls and sync changes that
    // setManualMasterDeck makes.
    s.manualMasterDeck = D::c;  // no track there: passed over
    QCOMPARE(s.resolveMasterDeck(D::a), std::optional<D>(D::b));
    s.manualMasterDeck.reset();

    // The ratio folded into 0.707..1.414 around the master's tempo.
    struct Ratio {
      double own, master, masterRatio, expected;
    };
    // The expected ratio is master * masterRatio / own, doubled or halved into range. 100 * 1.02 /
    // 128 = 0.796875 already fits; 200 / 128 = 1.5625 is halved to 0.78125; 60 / 128 = 0.46875 is
    // doubled to 0.9375; 70 / 140 = 0.5 becomes 1.0.
    for (const Ratio& r : {Ratio{128, 100, 1.02, 0.796875}, Ratio{128, 200, 1, 0.78125}, Ratio{128, 60, 1, 0.9375},
                           Ratio{140, 70, 1, 1.0}}) {
      loaded(rig, D::a, r.own);
      loaded(rig, D::b, r.master, true);
      rig.controller->deckForServices(D::b).tempoRatio = r.masterRatio;
      // From the second row on, the deck is still in sync, and the toggle below would switch it
      // off. The log is cleared after this so that it holds the toggle's calls only.
      s.disableSyncDeck(D::a);
      rig.clearLogs();
      s.toggleSyncDeck(D::a);
      QVERIFY(s.syncEnabled[0]);
      QVERIFY2(qFuzzyCompare(rig.deck(D::a).tempoRatio, r.expected), qPrintable(QString::number(rig.deck(D::a).tempoRatio)));
      QVERIFY2(rig.logged("set_sync_mode(0,2)"), rig.engineLog().c_str());
    }
    rig.clearLogs();
    s.toggleSyncDeck(D::a);
    QVERIFY(!s.syncEnabled[0]);
    QVERIFY(rig.logged("set_sync_mode(0,0)"));

    // The preference goes to the decks in sync only; a manual master leaves its own sync.
    loaded(rig, D::c, 124);
    // A and C are now in sync; B, the playing master, and D are not, which is why modes for decks
    // 1 and 3 must be absent below.
    s.enableSyncDeck(D::a);
    s.enableSyncDeck(D::c);
    rig.clearLogs();
    s.setSyncPreference(ProSyncPreference::barPhrase);
    QVERIFY(rig.logged("set_sync_mode(0,3)") && rig.logged("set_sync_mode(2,3)"));
    QVERIFY(!rig.logged("set_sync_mode(1,3)") && !rig.logged("set_sync_mode(3,3)"));
    // The saved number is not the engine's mode: barPhrase is stored as 2 but sent to the engine
    // as 3.
    QCOMPARE(jq(Home::read(home.file(QStringLiteral("pro_dj_prefs_v1.json"))), QStringLiteral(".syncPref")), QByteArray("2"));
    rig.clearLogs();
    s.setManualMasterDeck(D::c);
    QVERIFY(!s.syncEnabled[2] && s.syncEnabled[0]);
    QVERIFY2(rig.logged("set_sync_mode(2,0)") && rig.logged("transport(2,35,1,0)"), rig.engineLog().c_str());
    // C is stopped, yet as the manual choice with a track it now wins over the playing B.
    QCOMPARE(s.resolveMasterDeck(D::a), std::optional<D>(D::c));
    rig.clearLogs();
    s.setManualMasterDeck(std::nullopt);
    // Clearing the choice is sent on deck 0 with 0 as the third argument, where choosing C sent
    // deck 2 and 1.
    QVERIFY(rig.logged("transport(0,35,0,0)"));
  }

  void keySyncTakesTheShortestWayRoundTheWheel() {
    struct Shift {
      const char* to;
      int semitones;
    };
    // One step up the wheel is a fifth, 7 semitones, folded into an octave: 8A to 9A is +7, so -5;
    // to 10A is +14, so 2; to 2A is -42, so 6, the tritone being given as positive. 8B shares its
    // notes with 8A and needs no shift, and an unreadable key gives 0.
    for (const Shift& k : {Shift{"9A", -5}, Shift{"7A", 5}, Shift{"10A", 2}, Shift{"2A", 6}, Shift{"8B", 0}, Shift{"x", 0}})
      QCOMPARE(ProDjDeckFxService::_shortestSemitoneDelta(QStringLiteral("8A"), QString::fromLatin1(k.to)), k.semitones);

    Home home;
    ControllerRig rig;
    ProDjDeckFxService& s = ProDjDeckFxService::of(*rig.controller);
    QCOMPARE(s.keySyncDeck(D::a), 0);  // no master
    loaded(rig, D::a, 128, false, QStringLiteral("8A"));
    loaded(rig, D::b, 128, true, QStringLiteral("10A"));
    // Key lock is switched off first, so that the check below proves keySyncDeck turns it on
    // itself.
    if (rig.deck(D::a).keyLock) rig.controller->toggleKeyLock(D::a);
    rig.clearLogs();
    QCOMPARE(s.keySyncDeck(D::a), 2);
    QVERIFY(rig.deck(D::a).keyLock);
    // The shift is held twice, in the routine service's array and in the deck state, and both must
    // agree. The engine gets it in cents: 2 semitones are 200.
    QCOMPARE(RoutinePackService::of(*rig.controller).deckKeyShift[0], 2);
    QCOMPARE(rig.deck(D::a).keyShiftSemitones, 2);
    QVERIFY2(rig.logged("set_pitch_cents(0,200)"), rig.engineLog().c_str());
    s.resetKeyShift(D::a);
    QCOMPARE(rig.deck(D::a).keyShiftSemitones, 0);
    QVERIFY(rig.deck(D::a).keyLock);
  }

  void keyAndTimeTexts() {
    Home home;
    ControllerRig rig;
    ProDjDeckFxService& s = ProDjDeckFxService::of(*rig.controller);
    struct Key {
      ProKeyNotation notation;
      const char* key;
      const char* shown;
    };
    // Open Key numbers run 7 steps on from Camelot, wrapping at 12: 8 becomes 1, 1 becomes 6, 12
    // becomes 5, with A shown as m and B as d. Text that is no Camelot code, such as 13A, passes
    // through unchanged, while an empty key shows as dashes.
    for (const Key& k : {Key{ProKeyNotation::camelot, "8A", "8A"}, Key{ProKeyNotation::camelot, "", "--"},
                         Key{ProKeyNotation::musical, "8a", "Am"}, Key{ProKeyNotation::musical, "Am", "Am"},
                         Key{ProKeyNotation::musical, "11A", "F#m"}, Key{ProKeyNotation::openKey, "8B", "1d"},
                         Key{ProKeyNotation::openKey, "8A", "1m"}, Key{ProKeyNotation::openKey, "1A", "6m"},
                         Key{ProKeyNotation::openKey, "12B", "5d"}, Key{ProKeyNotation::openKey, "13A", "13A"},
                         Key{ProKeyNotation::openKey, "--", "--"}}) {
      s.keyNotation = k.notation;
      QCOMPARE(s.formatKey(QString::fromLatin1(k.key)), QString::fromLatin1(k.shown));
    }
    struct Time {
      bool elapsed;
      double position, duration;
      const char* shown;
    };
    // Seconds are cut, not rounded: 65.7 shows as 01:05. Remaining time is duration less position
    // and stops at zero past the end, keeping its minus sign. 40000 s would be 666:40 and is
    // capped at 599:59; a NaN position reads as zero.
    for (const Time& t : {Time{true, 65.7, 200, "01:05"}, Time{false, 200 - 65.7, 200, "-01:05"}, Time{false, 200, 200, "-00:00"},
                          Time{false, 300, 200, "-00:00"}, Time{true, 40000, 50000, "599:59"},
                          Time{true, std::nan(""), 10, "00:00"}}) {
      s.showElapsedTime = t.elapsed;
      KavrelDeckState d;
      d.positionS = t.position;
      d.durationS = t.duration;
      QCOMPARE(s.formatDeckTime(d), QString::fromLatin1(t.shown));
    }
  }

  void deckOptionsAreSaved() {
    Home home;
    ControllerRig rig;
    ProDjDeckFxService& s = ProDjDeckFxService::of(*rig.controller);
    s.setJogSensitivity(D::b, 10);
    // The value 10 was clamped to the upper limit of 3.
    QCOMPARE(s.jogSensitivity[1], 3.0);
    s.setVinylMode(D::c, false);
    s.setAutoCueEnabled(false);
    s.setTrackLoadLockEnabled(true);
    s.setKeyNotation(ProKeyNotation::openKey);
    // Set directly to true, so the toggle must end at false whatever the default is.
    s.showElapsedTime = true;
    s.toggleTimeDisplayMode();
    const QByteArray saved = Home::read(home.file(QStringLiteral("pro_dj_prefs_v1.json")));
    QCOMPARE(jq(saved, QStringLiteral("[.jogSensitivity[1], .vinylMode[2], .autoCueEnabled, .trackLoadLockEnabled, "
                                      ".keyNotation, .showElapsedTime]")),
             QByteArray("[3,false,false,true,1,false]"));
  }

  void liveBeatGrid() {
    Home home;
    ControllerRig rig;
    ProDjDeckFxService& s = ProDjDeckFxService::of(*rig.controller);
    rig.clearLogs();
    s.pushLiveBeatgrid(D::a);  // nothing loaded
    s.setDownbeatHere(D::a);
    QCOMPARE(rig.engineLog(), std::string());
    loaded(rig, D::a, 126);
    KavrelDeckState& a = rig.controller->deckForServices(D::a);
    // The offset in milliseconds becomes an anchor in seconds held within 0 to 60: -20 gives 0,
    // 250 gives 0.25, and 90000, which would be 90, gives 60.
    for (const auto& [offsetMs, anchor] : {std::pair{-20.0, "0"}, std::pair{250.0, "0.25"}, std::pair{90000.0, "60"}}) {
      a.beatGridOffsetMs = offsetMs;
      rig.clearLogs();
      s.pushLiveBeatgrid(D::a);
      QVERIFY2(rig.logged(std::string("transport(0,30,126,") + anchor + ")"), rig.engineLog().c_str());
    }
    // The playhead lies past the end of the track, so the downbeat is placed at the duration, 10
    // s, not at 12.5.
    a.positionS = 12.5;
    a.durationS = 10;
    rig.clearLogs();
    s.setDownbeatHere(D::a);
    QVERIFY2(rig.logged("transport(0,30,126,10)"), rig.engineLog().c_str());
  }
};

KAVREL_TEST_SUITE(DeckFxSyncTest)

}  // namespace deck_fx_sync_test

#include "deck_fx_sync_test.moc"
