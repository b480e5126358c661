// The deck performance service's extended FX, FX tap tempo, groove circuit, user pads, sampler
// slots, built-in sampler sounds and sampler sequences over the logging stand-in engine, with the
// files under a temporary HOME and the monotonic clock in the test's hand.
#include <QtTest>

#include <sys/stat.h>

#include "controller_rig.h"
#include "performance/pro_dj_deck_fx_service.h"
#include "performance/routines/routine_pack_service.h"
#include "temp_home.h"
#include "test_registry.h"

using namespace kavrel::app;
using kavrel::app::test::ControllerRig;
using kavrel::app::test::jq;
using D = KavrelDeckId;
using Home = kavrel::app::test::TempHome;

namespace deck_fx_effects_test {

// The service of `rig` on a clock that moves only when the test says.
ProDjDeckFxService& onClock(ControllerRig& rig, std::int64_t& nowMs) {
  // The lambda keeps a reference to the caller's variable, so a test moves time by assigning to
  // it, with no sleeping. A service left on its own clock could not give the exact beats and
  // tempos checked below.
  ProDjDeckFxService& s = ProDjDeckFxService::of(*rig.controller);
  s.monotonicMs = [&nowMs] { return nowMs; };
  return s;
}

int countOf(const std::string& log, const std::string& line) {
  // Counts substrings, not whole log lines, so a bare prefix such as "sampler_load_wav(" counts
  // calls whatever their arguments are.
  int n = 0;
  for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
  return n;
}

// Each test builds its own Home before the first rig, so the service reads and writes under the
// temporary directory and locals are torn down in the reverse order. A failed check returns from
// the test function at once, so later steps can rely on the earlier ones having held.
class DeckFxEffectsTest : public QObject {
  Q_OBJECT
 private slots:
  void extendedFxGoesToItsTargets() {
    Home home;
    ControllerRig rig;
    ProDjDeckFxService& s = ProDjDeckFxService::of(*rig.controller);
    // Target 4 covers decks A and B together, while target 1, used further down, is B alone. Decks
    // outside the target are still sent an effect of 0 with wet 0, which is how an effect is taken
    // off a deck that had it.
    s.setExtendedFxAssignTarget(4);
    rig.clearLogs();
    s.selectExtendedFx(7, true);  // Phaser: 8 beats, wet 0.6
    for (const char* line : {"transport(0,22,7,0.6)", "transport(1,22,7,0.6)", "transport(2,22,0,0)", "transport(3,22,0,0)",
                             "transport(0,23,0.55,0.5)", "transport(3,24,8,15)"})
      QVERIFY2(rig.logged(line), line);

    s.selectExtendedFx(99, true);  // unknown: id 35 with the division and wet kept
    QCOMPARE(std::tie(s.extendedFxId, s.extendedFxDivisionBeats, s.extendedFxWet), std::make_tuple(35, 8.0, 0.6));

    rig.clearLogs();
    // The target stays in force for the rest of this test, which is why the release effect below
    // is expected on deck 1 only.
    s.setExtendedFxAssignTarget(1);
    // The roll is sent to all four decks, with 1 on the target and 0 on the others, so no other
    // deck keeps rolling. Wet goes from the kept 0.6 to 1.
    s.selectExtendedFx(21, true);  // Roll: a loop roll on B only
    for (const char* line : {"transport(1,8,0.5,1)", "transport(0,8,0.5,0)", "transport(2,8,0.5,0)", "transport(3,8,0.5,0)",
                             "transport(1,22,21,1)", "transport(0,22,0,0)"})
      QVERIFY2(rig.logged(line), line);

    struct Stem {
      int mask, bit, expected;
    };
    // Toggling flips one bit of the four: 15 without bit 0 is 14, and 3 without bit 1 is 1.
    // Clearing the last bit would leave 0, so the mask returns to 15. Bit 9 is limited to 3, and
    // 15 without 8 is 7.
    for (const Stem& c : {Stem{15, 0, 14}, Stem{1, 0, 15}, Stem{3, 1, 1}, Stem{15, 9, 7}}) {
      s.extendedFxStemMask = c.mask;
      s.toggleExtendedFxStemBit(c.bit);
      QCOMPARE(s.extendedFxStemMask, c.expected);
    }

    const ProFxPreset stutter = s.fxPresets()[1];
    // Switched off first, so that the enabled flag checked below can only come from applying the
    // preset.
    s.setExtendedFxEnabled(false);
    s.applyFxPreset(stutter);
    QCOMPARE(std::tie(s.extendedFxId, s.extendedFxWet, s.extendedFxDivisionBeats, s.extendedFxStemMask, s.extendedFxEnabled),
             std::make_tuple(30, 0.95, 0.25, 2, true));
    rig.clearLogs();
    // The release type is limited to 3, so 7 is sent as 3. Firing it also switches the extended
    // effect off.
    s.triggerReleaseFx(7);
    QVERIFY(rig.logged("transport(1,26,3,0)") && !rig.logged("transport(0,26,3,0)"));
    QVERIFY(!s.extendedFxEnabled);

    // A name of blanks is empty once trimmed, so nothing is added to the three presets. The
    // missing file also shows that selecting and applying effects so far has written no
    // preferences.
    s.saveCurrentFxPreset(QStringLiteral("  "));
    QCOMPARE(s.fxPresets().size(), std::size_t(3));
    QVERIFY(!QFileInfo::exists(home.file(QStringLiteral("pro_dj_prefs_v1.json"))));
    s.saveCurrentFxPreset(QStringLiteral(" Build "));
    QCOMPARE(s.fxPresets().back().name, QStringLiteral("Build"));
    QVERIFY(s.fxPresets().back().id.startsWith(QStringLiteral("fxp_")));

    // Colour FX: mode 0 moves the mixer's channel filter, another mode is an engine effect.
    s.setDeckColorFxAmount(D::b, -2);
    QCOMPARE(rig.controller->mixer().requested(D::b).filter, -1.0);
    s.setColorFxMode(3);
    rig.clearLogs();
    s.setDeckColorFxAmount(D::b, -2);
    QVERIFY(rig.logged("transport(1,25,3,-1)"));

    // Groove: release resets the deck, capture shows pattern 8 without sending it.
    s.setGrooveCircuitMode(D::a, 2, 5);
    s.setGrooveDrumRoll(D::a, 9);
    rig.clearLogs();
    s.triggerGrooveDrumRelease(D::a, 0);
    QVERIFY2(rig.logged("transport(0,33,-1,1)"), rig.engineLog().c_str());
    QCOMPARE(std::tie(s.grooveMode[0], s.grooveRollBeats[0]), std::make_tuple(0, 0.0));
    rig.clearLogs();
    s.captureGrooveDrums(D::c);
    QVERIFY(rig.logged("transport(2,34,4,0)") && !rig.logged("transport(2,31,0,8)"));
    QCOMPARE(s.groovePattern[2], 8);
  }

