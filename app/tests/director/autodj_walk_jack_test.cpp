// The room never goes silent while AUTO is on, whatever is done around it: a seeded random walk
// over the real engine on a private JACK server (dummy driver), the master recorded. Six songs,
// each a steady tone of its own pulsing on the beat, so that the recording tells whether the room
// hears a track at all (the AI layer synth's sounds are told from the tones by their spectrum).
// The walk drives the controller's operations (channel faders, crossfader, reverse, curve and
// THRU, the pro suite's contour and cut-in, AI levels and layers, cards added and removed, good,
// deleted, undecodable and slow files, MIX NOW, AUTO off and on, and seeks near the end of the
// deck on air to bring its end closer), a DJ controller's moves on the engine's hardware bridge,
// which the app never hears of (channel faders, crossfader, EQ and filter), and stalls of the
// audio server of a second, after which the engine starts again. It
// fails when, while AUTO is on, no track's tone stands above -40 dBFS for more than a second,
// unless the controls the walk itself set last (the DJ's own hand) keep the room's decks out or
// below hearing on their own.
//
// The seed CI runs, and the length of the walk, come from KAVREL_WALK_SEED (default 7) and
// KAVREL_WALK_SECONDS (default 60); scripts/autodj-walk.sh runs several long seeds. The walk runs
// in real time, so a seed fixes the moves and their spacing, not the state each move meets: a
// seed's verdict can differ from run to run. Seeds 1 to 7 of 300 s passed with every mend in
// (and 1, 2, 3, 5, 7, 8, 10 and 12 of 60 s before the mixer's controls were driven through the
// bridge). Seeds of 300 s found, each on the road its mend closes: a blend ended by the
// outgoing track's end left the incoming channel part way up (seeds 3, 5, 6: the room heard the
// track on air at -18 to -24 dB); MIX NOW over a track that had ended completed in the frame whose
// first step shut the incoming channel (seed 5); a blend begun late landed after the outgoing
// track ended (seed 5, an echo out). With one mend taken out, these seeds of 60 s failed (one
// run each; the lower seeds tried passed), each on the road its mend closes:
//   - a release lets go of the director's own effects: seed 5 (an echo out left on by the AI
//     level's change mid-blend kept the deck on air unheard);
//   - a release lets go of the brake: seeds 1 and 3, before that mend was made (AUTO off under
//     a vinyl brake left the deck on air at a standstill that read as playing);
//   - a blend into a channel no longer heard is called off: seed 8 (at None, the incoming channel
//     closed mid-blend, the crossfader took the room to it);
//   - the guard (it holds the deck on air in its loop at None with the incoming channel closed):
//     seed 10 (the deck on air ran out);
//   - the end of a blend keeps the channel it brought in: seed 1;
//   - the emergency loop set where it holds: seed 8 (a 4-beat loop 1.5 s before the end ran out);
//   - a failure is known by its load: seed 5 (the second intro refused on every frame, the set
//     stuck in its loop);
//   - a DJ controller's move of a fader the director ramps is the DJ's: seed 7 on two cores of a
//     busy machine (1 run of 2; in an echo-out blend the ramp wrote over the controller's opening
//     of the incoming channel, and the room heard only the echo's tail), and
//     AutoDjJackTest::aControllerFaderMovedInABlendIsTheDjs.
// The guard's notice of a deck unheard is read by its own test below, and JACK patches across a
// re-open by the audio patches test: the walk neither reads notices nor re-opens the stream.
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
#include <csignal>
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
#include "performance/pro_dj_deck_fx_service.h"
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
// adds: songs again, a deleted file, random bytes, a long FLAC the engine takes a while to decode,
// and two deleted files of two albums that share their name ("01 Intro.wav"), whose failures read
// the same.
struct WalkRig {
  kavrel::test::JackServer server{7};
  kavrel::test_support::TempDir dir{"kavrel-autodj-walk"};
  // The library takes files under temporary, build and work folders for studio parts, not
  // songs: the tracks live in shared memory.
  QTemporaryDir shm{QStringLiteral("/dev/shm/kavrel-autodj-walk-XXXXXX")};
  std::vector<KavrelTrack> songs;
  std::vector<double> tones;
  KavrelTrack deleted, undecodable, slow;
  std::array<KavrelTrack, 2> intros;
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
    std::vector<std::string> gone;
    const auto deletedFile = [&](const std::filesystem::path& path, const QString& id) {
      std::filesystem::create_directories(path.parent_path());
      make(path.string(), hz[0], 4, 124);
      gone.push_back(path.string());
      return track(id, path.string(), 124, 4, "8A");
    };
    deleted = deletedFile(at / "gone.wav", QStringLiteral("gone"));
    intros[0] = deletedFile(at / "First Album" / "01 Intro.wav", QStringLiteral("introA"));
    intros[1] = deletedFile(at / "Second Album" / "01 Intro.wav", QStringLiteral("introB"));
    if (QTest::currentTestFailed()) return;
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
    for (const std::string& path : gone) QVERIFY(QFile::remove(QString::fromStdString(path)));
  }

  bool isSong(const QString& id) const {
    return std::any_of(songs.begin(), songs.end(), [&](const KavrelTrack& t) { return t.id == id; }) ||
           id == slow.id;
  }
  const TelemetryFrame& frame() const { return *c->bindings().lastFrame(); }
  const DeckTelemetry& deck(D id) const { return frame().decks[static_cast<std::size_t>(deckIndex(id))]; }
};

