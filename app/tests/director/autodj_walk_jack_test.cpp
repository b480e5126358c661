// The room never goes silent while AUTO is on, whatever is done around it: a seeded random walk
// over the real engine on a private JACK server (dummy driver), the master recorded. Six songs,
// each a steady tone of its own pulsing on the beat, so that the recording tells whether the room
// hears a track at all (the AI layer synth's sounds are told from the tones by their spectrum).
// The walk drives the controller's operations (channel faders, crossfader, reverse, curve and
// THRU, AI levels and layers, cards added and removed, good, deleted, undecodable and slow files,
// MIX NOW, AUTO off and on, and seeks near the end of the deck on air to bring its end closer),
// and a DJ controller's moves on the engine's hardware bridge, which the app never hears of. It
// fails when, while AUTO is on, no track's tone stands above -40 dBFS for more than a second,
// unless the control that keeps the room's decks out was last set by the walk itself (the DJ's
// own hand).
//
// The seed CI runs, and the length of the walk, come from KAVREL_WALK_SEED (default 7) and
// KAVREL_WALK_SECONDS (default 60); scripts/autodj-walk.sh runs several long seeds. The walk runs
// in real time, so a seed fixes the moves and their spacing, not the state each move meets: a
// seed's verdict can differ from run to run. What the seeds showed:
//   - seed 7 (60 s) passed with every mend in, and also with the guard taken out;
//   - seed 2 (60 s) failed with the guard taken out (1.75 s unheard after a MIX NOW into a blend
//     from a THRU deck), and also failed with it in (1.75 s and 4.5 s), in a mix begun by MIX NOW
//     with AUTO off around a THRU channel and the Cut curve: a road not yet understood.
// Each mend is proved on its own by a recorded case: the guard and the hold at None by
// AutoDjCardJackTest::autoAtNoneHoldsTheDeckOnAirUntilTheDjOpensTheIncomingChannel and
// theRoomNotHearingTheDeckOnAirIsSaidUnlessTheDjDidIt below, the blend-completion keep by
// theEndOfABlendLeavesTheChannelItOpenedOpen, the loop placement by
// everyCardFailingHoldsTheDeckOnAirInItsLoop, the failure identity by
// twoCardsWhoseFailuresReadTheSameAreEachSkipped.
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>

#include "autodj/heard_deck.h"
#include "autodj/planned_set_port.h"
#include "controller/controller_catalog.h"
#include "controller/kavrel_controller.h"
#include "devices/jack_harness.h"
#include "director/ai_action_director.h"
#include "hardware/hardware_controller.h"
#include "bridge_controller.h"
#include "jack_recorder.h"
#include "real_engine_controller.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "test_registry.h"
#include "test_support.h"

using namespace kavrel::app;
using kavrel::app::test::BridgeController;
using kavrel::app::test::JackRecorder;
using kavrel::app::test::ToneMeter;
using D = KavrelDeckId;

namespace autodj_walk_jack_test {

constexpr double kRate = 48000;

// The songs (each two tones of its own, 120 Hz or more from the others'), and cards the walk
// adds: songs again, a deleted file, random bytes and a long FLAC the engine takes a while to
// decode.
struct WalkRig {
  kavrel::test::JackServer server{7};
  kavrel::test_support::TempDir dir{"kavrel-autodj-walk"};
  // The library takes files under temporary, build and work folders for studio parts, not
  // songs: the tracks live in shared memory.
  QTemporaryDir shm{QStringLiteral("/dev/shm/kavrel-autodj-walk-XXXXXX")};
  std::vector<KavrelTrack> songs;
  std::vector<double> tones;
  KavrelTrack deleted, undecodable, slow;
  kavrel::app::test::RealEngineController engine;
  KavrelController* c = nullptr;