  void fxTapTempo() {
    Home home;
    ControllerRig rig;
    std::int64_t now = 10000;
    ProDjDeckFxService& s = onClock(rig, now);
    s.tapFxTempo();
    // Two taps 500 ms apart give 60000 / 500 = 120 BPM, sent to all four decks whatever the effect
    // target is.
    now += 500;
    rig.clearLogs();
    s.tapFxTempo();
    QCOMPARE(s.fxTapTempoBpm, 120.0);
    for (int d = 0; d < 4; ++d) QVERIFY(rig.logged(QStringLiteral("transport(%1,28,120,0)").arg(d).toStdString()));
    now += 3000;  // every earlier tap forgotten
    rig.clearLogs();
    s.tapFxTempo();
    QVERIFY(!rig.logged("transport(0,28,120,0)"));

    // Gaps of 200 ms and 1700 ms would mean 300 and about 35 BPM. Both lie outside the accepted
    // range, so three taps set no tempo and send nothing to any deck.
    for (int gap : {200, 1700}) {
      s.clearFxTapTempoOverride();
      // Cleared after the override is dropped, so that only what the taps send is judged.
      rig.clearLogs();
      for (int i = 0; i < 3; ++i, now += gap) s.tapFxTempo();
      QCOMPARE(s.fxTapTempoBpm, 0.0);
      QVERIFY2(rig.engineLog().find(",28,") == std::string::npos, rig.engineLog().c_str());
    }
  }