// Per control of the room's mix (each channel fader, each crossfader side, the crossfader with its
// reverse and shape): whether the value it has in the engine's report is the walk's own: set by
// one of the walk's moves (in the second and a half before the change), or put back since to the
// value that move set (the release of an AI move gives the DJ's value back).
struct WalkHands {
  enum { fader0 = 0, assign0 = 4, crossfader = 8, kSlots = 9 };
  std::array<std::optional<std::size_t>, kSlots> movedAt{};  // recorder frame of the walk's last move
  std::array<std::optional<std::array<double, 4>>, kSlots> walkValue{};  // what that move set
  std::array<bool, kSlots> byWalk{};
  std::optional<EngineRoomMix> last;
  WalkHands() { byWalk.fill(true); }

  void walkMoved(int slot, std::size_t frame) { movedAt[static_cast<std::size_t>(slot)] = frame; }
  void changed(int slot, std::size_t frame, const std::array<double, 4>& value) {
    const auto i = static_cast<std::size_t>(slot);
    if (movedAt[i] && frame - *movedAt[i] <= static_cast<std::size_t>(1.5 * kRate)) {
      byWalk[i] = true;
      walkValue[i] = value;
      return;
    }
    byWalk[i] = walkValue[i] && std::equal(value.begin(), value.end(), walkValue[i]->begin(),
                                           [](double a, double b) { return std::abs(a - b) <= 1e-4; });
  }
  void observe(const EngineRoomMix& mix, std::size_t frame) {
    if (last) {
      for (int d = 0; d < 4; ++d) {
        if (std::abs(last->deck(d).channelFader - mix.deck(d).channelFader) > 1e-4)
          changed(fader0 + d, frame, {mix.deck(d).channelFader, 0, 0, 0});
        if (last->deck(d).assign != mix.deck(d).assign)
          changed(assign0 + d, frame, {static_cast<double>(mix.deck(d).assign), 0, 0, 0});
      }
      if (std::abs(last->crossfader - mix.crossfader) > 1e-4 || last->reverse != mix.reverse ||
          std::abs(last->contour - mix.contour) > 1e-4 || std::abs(last->cutIn - mix.cutIn) > 1e-4)
        changed(crossfader, frame, {mix.crossfader, mix.reverse ? 1.0 : 0.0, mix.contour, mix.cutIn});
    }
    last = mix;
  }
  // Whether the walk's own hand keeps a playing deck out of the room, or below hearing: the gain
  // of the controls it set last, the others taken at full, is at most `audible`.
  bool walkKeepsOut(const EngineRoomMix& mix, int d, double audible) const {
    const EngineRoomMixDeck& x = mix.deck(d);
    const bool fader = byWalk[static_cast<std::size_t>(fader0 + d)];
    const bool side = byWalk[crossfader] || byWalk[static_cast<std::size_t>(assign0 + d)];
    return (fader ? x.faderGain : 1.0) * (side ? x.crossfaderGain : 1.0) <= audible;
  }
};