  KavrelTrack track(const QString& id, const std::string& path, double bpm, double seconds, const char* key) {
    KavrelTrack t;
    t.id = id;
    t.title = QStringLiteral("Walk ") + id;
    t.artist = QStringLiteral("Artist ") + id;
    t.genre = QStringLiteral("House");
    t.bpm = bpm;
    t.camelotKey = QString::fromLatin1(key);
    t.keyConfidence = 0.9;
    t.durationS = seconds;
    t.energy = 0.7;
    t.isAnalyzed = true;
    t.assetPath = QString::fromStdString(path);
    return t;
  }
  // Left a tone in the mids, right one in the highs: a filter sweep or an EQ kill of the blend
  // leaves one of them standing, as it leaves some of a record.
  void make(const std::string& path, const std::pair<double, double>& hz, double seconds, double bpm) {
    const auto run = kavrel::test_support::run({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", path, "synth",
                                                std::to_string(static_cast<int>(seconds)), "sine",
                                                std::to_string(static_cast<int>(hz.first)), "sine",
                                                std::to_string(static_cast<int>(hz.second)), "tremolo",
                                                QString::number(bpm / 60.0, 'f', 4).toStdString(), "60", "gain", "-12"});
    QVERIFY2(run.status == 0, run.output.c_str());
  }

  void start() {
    QVERIFY2(server.start(), server.failure().c_str());
    const std::pair<double, double> hz[] = {{370, 2500}, {494, 2810}, {622, 3150}, {784, 3540}, {932, 3970}, {1109, 4460}};
    const std::filesystem::path at = shm.path().toStdString();
    for (int i = 0; i < 6; ++i) {
      const std::string wav = (at / ("song" + std::to_string(i) + ".wav")).string();
      const double seconds = 62 + 2 * i;
      // One tempo and key for all: a synced or key-shifted deck would move its tones off the
      // frequencies the walk listens for.
      make(wav, hz[i], seconds, 124);
      if (QTest::currentTestFailed()) return;
      songs.push_back(track(QStringLiteral("song%1").arg(i), wav, 124, seconds, "8A"));
      tones.push_back(hz[i].first);
      tones.push_back(hz[i].second);
    }
    const std::string gone = (at / "gone.wav").string();
    make(gone, hz[0], 4, 124);
    deleted = track(QStringLiteral("gone"), gone, 124, 4, "8A");
    const std::string noise = (at / "noise.wav").string();
    {
      QFile f(QString::fromStdString(noise));
      QVERIFY(f.open(QIODevice::WriteOnly));
      QByteArray bytes(128 * 1024, '\0');
      QRandomGenerator rng(176);
      for (char& b : bytes) b = static_cast<char>(rng.bounded(256));
      QCOMPARE(f.write(bytes), bytes.size());
    }
    undecodable = track(QStringLiteral("noise"), noise, 124, 60, "8A");
    // The slow file plays the first song's tone: the walk hears it as that song.
    const std::string flac = (at / "slow.flac").string();
    make(flac, hz[0], 600, 124);
    if (QTest::currentTestFailed()) return;
    slow = track(QStringLiteral("slow"), flac, 124, 600, "8A");
    engine.start(QString::fromStdString(dir.path.string()), std::make_shared<kavrel::app::test::NoWaveformBuilds>(),
                 [](KavrelControllerOptions& o) {
                   o.neighbours.makeDirector = AiActionDirector::factory();
                   o.neighbours.makePlannedSet = KavrelPlannedSetPort::factory();
                 });
    if (QTest::currentTestFailed()) return;
    c = engine.controller.get();
    c->catalog().replaceTracks(songs);
    QVERIFY(QFile::remove(QString::fromStdString(gone)));
  }

  const TelemetryFrame& frame() const { return *c->bindings().lastFrame(); }
  const DeckTelemetry& deck(D id) const { return frame().decks[static_cast<std::size_t>(deckIndex(id))]; }
};

// Per control of the room's mix (each channel fader, each crossfader side, the crossfader with its
// reverse and shape): whether its last change in the engine's report came from one of the walk's
// own moves (made in the second and a half before it), as the engine applied it.
struct WalkHands {
  enum { fader0 = 0, assign0 = 4, crossfader = 8, kSlots = 9 };
  std::array<std::optional<std::size_t>, kSlots> movedAt{};  // recorder frame of the walk's last move
  std::array<bool, kSlots> byWalk{};
  std::optional<EngineRoomMix> last;
  WalkHands() { byWalk.fill(true); }