  void userPadsAndSamplerSlots() {
    Home home;
    ControllerRig rig;
    ProDjDeckFxService& s = ProDjDeckFxService::of(*rig.controller);
    // Rewrites pad 0 each time, so every kind is tried through the same pad and the last
    // assignment wins.
    const auto pad = [&s](const char* kind, double a, double b = 0) {
      s.updateUserPad(0, UserPadAssignment{0, QStringLiteral("P"), QString::fromLatin1(kind), a, b});
    };
    pad("fx", 40);
    rig.clearLogs();
    s.triggerUserPad(D::a, 0, true);
    QVERIFY2(rig.logged("transport(0,22,35,0.68)"), rig.engineLog().c_str());
    // Letting go switches the effect off but keeps its id, so 35 is still selected.
    s.triggerUserPad(D::a, 0, false);
    QCOMPARE(std::tie(s.extendedFxId, s.extendedFxEnabled), std::make_tuple(35, false));

    // The mode is set on slot 63 because the pad's 70 is limited to that last slot. In gate mode
    // the press starts the sound and the release stops it, while a looping slot, tried next, plays
    // on after release.
    s.setSamplerSlotMode(63, SamplerTriggerMode::gate);
    pad("sampler", 70);
    rig.clearLogs();
    s.triggerUserPad(D::a, 0, true);
    s.triggerUserPad(D::a, 0, false);
    QVERIFY2(rig.logged("trigger_sampler(63,1)") && rig.logged("sampler_stop(63)"), rig.engineLog().c_str());
    rig.clearLogs();
    s.setSamplerSlotMode(5, SamplerTriggerMode::loop);
    s.releaseSamplerPadWithMode(5);
    QVERIFY(rig.logged("sampler_set_loop(5,1)") && !rig.logged("sampler_stop(5)"));
    s.triggerSamplerPadWithMode(-5);
    QVERIFY(rig.logged("trigger_sampler(0,1)"));

    pad("censor", 0);
    rig.clearLogs();
    s.triggerUserPad(D::b, 0, true);
    // Searched as one string because the order matters: 13 must come directly before 14, which two
    // separate checks would not show.
    QVERIFY2(rig.engineLog().find("transport(1,13,1,0)\ntransport(1,14,1,0)\n") != std::string::npos, rig.engineLog().c_str());

    pad("groove", 2.5);  // halves away from zero: pattern 3
    s.triggerUserPad(D::c, 0, true);
    QCOMPARE(std::tie(s.grooveMode[2], s.groovePattern[2]), std::make_tuple(1, 3));
    // A second press of the same pad turns the groove off again, with no release needed between.
    s.triggerUserPad(D::c, 0, true);
    QCOMPARE(s.grooveMode[2], 0);

    pad("key_shift", -20);
    // The shift is limited to -12 semitones and is kept by the routine pack service of the same
    // controller, not by this one.
    s.triggerUserPad(D::d, 0, true);
    QCOMPARE(RoutinePackService::of(*rig.controller).deckKeyShift[3], -12);
    pad("nothing", 1);
    rig.clearLogs();
    s.triggerUserPad(D::d, 0, true);
    s.triggerUserPad(D::d, 0, false);
    QCOMPARE(rig.engineLog(), std::string());

    rig.clearLogs();
    s.setSamplerSlotGain(3, 5.0);
    QVERIFY2(rig.logged("sampler_set_config(3,2,0,0)"), rig.engineLog().c_str());
    // An empty optional leaves that flag as it was. The first argument follows quantise, 0 and
    // then 1, and the 124 stays in the second call because sync is still on.
    s.setSamplerSlotSyncQuantize(9, true, std::nullopt);
    QVERIFY2(rig.logged("transport(0,42,9,124)"), rig.engineLog().c_str());
    s.setSamplerSlotSyncQuantize(9, std::nullopt, true);  // both flags go, sync kept
    QVERIFY(rig.logged("transport(1,42,9,124)"));
    s.setSamplerOutputRoute(QStringLiteral("Cue Only"));
    QVERIFY(s.samplerCue && rig.logged("set_sampler_cue(1)"));
    s.setSamplerOutputRoute(QStringLiteral("Master"));
    QVERIFY(!s.samplerCue && rig.logged("set_sampler_cue(0)"));

    KavrelDeckState& a = rig.controller->deckForServices(D::a);
    // The stored tempo is the deck's BPM times its tempo ratio: 128 * 1.05 = 134.4. A result of
    // 300 is limited to 240, and slot 70 again lands on 63.
    for (auto [bpm, ratio, stored] : {std::tuple{128.0, 1.05, 134.4}, std::tuple{300.0, 1.0, 240.0}}) {
      a.bpm = bpm;
      a.tempoRatio = ratio;
      s.captureLoopToSampler(D::a, 70);
      QCOMPARE(s.samplerBpms[63], stored);
    }
  }