// A deck at a tenth of its full gain into the master or less is under the walk's -40 dBFS line:
// the songs' tones stand at -12 dBFS and pulse on the beat.
constexpr double kAudibleGain = 0.1;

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
  // hears of only from the engine, or the reverse switch on the screen), it says nothing and AUTO
  // stays on.
  void theRoomNotHearingTheDeckOnAirIsSaidUnlessTheDjDidIt() {
    WalkRig rig;
    if (!rig.shm.isValid()) QSKIP("no /dev/shm here");
    rig.start();
    if (QTest::currentTestFailed()) return;
    KavrelController& c = *rig.c;
    QVERIFY(kavrel::app::test::freeTheBridge(c));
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
    QVERIFY(kavrel::app::test::freeTheBridge(c));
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

    // Every telemetry frame, from the engine's report: whether AUTO is on, whether the walk's own
    // hand keeps the room from hearing the decks that play, or its last move shut what the room
    // heard, or the room was already silent when AUTO came on (until a deck is heard again: the
    // DJ's silence), and whether the set is stuck
    // in the emergency loop of the deck on air (the loop of the track's last bar, no other deck
    // playing) while a song waits in the set and nothing of the walk's keeps the mix from
    // beginning (at AI actions None a channel the walk closed, a load under way).
    struct Mark {
      std::size_t frame;
      bool autoOn;
      bool excused;
      bool stuck;
    };
    std::vector<Mark> marks;
    std::vector<std::pair<std::size_t, QString>> trace;
    WalkHands hands;
    std::optional<std::size_t> autoOnAt = 0;
    bool inheritedSilence = false;
    std::vector<D> heardBefore, walkSilenced;
    const auto heardDecks = [&](const EngineRoomMix& mix) {
      int n = 0;
      for (const D d : {D::a, D::b}) n += rig.deck(d).playing && mix.deck(deckIndex(d)).masterGain > kAudibleGain ? 1 : 0;
      return n;
    };
    const QMetaObject::Connection watch = QObject::connect(&c.telemetryHub().sequence(), &ValueNotifierBase::changed, &c, [&] {
      const std::optional<EngineRoomMix> mix = c.bindings().pollRoomMix();
      if (!mix || !c.bindings().lastFrame()) return;
      const std::size_t at = recorder.frames();
      hands.observe(*mix, at);
      bool anyPlays = false, walkShut = true;
      for (const D d : {D::a, D::b}) {
        if (!rig.deck(d).playing) continue;
        anyPlays = true;
        if (mix->deck(deckIndex(d)).masterGain > kAudibleGain || !hands.walkKeepsOut(*mix, deckIndex(d), kAudibleGain)) walkShut = false;
      }
      if (heardDecks(*mix) > 0) inheritedSilence = false;
      // The walk's move that shut every deck heard makes the silence after it the walk's, for as
      // long as those decks stay shut by its hand and no deck is heard (the other deck may be one
      // the blend still holds closed).
      std::vector<D> heardNow;
      for (const D d : {D::a, D::b})
        if (rig.deck(d).playing && mix->deck(deckIndex(d)).masterGain > kAudibleGain) heardNow.push_back(d);
      const auto shutByWalk = [&](D d) {
        return !(mix->deck(deckIndex(d)).masterGain > kAudibleGain) && hands.walkKeepsOut(*mix, deckIndex(d), kAudibleGain);
      };
      if (!heardNow.empty())
        walkSilenced.clear();
      else if (!heardBefore.empty() && std::all_of(heardBefore.begin(), heardBefore.end(), shutByWalk))
        walkSilenced = heardBefore;
      heardBefore = heardNow;
      const bool walkSilence =
          !walkSilenced.empty() && std::all_of(walkSilenced.begin(), walkSilenced.end(), shutByWalk);
      // AUTO just turned on takes a moment to start what it plays.
      const bool settling = autoOnAt && at - *autoOnAt < static_cast<std::size_t>(2 * kRate);
      const D onAir = c.state().onAirDeck;
      const D other = onAir == D::a ? D::b : D::a;
      const DeckTelemetry& air = rig.deck(onAir);
      const double bar = 4 * 60.0 / 124;
      const bool endLoop = air.playing && air.loop.hasValue() && air.loop.value().active &&
                           air.loop.value().endS > air.durationS - bar - 0.1;
      const EngineRoomMixDeck& in = mix->deck(deckIndex(other));
      const bool walkHolds =
          (c.state().aiActionLevel == KavrelAiActionLevel::off && !(in.faderGain > 0) &&
           hands.byWalk[static_cast<std::size_t>(WalkHands::fader0 + deckIndex(other))]) ||
          c.bindings().isDeckSwapPending(deckIndex(other));
      const std::vector<KavrelPlannedSlot> queue = c.plannedSetQueue();
      const bool songWaits = std::any_of(queue.begin(), queue.end(), [&](const KavrelPlannedSlot& slot) {
        return rig.isSong(slot.track.id) && !(c.deck(onAir).track && c.deck(onAir).track->id == slot.track.id);
      });
      const bool stuck = c.state().autoDjOn && endLoop && !rig.deck(other).playing && !walkHolds && songWaits;
      marks.push_back({at, c.state().autoDjOn, (anyPlays && walkShut) || walkSilence || settling || inheritedSilence, stuck});
      QString line = QStringLiteral("%1 AUTO %2 AI %3 air %4 mix %5").arg(at / kRate, 0, 'f', 2).arg(c.state().autoDjOn)
                         .arg(static_cast<int>(c.state().aiActionLevel)).arg(deckLetter(onAir))
                         .arg(c.state().autoMixInProgress ? c.state().mixProgress : -1.0, 0, 'f', 2);
      for (const D d : {D::a, D::b}) {
        const DeckTelemetry& t = rig.deck(d);
        const EngineRoomMixDeck& x = mix->deck(deckIndex(d));
        line += QStringLiteral(" | %1 %2 %3 %4/%5%6 f%7 g%8 a%9")
                    .arg(deckLetter(d), c.deck(d).track ? c.deck(d).track->id : QStringLiteral("-"),
                         t.playing ? QStringLiteral("P") : QStringLiteral("s"))
                    .arg(t.playheadS, 0, 'f', 1)
                    .arg(t.durationS, 0, 'f', 0)
                    .arg(t.loop.hasValue() && t.loop.value().active ? QStringLiteral(" loop") : QString())
                    .arg(x.channelFader, 0, 'f', 2)
                    .arg(x.masterGain, 0, 'f', 2)
                    .arg(static_cast<int>(x.assign));
      }
      // The walk's hand on the crossfader and on each side, and whether the window is excused.
      const auto hand = [&](int slot) { return hands.byWalk[static_cast<std::size_t>(slot)] ? QLatin1Char('w') : QLatin1Char('-'); };
      line += QStringLiteral(" | x %1 r%2 c%3 k%4 %5%6%7 %8 | %9").arg(mix->crossfader, 0, 'f', 2).arg(mix->reverse)
                  .arg(mix->contour, 0, 'f', 2).arg(mix->cutIn, 0, 'f', 2)
                  .arg(hand(WalkHands::crossfader)).arg(hand(WalkHands::assign0)).arg(hand(WalkHands::assign0 + 1))
                  .arg(marks.back().excused ? QStringLiteral("excused") : QStringLiteral("counts"))
                  .arg(c.statusNotice().value_or(QString()));
      trace.emplace_back(at, line);
    });

    QStringList moves;
    const std::size_t end = static_cast<std::size_t>(kRate * seconds);
    auto say = [&](const QString& what) {
      moves << QStringLiteral("%1 s: %2").arg(recorder.frames() / kRate, 0, 'f', 2).arg(what);
    };
    const auto autoOn = [&] {
      c.toggleAutoDj();
      autoOnAt = recorder.frames();
      if (const std::optional<EngineRoomMix> mix = c.bindings().pollRoomMix()) inheritedSilence = heardDecks(*mix) == 0;
      say(QStringLiteral("AUTO on"));
    };
    // A card to the front of the set (the DJ reorders it): it is the next to load.
    const auto toFront = [&](const KavrelTrack& t) {
      c.enqueueTrackToPlannedSet(t);
      const int last = static_cast<int>(c.plannedSetQueue().size()) - 1;
      const int front = c.plannedSetQueue().size() > 1 && c.deck(c.state().onAirDeck).track &&
                                c.plannedSetQueue().front().track.id == c.deck(c.state().onAirDeck).track->id
                            ? 1
                            : 0;
      if (last > front) c.moveSlot(last, front - last);
    };
    const double faderValues[] = {0.0, 0.35, 1.0, 1.0};
    bool stalled = false;

    // The moves, each with its weight in three states of the set: the deck on air playing before
    // its mix (0), with less than 12 s left and no mix under way, the mix kept from beginning (1),
    // and in a mix (2). Before the mix come the moves that keep it from beginning or take its card
    // away, and the seek that brings the end of the deck on air closer; near the end, the set is
    // mostly left to play out (or set free); in a mix, the moves that take the controls from the
    // AI, or the set is left to finish it.
    struct Move {
      std::array<int, 3> weight;
      std::function<void(D deck, D onAir, D next, std::size_t now)> run;
    };
    const std::vector<Move> menu{
        {{2, 1, 1}, [&](D deck, D, D, std::size_t now) {
           const double v = faderValues[rng.bounded(4)];
           hands.walkMoved(WalkHands::fader0 + deckIndex(deck), now);
           (void)c.mixer().setFader(deck, v);
           say(QStringLiteral("fader %1 to %2").arg(deckLetter(deck)).arg(v));
         }},
        {{2, 1, 1}, [&](D deck, D, D, std::size_t now) {
           const double v = faderValues[rng.bounded(4)];
           hands.walkMoved(WalkHands::fader0 + deckIndex(deck), now);
           hw.channelFader(deck, v);
           say(QStringLiteral("controller: fader %1 to %2").arg(deckLetter(deck)).arg(v));
         }},
        // The next deck's channel closed, on the screen or on a DJ controller.
        {{3, 1, 0}, [&](D, D, D next, std::size_t now) {
           hands.walkMoved(WalkHands::fader0 + deckIndex(next), now);
           if (rng.bounded(2)) {
             hw.channelFader(next, 0);
             say(QStringLiteral("controller: fader %1 closed").arg(deckLetter(next)));
           } else {
             (void)c.mixer().setFader(next, 0);
             say(QStringLiteral("fader %1 closed").arg(deckLetter(next)));
           }
         }},
        {{1, 2, 0}, [&](D, D, D next, std::size_t now) {
           hands.walkMoved(WalkHands::fader0 + deckIndex(next), now);
           if (rng.bounded(2)) {
             hw.channelFader(next, 1);
             say(QStringLiteral("controller: fader %1 open").arg(deckLetter(next)));
           } else {
             (void)c.mixer().setFader(next, 1);
             say(QStringLiteral("fader %1 open").arg(deckLetter(next)));
           }
         }},
        {{1, 1, 2}, [&](D, D, D, std::size_t now) {
           const double v = rng.bounded(5) / 4.0;
           hands.walkMoved(WalkHands::crossfader, now);
           if (rng.bounded(2))
             hw.crossfader(v);
           else
             (void)c.mixer().setCrossfader(v);
           say(QStringLiteral("crossfader to %1").arg(v));
         }},
        {{1, 1, 1}, [&](D, D, D, std::size_t now) {
           hands.walkMoved(WalkHands::crossfader, now);
           (void)c.mixer().setCrossfaderReverse(!c.mixer().requestedCrossfader().reverse);
           say(QStringLiteral("reverse %1").arg(c.mixer().requestedCrossfader().reverse));
         }},
        {{1, 1, 1}, [&](D, D, D, std::size_t now) {
           const auto curve = static_cast<KavrelCrossfaderCurve>(rng.bounded(3));
           hands.walkMoved(WalkHands::crossfader, now);
           (void)c.mixer().setCrossfaderContour(curve);
           say(QStringLiteral("curve %1").arg(static_cast<int>(curve)));
         }},
        {{1, 1, 1}, [&](D deck, D, D, std::size_t now) {
           const bool thru = c.mixer().requested(deck).assignment != CrossfaderAssign::thru;
           hands.walkMoved(WalkHands::assign0 + deckIndex(deck), now);
           (void)c.mixer().setCrossfaderAssign(deck, thru ? CrossfaderAssign::thru
                                                          : (deck == D::a ? CrossfaderAssign::a : CrossfaderAssign::b));
           say(QStringLiteral("deck %1 %2").arg(deckLetter(deck), thru ? QStringLiteral("THRU") : QStringLiteral("on its side")));
         }},
        {{2, 2, 1}, [&](D, D, D, std::size_t) {
           const KavrelAiActionLevel l = levels[rng.bounded(4)];
           c.setAiActionLevel(l);
           say(QStringLiteral("AI level %1").arg(static_cast<int>(l)));
         }},
        {{2, 1, 0}, [&](D, D, D, std::size_t) {
           c.setAiActionLevel(KavrelAiActionLevel::off);
           say(QStringLiteral("AI level None"));
         }},
        {{1, 1, 2}, [&](D, D, D, std::size_t) {
           const int layer = static_cast<int>(rng.bounded(5));
           c.toggleAiPerformerLayer(layer);
           say(QStringLiteral("layer %1 toggled").arg(layer));
         }},
        {{1, 1, 1}, [&](D, D, D, std::size_t) {
           const KavrelTrack* pick[] = {&rig.songs[rng.bounded(6)], &rig.deleted, &rig.undecodable, &rig.slow};
           const KavrelTrack& t = *pick[rng.bounded(4)];
           c.enqueueTrackToPlannedSet(t);
           say(QStringLiteral("card added: ") + t.id);
         }},
        // The two intros and a song next in the set.
        {{2, 1, 0}, [&](D, D, D, std::size_t) {
           const KavrelTrack& song = rig.songs[rng.bounded(6)];
           toFront(song);
           toFront(rig.intros[1]);
           toFront(rig.intros[0]);
           say(QStringLiteral("next: the two intros, then ") + song.id);
         }},
        {{1, 1, 0}, [&](D, D, D, std::size_t) {
           const KavrelTrack* pick[] = {&rig.deleted, &rig.undecodable, &rig.slow};
           const KavrelTrack& t = *pick[rng.bounded(3)];
           toFront(t);
           say(QStringLiteral("next: ") + t.id);
         }},
        {{1, 1, 0}, [&](D, D, D, std::size_t) {
           if (c.plannedSetQueue().empty()) return;
           const int i = static_cast<int>(rng.bounded(static_cast<quint32>(std::min<std::size_t>(2, c.plannedSetQueue().size()))));
           c.removeSlot(i);
           say(QStringLiteral("card %1 removed").arg(i));
         }},
        {{1, 1, 1}, [&](D, D, D, std::size_t) {
           c.triggerAutoMixNow();
           say(QStringLiteral("MIX NOW"));
         }},
        {{1, 1, 2}, [&](D, D, D, std::size_t) {
           if (c.state().autoDjOn) {
             c.toggleAutoDj();
             say(QStringLiteral("AUTO off"));
           } else {
             autoOn();
           }
         }},
        {{4, 0, 0}, [&](D, D onAir, D, std::size_t) {
           if (!c.deck(onAir).isLoaded || c.deck(onAir).durationS < 20) return;
           const double left = 3 + rng.bounded(10);
           c.seekDeck(onAir, c.deck(onAir).durationS - left);
           say(QStringLiteral("Deck %1 to %2 s before its end").arg(deckLetter(onAir)).arg(left));
         }},
        // A DJ controller's EQ and filter on the bridge, and the pro suite's crossfader shape. The
        // EQ boosts and the filter barely turns: the walk listens for the songs' tones, and a DJ's
        // cut or sweep that takes them below its threshold would read as a silence of the set's.
        {{1, 1, 1}, [&](D deck, D, D, std::size_t) {
           const double db = rng.bounded(2) ? 3.0 : 0.0;
           hw.eq(deck, db, db, 0);
           say(QStringLiteral("controller: deck %1 mid and high %2 dB").arg(deckLetter(deck)).arg(db));
         }},
        {{1, 1, 1}, [&](D deck, D, D, std::size_t) {
           const double v = (static_cast<int>(rng.bounded(3)) - 1) * 0.05;
           hw.filter(deck, v);
           say(QStringLiteral("controller: deck %1 filter %2").arg(deckLetter(deck)).arg(v));
         }},
        {{1, 1, 1}, [&](D, D, D, std::size_t now) {
           const double contour = rng.bounded(101) / 100.0;
           const double cutIn = rng.bounded(6) / 100.0;
           hands.walkMoved(WalkHands::crossfader, now);
           ProDjDeckFxService& fx = ProDjDeckFxService::of(c);
           if (rng.bounded(2)) fx.setCrossfaderCutIn(cutIn);
           fx.setCrossfaderContour(contour);
           say(QStringLiteral("contour %1, cut-in %2").arg(contour).arg(fx.crossfaderCutIn));
         }},
        // The audio server stalls for a second (a USB interface's hiccup): the engine starts again
        // and must leave the room as it was.
        {{1, 1, 1}, [&](D, D, D, std::size_t) {
           if (stalled) return;
           stalled = true;
           rig.server.signal(SIGSTOP);
           QTimer::singleShot(1000, &c, [&] {
             rig.server.signal(SIGCONT);
             stalled = false;
           });
           say(QStringLiteral("the server stalls for 1 s"));
         }},
        // Nothing: the set plays on as it stands.
        {{0, 4, 3}, [&](D, D, D, std::size_t) {}},
    };
    while (recorder.frames() < end && !recorder.full()) {
      QTest::qWait(static_cast<int>(700 + rng.bounded(2300)));
      const D deck = rng.bounded(2) ? D::b : D::a;
      const D onAir = c.state().onAirDeck;
      const D next = onAir == D::a ? D::b : D::a;
      const KavrelDeckState& air = c.deck(onAir);
      const int state = c.state().autoMixInProgress                                        ? 2
                        : air.isLoaded && air.durationS - air.positionS < 12 ? 1
                                                                                             : 0;
      int total = 0;
      for (const Move& m : menu) total += m.weight[static_cast<std::size_t>(state)];
      int pick = static_cast<int>(rng.bounded(static_cast<quint32>(total)));
      for (const Move& m : menu) {
        pick -= m.weight[static_cast<std::size_t>(state)];
        if (pick >= 0) continue;
        m.run(deck, onAir, next, recorder.frames());
        break;
      }
      // AUTO stays off no more than a few moves.
      if (!c.state().autoDjOn && rng.bounded(3) == 0) autoOn();
    }
    if (stalled) rig.server.signal(SIGCONT);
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
    QStringList failures;
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    std::size_t run = 0;
    for (std::size_t w = 0; w <= heard.size(); ++w) {
      const bool counts = w < heard.size() && !heard[w] && blamed(w * kWindow, (w + 1) * kWindow);
      if (counts) {
        ++run;
        continue;
      }
      if (run * kWindow > static_cast<std::size_t>(kRate)) {
        failures << QStringLiteral("no track heard from %1 s to %2 s").arg((w - run) * kWindow / kRate, 0, 'f', 2).arg(w * kWindow / kRate, 0, 'f', 2);
        spans.emplace_back((w - run) * kWindow, w * kWindow);
      }
      run = 0;
    }
    // The set stuck in the emergency loop for more than 8 s.
    std::optional<std::size_t> stuckFrom;
    for (std::size_t i = 0; i <= marks.size(); ++i) {
      if (i < marks.size() && marks[i].stuck) {
        if (!stuckFrom) stuckFrom = marks[i].frame;
        continue;
      }
      const std::size_t to = i < marks.size() ? marks[i].frame : n;
      if (stuckFrom && to - *stuckFrom > static_cast<std::size_t>(8 * kRate)) {
        failures << QStringLiteral("the set stuck in the emergency loop from %1 s to %2 s").arg(*stuckFrom / kRate, 0, 'f', 2).arg(to / kRate, 0, 'f', 2);
        spans.emplace_back(*stuckFrom, to);
      }
      stuckFrom.reset();
    }
    qInfo("seed %d: %zu moves over %.1f s; %s", seed, static_cast<std::size_t>(moves.size()), n / kRate,
          qPrintable(c.statusNotice().value_or(QString())));
    if (const QByteArray wav = qgetenv("KAVREL_WALK_WAV"); !wav.isEmpty()) {
      QFile f(QString::fromLocal8Bit(wav));
      if (f.open(QIODevice::WriteOnly)) f.write(reinterpret_cast<const char*>(recorder.take(JackRecorder::master)), static_cast<qint64>(n * sizeof(float)));
    }
    if (!failures.isEmpty()) {
      // The moves, and what the engine reported around each failure, four times a second.
      qInfo().noquote() << moves.join(QLatin1Char('\n'));
      for (const auto& [from, to] : spans) {
        std::size_t shown = 0;
        for (const auto& [at, line] : trace)
          if (at + static_cast<std::size_t>(4 * kRate) >= from && at <= to + static_cast<std::size_t>(kRate) &&
              (shown == 0 || at >= shown + static_cast<std::size_t>(kRate / 4))) {
            qInfo().noquote() << line;
            shown = at;
          }
      }
    }
    QVERIFY2(failures.isEmpty(), qPrintable(QStringLiteral("seed %1: ").arg(seed) + failures.join(QStringLiteral("; "))));
  }
};

KAVREL_TEST_SUITE(AutoDjJackWalkTest)

}  // namespace autodj_walk_jack_test

#include "autodj_walk_jack_test.moc"