  void walkMoved(int slot, std::size_t frame) { movedAt[static_cast<std::size_t>(slot)] = frame; }
  void changed(int slot, std::size_t frame) {
    const std::optional<std::size_t>& m = movedAt[static_cast<std::size_t>(slot)];
    byWalk[static_cast<std::size_t>(slot)] = m && frame - *m <= static_cast<std::size_t>(1.5 * kRate);
  }
  void observe(const EngineRoomMix& mix, std::size_t frame) {
    if (last) {
      for (int d = 0; d < 4; ++d) {
        if (std::abs(last->deck(d).channelFader - mix.deck(d).channelFader) > 1e-4) changed(fader0 + d, frame);
        if (last->deck(d).assign != mix.deck(d).assign) changed(assign0 + d, frame);
      }
      if (std::abs(last->crossfader - mix.crossfader) > 1e-4 || last->reverse != mix.reverse ||
          std::abs(last->contour - mix.contour) > 1e-4 || std::abs(last->cutIn - mix.cutIn) > 1e-4)
        changed(crossfader, frame);
    }
    last = mix;
  }
  // Whether the walk's own hand keeps a playing deck out of the room.
  bool walkKeepsOut(const EngineRoomMix& mix, int d) const {
    const EngineRoomMixDeck& x = mix.deck(d);
    if (!(x.faderGain > 0)) return byWalk[static_cast<std::size_t>(fader0 + d)];
    return byWalk[crossfader] || byWalk[static_cast<std::size_t>(assign0 + d)];
  }
};

int envInt(const char* name, int fallback) {
  bool ok = false;
  const int v = qEnvironmentVariableIntValue(name, &ok);
  return ok ? v : fallback;
}

class AutoDjJackWalkTest : public QObject {
  Q_OBJECT
 private slots:
  // A on air, AUTO on at AI actions None. When a control the AI moved keeps A out of the room
  // (its channel fader, the crossfader), the status line says so at once, naming the deck and the
  // control; when the DJ's own hand does (a DJ controller's fader on the bridge, which the app
  // never hears of, or the reverse switch on the screen), it says nothing and AUTO stays on.
  void theRoomNotHearingTheDeckOnAirIsSaidUnlessTheDjDidIt() {
    WalkRig rig;
    if (!rig.shm.isValid()) QSKIP("no /dev/shm here");
    rig.start();
    if (QTest::currentTestFailed()) return;
    KavrelController& c = *rig.c;
    QFuture<void> stopped = c.hardware().stop();
    QTRY_VERIFY_WITH_TIMEOUT(stopped.isFinished(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(c.hardware().attachedEngine(), std::uintptr_t(0), 5000);
    BridgeController hw(c.bindings().engineHandle());
    QVERIFY(hw.attached());
    c.setAiActionLevel(KavrelAiActionLevel::off);
    c.playOrResumeSet();
    QTRY_VERIFY_WITH_TIMEOUT(rig.deck(D::a).loaded && rig.deck(D::a).playing, 10000);
    QCOMPARE(c.state().onAirDeck, D::a);
    const QString title = c.deck(D::a).track->title;
    const auto gainA = [&c] { return c.bindings().pollRoomMix()->deck(0).masterGain; };
    QTRY_VERIFY_WITH_TIMEOUT(gainA() > 0.5, 3000);
    struct Step {
      const char* what;
      std::function<void()> close, open;
      std::optional<QString> said;
    };
    const QString opening = QStringLiteral("Deck A plays ") + title + QStringLiteral(" but the room does not hear it: ");
    const Step steps[] = {
        {"the AI closes A's channel fader", [&] { (void)c.mixer().setFader(D::a, 0.0, ActionSource::ai); },
         [&] { (void)c.mixer().setFader(D::a, 1.0, ActionSource::ai); },
         opening + QStringLiteral("Deck A's channel fader is closed (open it to bring the set back)")},
        {"the AI takes the crossfader to B", [&] { (void)c.mixer().setCrossfader(1.0, ActionSource::ai); },
         [&] { (void)c.mixer().setCrossfader(0.0, ActionSource::ai); },
         opening + QStringLiteral("the crossfader keeps Deck A's side shut (move it to bring the set back)")},
        {"a DJ controller closes A's channel fader", [&] { hw.channelFader(D::a, 0.0); }, [&] { hw.channelFader(D::a, 1.0); },
         std::nullopt},
        {"the DJ reverses the crossfader", [&] { (void)c.mixer().setCrossfaderReverse(true); },
         [&] { (void)c.mixer().setCrossfaderReverse(false); }, std::nullopt},
    };
    for (const Step& step : steps) {
      QStringList said;
      const QMetaObject::Connection seen = QObject::connect(&c, &KavrelController::changed, &c, [&] {
        const QString s = c.statusNotice().value_or(QString());
        if (s.startsWith(QStringLiteral("Deck A plays ")) && !said.contains(s)) said << s;
      });
      step.close();
      QTRY_VERIFY2_WITH_TIMEOUT(gainA() == 0.0, step.what, 2000);
      if (step.said)
        QTRY_VERIFY2_WITH_TIMEOUT(said.contains(*step.said), qPrintable(said.join(QLatin1Char('\n'))), 500);
      else
        QTest::qWait(800);
      QObject::disconnect(seen);
      qInfo("%s: %s", step.what, qPrintable(said.join(QStringLiteral(" | "))));
      if (!step.said) QVERIFY2(said.isEmpty(), qPrintable(said.join(QLatin1Char('\n'))));
      QVERIFY2(c.state().autoDjOn, step.what);
      QVERIFY(rig.deck(D::a).playing);
      step.open();
      QTRY_VERIFY2_WITH_TIMEOUT(gainA() > 0.5, step.what, 2000);
    }
  }

  void theRoomNeverGoesSilentOnARandomWalk() {
    const int seed = envInt("KAVREL_WALK_SEED", 7);
    const int seconds = std::max(10, envInt("KAVREL_WALK_SECONDS", 60));
    QRandomGenerator rng(static_cast<quint32>(seed));
    WalkRig rig;
    if (!rig.shm.isValid()) QSKIP("no /dev/shm here");
    rig.start();
    if (QTest::currentTestFailed()) return;
    KavrelController& c = *rig.c;
    JackRecorder recorder(static_cast<std::size_t>(kRate * (seconds + 30)));
    QVERIFY(recorder.open(rig.server.name()));
    // The test's controller takes the bridge from the app's own hardware session (no device).
    QFuture<void> stopped = c.hardware().stop();
    QTRY_VERIFY_WITH_TIMEOUT(stopped.isFinished(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(c.hardware().attachedEngine(), std::uintptr_t(0), 5000);
    BridgeController hw(c.bindings().engineHandle());
    QVERIFY(hw.attached());

    const KavrelAiActionLevel levels[] = {KavrelAiActionLevel::off, KavrelAiActionLevel::subtle,
                                          KavrelAiActionLevel::balanced, KavrelAiActionLevel::wild};
    c.setAiActionLevel(levels[rng.bounded(4)]);
    c.setBlendLengthBars(4);
    c.playOrResumeSet();
    QVERIFY2(c.state().autoDjOn, qPrintable(c.statusNotice().value_or(QString())));
    QTRY_VERIFY_WITH_TIMEOUT(rig.deck(D::a).loaded && rig.deck(D::a).playing, 10000);
    QVERIFY(QTest::qWaitFor([&] { return recorder.connected(); }, 10000));
    recorder.start();

    // Every telemetry frame: whether AUTO is on, and whether the walk's own hand keeps the room
    // from hearing the decks that play (or none plays by the walk's doing: it never stops one).
    struct Mark {
      std::size_t frame;
      bool autoOn;
      bool excused;
    };
    std::vector<Mark> marks;
    WalkHands hands;
    std::optional<std::size_t> autoOnAt = 0;
    const QMetaObject::Connection watch = QObject::connect(&c.telemetryHub().sequence(), &ValueNotifierBase::changed, &c, [&] {
      const std::optional<EngineRoomMix> mix = c.bindings().pollRoomMix();
      if (!mix || !c.bindings().lastFrame()) return;
      const std::size_t at = recorder.frames();
      hands.observe(*mix, at);
      bool anyPlays = false, walkShut = true;
      for (const D d : {D::a, D::b}) {
        if (!rig.deck(d).playing) continue;
        anyPlays = true;
        if (mix->deck(deckIndex(d)).masterGain > 0 || !hands.walkKeepsOut(*mix, deckIndex(d))) walkShut = false;
      }
      // AUTO just turned on takes a moment to start what it plays.
      const bool settling = autoOnAt && at - *autoOnAt < static_cast<std::size_t>(2 * kRate);
      marks.push_back({at, c.state().autoDjOn, (anyPlays && walkShut) || settling});
    });

    QStringList moves;
    const std::size_t end = static_cast<std::size_t>(kRate * seconds);
    auto say = [&](const QString& what) {
      moves << QStringLiteral("%1 s: %2").arg(recorder.frames() / kRate, 0, 'f', 2).arg(what);
    };
    const double faderValues[] = {0.0, 0.35, 1.0, 1.0};
    while (recorder.frames() < end && !recorder.full()) {
      QTest::qWait(static_cast<int>(700 + rng.bounded(2300)));
      const D deck = rng.bounded(2) ? D::b : D::a;
      const D onAir = c.state().onAirDeck;
      const std::size_t now = recorder.frames();
      switch (rng.bounded(16)) {
        case 0: {
          const double v = faderValues[rng.bounded(4)];
          hands.walkMoved(WalkHands::fader0 + deckIndex(deck), now);
          (void)c.mixer().setFader(deck, v);
          say(QStringLiteral("fader %1 to %2").arg(deckLetter(deck)).arg(v));
          break;
        }
        case 1: {
          const double v = faderValues[rng.bounded(4)];
          hands.walkMoved(WalkHands::fader0 + deckIndex(deck), now);
          hw.channelFader(deck, v);
          say(QStringLiteral("controller: fader %1 to %2").arg(deckLetter(deck)).arg(v));
          break;
        }
        case 2: {
          const double v = rng.bounded(5) / 4.0;
          hands.walkMoved(WalkHands::crossfader, now);
          if (rng.bounded(2))
            hw.crossfader(v);
          else
            (void)c.mixer().setCrossfader(v);
          say(QStringLiteral("crossfader to %1").arg(v));
          break;
        }
        case 3:
          hands.walkMoved(WalkHands::crossfader, now);
          (void)c.mixer().setCrossfaderReverse(!c.mixer().requestedCrossfader().reverse);
          say(QStringLiteral("reverse %1").arg(c.mixer().requestedCrossfader().reverse));
          break;
        case 4: {
          const auto curve = static_cast<KavrelCrossfaderCurve>(rng.bounded(3));
          hands.walkMoved(WalkHands::crossfader, now);
          (void)c.mixer().setCrossfaderContour(curve);
          say(QStringLiteral("curve %1").arg(static_cast<int>(curve)));
          break;
        }
        case 5: {
          const bool thru = c.mixer().requested(deck).assignment != CrossfaderAssign::thru;
          hands.walkMoved(WalkHands::assign0 + deckIndex(deck), now);
          (void)c.mixer().setCrossfaderAssign(deck, thru ? CrossfaderAssign::thru
                                                         : (deck == D::a ? CrossfaderAssign::a : CrossfaderAssign::b));
          say(QStringLiteral("deck %1 %2").arg(deckLetter(deck), thru ? QStringLiteral("THRU") : QStringLiteral("on its side")));
          break;
        }
        case 6: {
          const KavrelAiActionLevel l = levels[rng.bounded(4)];
          c.setAiActionLevel(l);
          say(QStringLiteral("AI level %1").arg(static_cast<int>(l)));
          break;
        }
        case 7: {
          const int layer = static_cast<int>(rng.bounded(4));
          c.toggleAiPerformerLayer(layer);
          say(QStringLiteral("layer %1 toggled").arg(layer));
          break;
        }
        case 8:
        case 9: {
          const KavrelTrack* pick[] = {&rig.songs[rng.bounded(6)], &rig.deleted, &rig.undecodable, &rig.slow};
          const KavrelTrack& t = *pick[rng.bounded(4)];
          c.enqueueTrackToPlannedSet(t);
          say(QStringLiteral("card added: ") + t.id);
          break;
        }
        case 10:
          if (!c.plannedSetQueue().empty()) {
            const int i = static_cast<int>(rng.bounded(static_cast<quint32>(c.plannedSetQueue().size())));
            c.removeSlot(i);
            say(QStringLiteral("card %1 removed").arg(i));
          }
          break;
        case 11:
          c.triggerAutoMixNow();
          say(QStringLiteral("MIX NOW"));
          break;
        case 12: {
          const bool was = c.state().autoDjOn;
          c.toggleAutoDj();
          if (!was) autoOnAt = recorder.frames();
          say(QStringLiteral("AUTO %1").arg(c.state().autoDjOn ? QStringLiteral("on") : QStringLiteral("off")));
          break;
        }
        default:
          if (c.deck(onAir).isLoaded && c.deck(onAir).durationS > 20) {
            const double left = 3 + rng.bounded(12);
            c.seekDeck(onAir, c.deck(onAir).durationS - left);
            say(QStringLiteral("Deck %1 to %2 s before its end").arg(deckLetter(onAir)).arg(left));
          }
          break;
      }
      // AUTO stays off no more than a few moves.
      if (!c.state().autoDjOn && rng.bounded(3) == 0) {
        c.toggleAutoDj();
        autoOnAt = recorder.frames();
        say(QStringLiteral("AUTO on"));
      }
    }
    recorder.stop();
    QObject::disconnect(watch);

    // The master in quarter seconds: a window where a tone of some song stands above -40 dBFS.
    const std::size_t n = recorder.frames();
    constexpr std::size_t kWindow = 12000;
    std::vector<bool> heard;
    for (std::size_t at = 0; at + kWindow <= n; at += kWindow) {
      bool any = false;
      for (double hz : rig.tones)
        any = any || ToneMeter::read(recorder.take(JackRecorder::master) + at, recorder.breaks() + at, kWindow, {hz}).source > 0.01;
      heard.push_back(any);
    }
    // A window counts against the room when AUTO was on over all of it and the walk's hand
    // kept no deck out.
    auto blamed = [&](std::size_t from, std::size_t to) {
      bool any = false;
      for (const Mark& m : marks) {
        if (m.frame < from || m.frame >= to) continue;
        if (!m.autoOn || m.excused) return false;
        any = true;
      }
      return any;
    };
    QStringList silences;
    std::size_t run = 0;
    for (std::size_t w = 0; w <= heard.size(); ++w) {
      const bool counts = w < heard.size() && !heard[w] && blamed(w * kWindow, (w + 1) * kWindow);
      if (counts) {
        ++run;
        continue;
      }
      if (run * kWindow > static_cast<std::size_t>(kRate))
        silences << QStringLiteral("no track heard from %1 s to %2 s").arg((w - run) * kWindow / kRate, 0, 'f', 2).arg(w * kWindow / kRate, 0, 'f', 2);
      run = 0;
    }
    qInfo("seed %d: %zu moves over %.1f s; %s", seed, static_cast<std::size_t>(moves.size()), n / kRate,
          qPrintable(c.statusNotice().value_or(QString())));
    if (!silences.isEmpty()) qInfo().noquote() << moves.join(QLatin1Char('\n'));
    QVERIFY2(silences.isEmpty(), qPrintable(QStringLiteral("seed %1: ").arg(seed) + silences.join(QStringLiteral("; "))));
  }
};

KAVREL_TEST_SUITE(AutoDjJackWalkTest)

}  // namespace autodj_walk_jack_test

#include "autodj_walk_jack_test.moc"