  void builtInSoundsAreCopiedAndLoaded() {
    Home home;
    kavrel::test_support::TempDir assets("kavrel-assets");
    const QString root = QString::fromStdString(assets.path.string());
    const QStringList names{"fx/air_horn_fx.wav", "fx/club_riser_fx.wav", "fx/impact_drop_fx.wav", "fx/siren_sweep_fx.wav",
                            "mc/mc_hands_up_voice.wav", "mc/mc_drop_countdown_voice.wav"};
    for (const QString& n : names) {
      QDir().mkpath(QFileInfo(root + "/assets/" + n).path());
      QFile f(root + "/assets/" + n);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(QByteArray(100, 'w'));
    }
    const QString folder = home.root() + QStringLiteral("/.kavreldj/bundled_sampler");
    // The user's files must be in place before the rig is built, since creating the service starts
    // the copying.
    QDir().mkpath(folder);
    const auto put = [&folder](const char* name, int size) {
      QFile f(folder + "/" + name);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(QByteArray(size, 'u'));
    };
    put("air_horn_fx.wav", 10);  // replaced
    put("club_riser_fx.wav", 64);  // kept
    ControllerRig rig("mix_full", [&root](KavrelControllerOptions& o) { o.assetRoot = root; });
    ProDjDeckFxService::of(*rig.controller);
    // Loading finishes some time after the service is created, so this waits for slot 7, the last
    // one. The other slots are then checked without waiting, and the count of six shows that none
    // was loaded twice.
    QTRY_VERIFY2(rig.logged(("sampler_load_wav(7," + folder + "/mc_drop_countdown_voice.wav)").toStdString()),
                 rig.engineLog().c_str());
    for (int slot : {0, 1, 2, 3, 6}) QVERIFY(rig.engineLog().find("sampler_load_wav(" + std::to_string(slot) + ",") != std::string::npos);
    QCOMPARE(Home::read(folder + "/air_horn_fx.wav"), QByteArray(100, 'w'));
    QCOMPARE(Home::read(folder + "/club_riser_fx.wav"), QByteArray(64, 'u'));
    QCOMPARE(countOf(rig.engineLog(), "sampler_load_wav("), 6);
  }

  void builtInSoundsStayOutOfAFolderSomeoneElseCouldWrite() {
    // Without HOME the sounds go to the temporary folder; a folder all users can write to (or a
    // link) is not loaded from.
    Home home;
    kavrel::test_support::TempDir tmp("kavrel-tmp");
    const QByteArray oldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QByteArray::fromStdString(tmp.path.string()));
    qunsetenv("HOME");
    const QString folder = QString::fromStdString(tmp.path.string()) + QStringLiteral("/.kavreldj/bundled_sampler");
    QCOMPARE(ProDjDeckFxService::_bundledSamplerFolder(), folder);
    QDir().mkpath(folder);
    // Set with chmod because the mode mkpath gives depends on the umask.
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0777) == 0);
    {
      ControllerRig rig;
      ProDjDeckFxService::of(*rig.controller)._installBundledSamples();
      QCOMPARE(countOf(rig.engineLog(), "sampler_load_wav("), 0);
    }
    // The directory has to go before a link can take its name. The link leads to a real folder, so
    // it is the link itself that must be refused.
    QDir(folder).removeRecursively();
    QVERIFY(QDir().mkpath(folder + QStringLiteral("-real")));
    QVERIFY(QFile::link(folder + QStringLiteral("-real"), folder));
    {
      ControllerRig rig;
      ProDjDeckFxService::of(*rig.controller)._installBundledSamples();
      QCOMPARE(countOf(rig.engineLog(), "sampler_load_wav("), 0);
    }
    // Removes only the link, leaving the path free so that the service has to create the folder
    // itself, open to its owner alone.
    QFile::remove(folder);
    {
      ControllerRig rig;
      ProDjDeckFxService::of(*rig.controller)._installBundledSamples();
      struct stat st {};
      QVERIFY(::stat(QFile::encodeName(folder).constData(), &st) == 0);
      QCOMPARE(st.st_mode & 0777, 0700u);
    }
    // A null value means TMPDIR was not set at all, which differs from set but empty, so it is
    // unset again.
    if (oldTmp.isNull()) qunsetenv("TMPDIR");
    else qputenv("TMPDIR", oldTmp);
  }

  void sequencesRecordAndPlay() {
    Home home;
    ControllerRig rig;
    std::int64_t now = 50000;
    ProDjDeckFxService& s = onClock(rig, now);
    QCOMPARE(rig.controller->state().masterBpm, 124.0);
    // At 120 BPM a beat lasts 500 ms, which makes the times below easy to turn into beats.
    rig.controller->nudgeMasterBpm(-4);  // 120

    s.startSequenceRecord();
    s.stopSequenceRecordAndSave();  // nothing fired: no file
    QVERIFY(!QFileInfo::exists(home.file(QStringLiteral("pro_dj_prefs_v1.json"))));

    s.sequenceSlot = 2;
    s.startSequenceRecord();
    const std::int64_t start = now;
    // Hits snap to quarter beats in a 16-beat loop: 2370 ms is beat 4.74, stored as 4.75, and 7875
    // ms is exactly 15.75. 7990 ms is 15.98, which rounds to 16 and wraps to 0. Events keep the
    // order they were played in, so beat 0 comes last.
    for (auto [atMs, slot] : {std::pair{2370, 4}, std::pair{7875, 5}, std::pair{7990, 70}}) {
      now = start + atMs;
      s.triggerSamplerPadWithMode(slot);
    }
    s.stopSequenceRecordAndSave();
    const std::optional<SavedSamplerSequence> seq = s.savedSequences()[2];
    QVERIFY(seq);
    QCOMPARE(seq->name, QStringLiteral("SEQ 3"));
    QCOMPARE(seq->events, (std::vector<SamplerSeqEvent>{{4.75, 4, 1}, {15.75, 5, 1}, {0, 63, 1}}));
    QCOMPARE(jq(Home::read(home.file(QStringLiteral("pro_dj_prefs_v1.json"))), QStringLiteral(".sequences[2].events|length")),
             QByteArray("3"));

    s.playSequence(9);  // slot 7: empty, nothing changes
    QVERIFY(!s.sequencePlaying);
    s.playSequence(2);
    QVERIFY(s.sequencePlaying && s.sequenceTimer && s.sequenceTimer->interval() == 20);
    const std::int64_t played = now;
    rig.clearLogs();
    // Ticks are called by hand because nothing here runs the event loop that would fire the timer.
    // Each tick plays the events between the previous position and the present one, however far
    // the clock has jumped.
    s._sequenceTick();  // beat 0 fires on the first tick
    QVERIFY(rig.logged("trigger_sampler(63,1)") && !rig.logged("trigger_sampler(4,1)"));
    rig.clearLogs();
    now = played + 7850;  // beat 15.70
    s._sequenceTick();
    QVERIFY(rig.logged("trigger_sampler(4,1)") && !rig.logged("trigger_sampler(5,1)"));
    rig.clearLogs();
    // 8025 ms is beat 16.05, so this tick crosses the loop's end and must play both the tail,
    // 15.75, and the new start, 0.
    now = played + 8025;  // beat 0.05, wrapped
    s._sequenceTick();
    QVERIFY2(rig.logged("trigger_sampler(5,1)") && rig.logged("trigger_sampler(63,1)"), rig.engineLog().c_str());

    // An overdub adds to the playing slot; the next pass plays it.
    s.startSequenceRecord(true);
    // The position counts from the start of the overdub, 3050 / 500 = 6.1. Counted from the start
    // of playback it would be 6.15 and snap to 6.25 instead.
    now += 3050;  // beat 6.1, quantised to 6.0
    s.triggerSamplerPadWithMode(9);
    s.stopSequenceRecordAndSave();
    QCOMPARE(s.savedSequences()[2]->events.back(), (SamplerSeqEvent{6.0, 9, 1}));
    s.stopSequencePlayback();
    QVERIFY(!s.sequencePlaying && !s.sequenceTimer);
    s.playSequence(4);  // empty: nothing
    QVERIFY(!s.sequencePlaying);
  }

  void everythingSurvivesARestart() {
    Home home;
    {
      ControllerRig rig;
      std::int64_t now = 0;
      ProDjDeckFxService& s = onClock(rig, now);
      s.updateUserPad(3, UserPadAssignment{3, QStringLiteral("HORN"), QStringLiteral("sampler"), 0, 0});
      s.selectExtendedFx(12, true);
      s.saveCurrentFxPreset(QStringLiteral("Dub"));
      s.sequenceSlot = 1;
      s.startSequenceRecord();
      // The tempo here is still 124 BPM, so 500 ms is beat 1.03, stored as 1.0.
      now += 500;
      s.triggerSamplerPadWithMode(6);
      s.stopSequenceRecordAndSave();
    }
    // The first rig is gone by now and Home is the same, so whatever this service knows was read
    // back from the files.
    ControllerRig rig;
    ProDjDeckFxService& s = ProDjDeckFxService::of(*rig.controller);
    QCOMPARE(s.userPads()[3].label, QStringLiteral("HORN"));
    QCOMPARE(s.fxPresets().back().name, QStringLiteral("Dub"));
    QCOMPARE(s.fxPresets().back().fxId, 12);
    QVERIFY(s.savedSequences()[1]);
    QCOMPARE(s.savedSequences()[1]->events, (std::vector<SamplerSeqEvent>{{1.0, 6, 1}}));
  }
};

KAVREL_TEST_SUITE(DeckFxEffectsTest)

}  // namespace deck_fx_effects_test

#include "deck_fx_effects_test.moc"
