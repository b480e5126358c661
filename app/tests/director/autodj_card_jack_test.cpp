// The auto-DJ over the real engine on a private JACK server (dummy driver), the master recorded.
// Six sox-made songs, each a tone of its own pulsing on the beat, so that the recording tells
// which track the room heard when.
//
// A card whose file cannot be loaded (deleted after the plan, or random bytes) is skipped: the
// status line names its file and why, the set goes on with the card after it, and the room never
// hears a track again that was played out. Turning the AI actions off in the middle of an
// automatic mix, by each of the three ways to do it, leaves the blend's crossfader to the mix: the
// engine's crossfader reading never goes back toward the outgoing side. AUTO at None holds the deck
// on air in its emergency loop until the DJ opens the incoming channel, on any road, which begins
// the mix; AUTO off leaves that loop to the DJ. A library of unreadable tracks turns AUTO off with
// the last failure named.
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>

#include "autodj/brain/pro_dj_brain.h"
#include "autodj/planned_set_port.h"
#include "controller/controller_catalog.h"
#include "controller/kavrel_controller.h"
#include "devices/jack_harness.h"
#include "director/ai_action_director.h"
#include "bridge_controller.h"
#include "hardware/hardware_controller.h"
#include "jack_recorder.h"
#include "real_engine_controller.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "test_registry.h"
#include "test_support.h"
#include "design/k_fader.h"
#include "widgets/mixer/mixer_view.h"

using namespace kavrel::app;
using kavrel::app::test::BridgeController;
using kavrel::app::test::JackRecorder;
using kavrel::app::test::ToneMeter;
using D = KavrelDeckId;

namespace autodj_card_jack_test {

constexpr double kRate = 48000;

// Six songs whose tones lie 70 Hz or more apart (no tone on another's second harmonic), in the
// library of the controller over the real engine, with the director and the planned set.
struct CardRig {
  kavrel::test::JackServer server{7};
  kavrel::test_support::TempDir dir{"kavrel-autodj-card"};
  // The library takes files under temporary, build and work folders for studio parts, not
  // songs: the tracks live in shared memory.
  QTemporaryDir shm{QStringLiteral("/dev/shm/kavrel-autodj-cards-XXXXXX")};
  std::vector<KavrelTrack> tracks;
  std::vector<double> tones;
  kavrel::app::test::RealEngineController engine;
  KavrelController* c = nullptr;

  // `sameFileNames`: every song is "01 Intro.wav" of an album folder of its own, as on a drive
  // of albums. `bpm`: every song at that tempo.
  void start(bool sameFileNames = false, std::optional<double> bpm = std::nullopt) {
    QVERIFY2(server.start(), server.failure().c_str());
    struct Made {
      double hz;
      double seconds;
      double bpm;
      const char* key;
    };
    Made made[] = {{220, 62, 126, "8A"}, {294, 64, 128, "9A"}, {370, 66, 124, "8B"},
                         {494, 68, 126, "8A"}, {622, 70, 127, "9A"}, {784, 66, 125, "8A"}};
    const std::filesystem::path songs = shm.path().toStdString();
    for (Made& m : made)
      if (bpm) m.bpm = *bpm;
    for (int i = 0; i < 6; ++i) {
      std::filesystem::path at = songs / ("song" + std::to_string(i) + ".wav");
      if (sameFileNames) {
        std::filesystem::create_directories(songs / ("album" + std::to_string(i)));
        at = songs / ("album" + std::to_string(i)) / "01 Intro.wav";
      }
      const std::string wav = at.string();
      const QString beatHz = QString::number(made[i].bpm / 60.0, 'f', 4);
      const auto run = kavrel::test_support::run({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", wav, "synth",
                                                  std::to_string(static_cast<int>(made[i].seconds)), "sine",
                                                  std::to_string(static_cast<int>(made[i].hz)), "tremolo",
                                                  beatHz.toStdString(), "60", "gain", "-12"});
      QVERIFY2(run.status == 0, run.output.c_str());
      KavrelTrack t;
      t.id = QStringLiteral("song%1").arg(i);
      t.title = QStringLiteral("Song %1").arg(i);
      t.artist = QStringLiteral("Artist %1").arg(i);
      t.genre = QStringLiteral("House");
      t.bpm = made[i].bpm;
      t.camelotKey = QString::fromLatin1(made[i].key);
      t.keyConfidence = 0.9;
      t.durationS = made[i].seconds;
      t.energy = 0.6 + 0.05 * i;
      t.isAnalyzed = true;
      t.assetPath = QString::fromStdString(wav);
      tracks.push_back(t);
      tones.push_back(made[i].hz);
    }
    engine.start(QString::fromStdString(dir.path.string()), std::make_shared<kavrel::app::test::NoWaveformBuilds>(),
                 [](KavrelControllerOptions& o) {
                   o.neighbours.makeDirector = AiActionDirector::factory();
                   o.neighbours.makePlannedSet = KavrelPlannedSetPort::factory();
                 });
    if (QTest::currentTestFailed()) return;
    c = engine.controller.get();
    c->catalog().replaceTracks(tracks);
  }

  const TelemetryFrame& frame() const { return *c->bindings().lastFrame(); }
  const DeckTelemetry& deck(D id) const { return frame().decks[static_cast<std::size_t>(deckIndex(id))]; }
  bool engineHolds(D id, const QString& trackId) const {
    return deck(id).loaded && deck(id).trackId == trackId.toStdString();
  }
  double toneOf(const QString& trackId) const {
    for (std::size_t i = 0; i < tracks.size(); ++i)
      if (tracks[i].id == trackId) return tones[i];
    return 0;
  }
  // The set's cold start: A plays the first card, B holds the next.
  void startSet() {
    c->setAiActionLevel(KavrelAiActionLevel::off);
    c->selectMixMove(KavrelMixMove::fade);
    c->selectExitFx(KavrelExitFx::none);
    c->setBlendLengthBars(4);
    c->playOrResumeSet();
    QVERIFY2(c->state().autoDjOn, qPrintable(c->statusNotice().value_or(QString())));
    QTRY_VERIFY_WITH_TIMEOUT(deck(D::a).loaded && deck(D::b).loaded && deck(D::a).playing, 10000);
  }
  // Takes the deck on air to three seconds before its mix point and waits for the mix to begin
  // and end.
  void mixOnce() {
    const D out = c->state().onAirDeck;
    const D in = out == D::a ? D::b : D::a;
    QTRY_VERIFY_WITH_TIMEOUT(c->cuePlans().planForDeck(deckIndex(in)).has_value(), 5000);
    c->seekDeck(out, std::max(c->cuePlans().planForDeck(deckIndex(in))->outgoingExitS - 3, 0.0));
    QTRY_VERIFY_WITH_TIMEOUT(c->state().autoMixInProgress, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!c->state().autoMixInProgress, 40000);
    QCOMPARE(c->state().onAirDeck, in);
  }
};

// How strongly `hz` shows in the master take over [from, to).
double toneIn(const JackRecorder& recorder, double hz, std::size_t from, std::size_t to) {
  to = std::min(to, recorder.frames());
  if (from >= to) return 0;
  return ToneMeter::read(recorder.take(JackRecorder::master) + from, recorder.breaks() + from, to - from, {hz}).source;
}

// Every telemetry frame's crossfader reading while an automatic mix runs.
struct CrossfaderTrace {
  explicit CrossfaderTrace(CardRig& rig) : rig(rig) {
    connection = QObject::connect(&rig.c->telemetryHub().sequence(), &ValueNotifierBase::changed, rig.c, [this] {
      if (!this->rig.c->state().autoMixInProgress || !this->rig.c->bindings().lastFrame()) return;
      const Reading<double>& x = this->rig.frame().master.crossfaderReading;
      if (x.hasValue()) readings.push_back(x.value());
    });
  }
  ~CrossfaderTrace() { QObject::disconnect(connection); }
  CardRig& rig;
  std::vector<double> readings;
  QMetaObject::Connection connection;
};

class AutoDjCardJackTest : public QObject {
  Q_OBJECT
 private slots:
  // The set plays A's first card and mixes into B's; the card after it, which the end of that mix
  // loads onto A, cannot be loaded. The auto-DJ names it and loads the next card onto A, and the
  // second mix brings that one in: the track A played first never comes back, nor does B's after
  // its mix, and the master holds no digital silence.
  void anUnloadableCardIsSkipped_data() {
    QTest::addColumn<bool>("deleted");
    QTest::newRow("file deleted after the plan") << true;
    QTest::newRow("file of random bytes") << false;
  }
  void anUnloadableCardIsSkipped() {
    QFETCH(bool, deleted);
    CardRig rig;
    if (!rig.shm.isValid()) QSKIP("no /dev/shm here");
    rig.start();
    if (QTest::currentTestFailed()) return;
    KavrelController& c = *rig.c;
    QStringList statuses;
    QObject::connect(&c, &KavrelController::changed, &c, [&] {
      const QString s = c.statusNotice().value_or(QString());
      if (statuses.isEmpty() || statuses.back() != s) statuses << s;
    });
    JackRecorder recorder(static_cast<std::size_t>(kRate * 70));
    QVERIFY(recorder.open(rig.server.name()));
    rig.startSet();
    if (QTest::currentTestFailed()) return;
    const KavrelTrack first = *c.deck(D::a).track;
    const KavrelTrack second = *c.deck(D::b).track;
    const std::vector<KavrelPlannedSlot> queue = c.plannedSetQueue();
    QVERIFY(queue.size() >= 3);
    QCOMPARE(queue[0].track.id, second.id);
    const KavrelTrack broken = queue[1].track;
    const KavrelTrack after = queue[2].track;
    const QString file = QFileInfo(broken.assetPath).fileName();
    if (deleted) {
      QVERIFY(QFile::remove(broken.assetPath));
    } else {
      QFile f(broken.assetPath);
      QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      QByteArray noise(256 * 1024, '\0');
      QRandomGenerator rng(165);
      for (char& b : noise) b = static_cast<char>(rng.bounded(256));
      QCOMPARE(f.write(noise), noise.size());
    }

    QVERIFY(QTest::qWaitFor([&] { return recorder.connected(); }, 10000));
    recorder.start();
    QTest::qWait(1500);
    const std::size_t alone = recorder.frames();
    rig.mixOnce();
    if (QTest::currentTestFailed()) return;
    const std::size_t firstDone = recorder.frames();
    // The card is named with its reason, and A gets the one after it.
    QTRY_VERIFY_WITH_TIMEOUT(rig.engineHolds(D::a, after.id), 10000);
    QVERIFY(c.deck(D::a).track && c.deck(D::a).track->id == after.id);
    const auto named = std::find_if(statuses.begin(), statuses.end(), [&](const QString& s) {
      return s.startsWith(QStringLiteral("Skipped “") + file + QStringLiteral("” (") + broken.title + QStringLiteral("): "));
    });
    QVERIFY2(named != statuses.end(), qPrintable(statuses.join(QLatin1Char('\n'))));
    qInfo().noquote() << *named;
    QVERIFY2(named->size() > file.size() + broken.title.size() + 16, qPrintable(*named));
    QVERIFY(named->endsWith(QStringLiteral(" · the set goes on with ") + after.title));
    for (const KavrelPlannedSlot& slot : c.plannedSetQueue()) QVERIFY(slot.track.id != broken.id);

    rig.mixOnce();
    if (QTest::currentTestFailed()) return;
    const std::size_t secondDone = recorder.frames();
    QTRY_VERIFY_WITH_TIMEOUT(rig.deck(D::a).playing && rig.engineHolds(D::a, after.id), 3000);
    QTest::qWait(2000);
    const std::size_t end = recorder.frames();
    recorder.stop();
    QCOMPARE(c.playedSetHistory().size(), std::size_t(2));
    for (const KavrelPlannedSlot& slot : c.plannedSetQueue()) QVERIFY(slot.track.id != broken.id);

    // What the room heard: each played track gone for good once its mix was over.
    const std::size_t margin = static_cast<std::size_t>(kRate * 0.3);
    const double firstAlone = toneIn(recorder, rig.toneOf(first.id), 0, alone);
    const double firstAgain = toneIn(recorder, rig.toneOf(first.id), firstDone + margin, end);
    const double secondAgain = toneIn(recorder, rig.toneOf(second.id), secondDone + margin, end);
    const double afterHeard = toneIn(recorder, rig.toneOf(after.id), secondDone + margin, end);
    qInfo().noquote() << QStringLiteral("%1 alone %2; after its mix %3; %4 after its mix %5; %6 on air %7")
                             .arg(first.title).arg(firstAlone, 0, 'f', 4).arg(firstAgain, 0, 'f', 4)
                             .arg(second.title).arg(secondAgain, 0, 'f', 4).arg(after.title).arg(afterHeard, 0, 'f', 4);
    QVERIFY(firstAlone > 0.02);
    QVERIFY2(firstAgain < firstAlone / 10, qPrintable(QStringLiteral("%1 came back").arg(first.title)));
    QVERIFY2(secondAgain < firstAlone / 10, qPrintable(QStringLiteral("%1 came back").arg(second.title)));
    QVERIFY2(afterHeard > firstAlone / 3, qPrintable(QStringLiteral("%1 is not heard").arg(after.title)));
    const double silentMs = longestDigitalSilenceMs(recorder, JackRecorder::master, 0, end);
    QVERIFY2(silentMs < 40, qPrintable(QStringLiteral("%1 ms of digital silence").arg(silentMs)));
  }

  // The two cards after the one the first mix brings in are "01 Intro.wav" of two albums on a
  // drive that is not plugged in: their loads fail with the same words. Each is skipped with a
  // notice of its own, A gets the third card, and the second mix brings it in: the room hears it.
  void twoCardsWhoseFailuresReadTheSameAreEachSkipped() {
    CardRig rig;
    if (!rig.shm.isValid()) QSKIP("no /dev/shm here");
    rig.start(true);
    if (QTest::currentTestFailed()) return;
    KavrelController& c = *rig.c;
    QStringList statuses, alerts;
    QObject::connect(&c, &KavrelController::changed, &c, [&] {
      const QString s = c.statusNotice().value_or(QString());
      if (statuses.isEmpty() || statuses.back() != s) statuses << s;
      for (const QString& a : c.libraryAlerts())
        if (a.startsWith(QStringLiteral("Could not load")) && (alerts.isEmpty() || alerts.back() != a)) alerts << a;
    });
    JackRecorder recorder(static_cast<std::size_t>(kRate * 70));
    QVERIFY(recorder.open(rig.server.name()));
    rig.startSet();
    if (QTest::currentTestFailed()) return;
    const std::vector<KavrelPlannedSlot> queue = c.plannedSetQueue();
    QVERIFY(queue.size() >= 4);
    const KavrelTrack gone[] = {queue[1].track, queue[2].track};
    const KavrelTrack third = queue[3].track;
    for (const KavrelTrack& t : gone) QVERIFY(QFile::remove(t.assetPath));
    QVERIFY(QTest::qWaitFor([&] { return recorder.connected(); }, 10000));
    rig.mixOnce();
    if (QTest::currentTestFailed()) return;
    QTRY_VERIFY_WITH_TIMEOUT(rig.engineHolds(D::a, third.id), 10000);
    // The two failures read the same.
    QVERIFY2(!alerts.isEmpty() && alerts.front().startsWith(QStringLiteral("Could not load “01 Intro.wav” on Deck A: ")),
             qPrintable(alerts.join(QLatin1Char('\n'))));
    QVERIFY2(alerts.size() == 1, qPrintable(alerts.join(QLatin1Char('\n'))));
    for (const KavrelTrack& t : gone) {
      const QString opening = QStringLiteral("Skipped “01 Intro.wav” (") + t.title + QStringLiteral("): ");
      const auto named = std::find_if(statuses.begin(), statuses.end(), [&](const QString& s) { return s.startsWith(opening); });
      QVERIFY2(named != statuses.end(), qPrintable(statuses.join(QLatin1Char('\n'))));
      qInfo().noquote() << *named;
    }
    for (const KavrelPlannedSlot& slot : c.plannedSetQueue())
      QVERIFY(slot.track.id != gone[0].id && slot.track.id != gone[1].id);

    recorder.start();
    rig.mixOnce();
    if (QTest::currentTestFailed()) return;
    const std::size_t mixed = recorder.frames();
    QTest::qWait(2000);
    const std::size_t end = recorder.frames();
    recorder.stop();
    QCOMPARE(c.state().onAirDeck, D::a);
    const double heard = toneIn(recorder, rig.toneOf(third.id), mixed + static_cast<std::size_t>(kRate * 0.3), end);
    qInfo("%s on air after the second mix: %.4f", qPrintable(third.title), heard);
    QVERIFY2(heard > 0.02, qPrintable(QStringLiteral("%1 is not heard").arg(third.title)));
    const double silentMs = longestDigitalSilenceMs(recorder, JackRecorder::master, 0, end);
    QVERIFY2(silentMs < 40, qPrintable(QStringLiteral("%1 ms of digital silence").arg(silentMs)));
  }

  // The DJ has closed the incoming deck's channel fader; AUTO is on with the AI actions at Club
  // or Subtle. The blend opens the channel itself, and its end leaves it open: the deck brought in
  // is heard after the mix, its fader reading open, both ways round.
  void theEndOfABlendLeavesTheChannelItOpenedOpen_data() {
    QTest::addColumn<int>("level");
    QTest::newRow("Club") << static_cast<int>(KavrelAiActionLevel::balanced);
    QTest::newRow("Subtle") << static_cast<int>(KavrelAiActionLevel::subtle);
  }
  void theEndOfABlendLeavesTheChannelItOpenedOpen() {
    QFETCH(int, level);
    CardRig rig;
    if (!rig.shm.isValid()) QSKIP("no /dev/shm here");
    rig.start();
    if (QTest::currentTestFailed()) return;
    KavrelController& c = *rig.c;
    JackRecorder recorder(static_cast<std::size_t>(kRate * 60));
    QVERIFY(recorder.open(rig.server.name()));
    rig.startSet();
    if (QTest::currentTestFailed()) return;
    c.setAiActionLevel(static_cast<KavrelAiActionLevel>(level));
    QVERIFY(QTest::qWaitFor([&] { return recorder.connected(); }, 10000));
    recorder.start();
    for (int round = 0; round < 2; ++round) {
      const D out = c.state().onAirDeck;
      const D in = out == D::a ? D::b : D::a;
      const QByteArray way = QStringLiteral("%1 → %2").arg(deckLetter(out), deckLetter(in)).toUtf8();
      QCOMPARE(c.mixer().setFader(in, 0.0), 0);
      // The DJ closed it a while ago: no control is still held by a human.
      c.aiActionDirector()->clearHumanOverrides();
      // The DJ's move handed the set to the DJ; AUTO goes on again.
      if (!c.state().autoDjOn) c.toggleAutoDj();
      QVERIFY2(c.state().autoDjOn, way.constData());
      rig.mixOnce();
      if (QTest::currentTestFailed()) return;
      QVERIFY2(c.deck(in).track, way.constData());
      const KavrelTrack onAir = *c.deck(in).track;
      QTest::qWait(400);
      const std::size_t from = recorder.frames();
      QTest::qWait(2500);
      const std::size_t to = recorder.frames();
      const Reading<double>& fader = rig.deck(in).faderGain;
      const double heard = toneIn(recorder, rig.toneOf(onAir.id), from, to);
      qInfo("%s %s: %s heard at %.4f after the mix, fader reading %.3f", QTest::currentDataTag(), way.constData(),
            qPrintable(onAir.title), heard, fader.hasValue() ? fader.value() : -1.0);
      QVERIFY2(fader.hasValue() && fader.value() > 0.5, way.constData());
      QVERIFY2(heard > 0.02, qPrintable(QStringLiteral("%1 is not heard after the mix %2").arg(onAir.title, way)));
    }
    recorder.stop();
  }

  // Every card left fails to load (their files gone, the card on B taken off it) at 124 BPM: the
  // deck on air gets its emergency loop on its last whole bar, engaged at least the loop's length
  // before the end of its track, and the room hears that deck for the 60 s after. The status line
  // says "engaged" only while the engine reports the deck looping.
  void everyCardFailingHoldsTheDeckOnAirInItsLoop() {
    CardRig rig;
    if (!rig.shm.isValid()) QSKIP("no /dev/shm here");
    rig.start(false, 124.0);
    if (QTest::currentTestFailed()) return;
    KavrelController& c = *rig.c;
    JackRecorder recorder(static_cast<std::size_t>(kRate * 66));
    QVERIFY(recorder.open(rig.server.name()));
    rig.startSet();
    if (QTest::currentTestFailed()) return;
    const KavrelTrack onAir = *c.deck(D::a).track;
    for (const KavrelTrack& t : rig.tracks)
      if (t.id != onAir.id) QVERIFY(QFile::remove(t.assetPath));
    c.ejectDeck(D::b);
    // While the deck on air plays: when its loop first shows, and every frame where the status
    // line says "engaged" without the loop.
    std::optional<double> engagedAt;
    std::optional<LoopState> loop;
    QStringList claims;
    const QMetaObject::Connection watch = QObject::connect(&c.telemetryHub().sequence(), &ValueNotifierBase::changed, &c, [&] {
      if (!c.bindings().lastFrame()) return;
      const DeckTelemetry& a = rig.deck(D::a);
      const bool looping = a.loop.hasValue() && a.loop.value().active;
      if (looping && !engagedAt) {
        engagedAt = a.playheadS;
        loop = a.loop.value();
      }
      const QString status = c.statusNotice().value_or(QString());
      if (status.contains(QStringLiteral(" engaged ")) && !(looping && a.playing))
        claims << QStringLiteral("%1 at %2 s").arg(status).arg(a.playheadS, 0, 'f', 2);
    });
    c.seekDeck(D::a, c.deck(D::a).durationS - 12);
    QVERIFY(QTest::qWaitFor([&] { return recorder.connected(); }, 10000));
    QTRY_VERIFY_WITH_TIMEOUT(engagedAt.has_value(), 20000);
    recorder.start();
    QTest::qWait(60000);
    recorder.stop();
    QObject::disconnect(watch);
    const double duration = rig.deck(D::a).durationS;
    qInfo("loop %.3f-%.3f s of %.3f s, taken at %.3f s; status: %s", loop->startS, loop->endS, duration, *engagedAt,
          qPrintable(c.statusNotice().value_or(QString())));
    QVERIFY(c.plannedSetQueue().empty());
    QVERIFY(c.state().autoDjOn);
    const double bar = 4 * 60.0 / 124;
    QVERIFY2(std::abs(loop->endS - loop->startS - bar) < 0.01 && loop->endS <= duration, "a bar inside the track");
    QVERIFY2(*engagedAt <= duration - bar, "engaged at least its own length before the end");
    QVERIFY2(claims.isEmpty(), qPrintable(claims.join(QLatin1Char('\n'))));
    QCOMPARE(c.statusNotice(), std::optional<QString>(QStringLiteral("Emergency 4-Beat Loop engaged on Deck A — preventing dead "
                                                                     "air: no card left in the set loads; add tracks to the set")));
    // The room hears the deck on air in every second of the minute.
    const double tone = rig.toneOf(onAir.id);
    const std::size_t n = recorder.frames();
    double weakest = 1;
    for (std::size_t at = 0; at + static_cast<std::size_t>(kRate) <= n; at += static_cast<std::size_t>(kRate))
      weakest = std::min(weakest, toneIn(recorder, tone, at, at + static_cast<std::size_t>(kRate)));
    qInfo("%s over %.1f s: weakest second %.4f", qPrintable(onAir.title), n / kRate, weakest);
    QVERIFY(n >= static_cast<std::size_t>(kRate * 59));
    QVERIFY2(weakest > 0.02, qPrintable(QString::number(weakest)));
    const double silentMs = longestDigitalSilenceMs(recorder, JackRecorder::master, 0, n);
    QVERIFY2(silentMs < 40, qPrintable(QStringLiteral("%1 ms of digital silence").arg(silentMs)));
  }

  // AUTO on at AI actions None, the DJ has closed the incoming deck's channel fader, and the deck
  // on air nears its end: the mix is refused and the deck on air is held in its emergency loop,
  // heard in every second; every notice names the deck that plays and the cause, and no fader is
  // moved for the DJ. Opening the incoming channel begins the mix (AUTO stays on), whatever the
  // road: a DJ controller on the bridge or a drag of the fader on the screen in the loop, the
  // fader's keys on the screen before it while "not heard" stands; the loop is let go when the mix
  // completes. AUTO off in the loop leaves the loop to the DJ: it plays on, heard, until the DJ
  // exits it.
  void autoAtNoneHoldsTheDeckOnAirUntilTheDjOpensTheIncomingChannel_data() {
    QTest::addColumn<int>("road");
    QTest::newRow("a DJ controller, in the loop") << 0;
    QTest::newRow("a drag on the screen, in the loop") << 1;
    QTest::newRow("the fader's keys, before the loop") << 2;
    QTest::newRow("AUTO off in the loop") << 3;
  }
  void autoAtNoneHoldsTheDeckOnAirUntilTheDjOpensTheIncomingChannel() {
    QFETCH(int, road);
    const bool beforeTheLoop = road == 2;
    CardRig rig;
    if (!rig.shm.isValid()) QSKIP("no /dev/shm here");
    rig.start();
    if (QTest::currentTestFailed()) return;
    KavrelController& c = *rig.c;
    JackRecorder recorder(static_cast<std::size_t>(kRate * 50));
    QVERIFY(recorder.open(rig.server.name()));
    rig.startSet();
    if (QTest::currentTestFailed()) return;
    kavrel::widgets::MixerView mixer(c);
    mixer.resize(1200, static_cast<int>(kavrel::widgets::MixerView::kDesignHeight));
    mixer.show();
    const D out = c.state().onAirDeck;
    const D in = out == D::a ? D::b : D::a;
    const QString outName = QStringLiteral("Deck ") + deckLetter(out);
    const QString inName = QStringLiteral("Deck ") + deckLetter(in);
    // The face builds itself again as it is laid out: its fader is found where it is used.
    const auto faderOnScreen = [&] {
      return mixer.findChild<kavrel::design::KFader*>(QStringLiteral("mixer.") + deckLetter(in) + QStringLiteral(".fader"));
    };
    QVERIFY(QTest::qWaitForWindowExposed(&mixer));
    QVERIFY(faderOnScreen());
    QVERIFY(c.deck(out).track && c.deck(in).track);
    const KavrelTrack onAir = *c.deck(out).track;
    const KavrelTrack card = *c.deck(in).track;
    QCOMPARE(c.mixer().setFader(in, 0.0), 0);
    c.aiActionDirector()->clearHumanOverrides();
    if (!c.state().autoDjOn) c.toggleAutoDj();
    QVERIFY(c.state().autoDjOn);
    QTRY_VERIFY_WITH_TIMEOUT(c.cuePlans().planForDeck(deckIndex(in)).has_value(), 5000);
    // The notices posted from the seek on (not the ones still up from before it).
    QStringList notices;
    const QStringList before = {c.statusNotice().value_or(QString()), c.leadNotice().value_or(QString())};
    const QMetaObject::Connection seen = QObject::connect(&c, &KavrelController::changed, &c, [&] {
      for (const std::optional<QString>& n : {c.statusNotice(), c.leadNotice()})
        if (n && !n->isEmpty() && !before.contains(*n) && !notices.contains(*n)) notices << *n;
    });
    const auto looping = [&] { return rig.deck(out).loop.hasValue() && rig.deck(out).loop.value().active; };
    QVERIFY(QTest::qWaitFor([&] { return recorder.connected(); }, 10000));
    recorder.start();
    const std::size_t second = static_cast<std::size_t>(kRate);
    const double tone = rig.toneOf(onAir.id);
    if (beforeTheLoop) {
      // Past the mix point with time left before the loop: the refusal stands.
      c.seekDeck(out, c.cuePlans().planForDeck(deckIndex(in))->outgoingExitS + 0.5);
      const QString notHeard = inName + QStringLiteral(" is not heard: ");
      QTRY_VERIFY_WITH_TIMEOUT(c.leadNotice().value_or(QString()).startsWith(notHeard), 5000);
      QVERIFY(!looping());
    } else {
      c.seekDeck(out, c.deck(out).durationS - 9);
      QTRY_VERIFY_WITH_TIMEOUT(looping(), 15000);
      QTest::qWait(4000);
    }
    const std::size_t held = recorder.frames();
    QObject::disconnect(seen);
    QVERIFY(!c.state().autoMixInProgress);
    QVERIFY(c.state().autoDjOn);
    QVERIFY(rig.deck(out).playing && rig.engineHolds(out, onAir.id));
    // Nothing was moved for the DJ: the incoming channel is as the DJ left it.
    QCOMPARE(c.mixer().requested(in).fader, 0.0);
    QCOMPARE(c.bindings().pollRoomMix()->deck(deckIndex(in)).channelFader, 0.0);
    if (!beforeTheLoop) {
      const QString engaged = QStringLiteral("Emergency 4-Beat Loop engaged on ") + outName +
                              QStringLiteral(" — preventing dead air: ") + inName +
                              QStringLiteral("'s channel fader is closed; open it to mix in ") + card.title;
      QVERIFY2(notices.contains(engaged), qPrintable(notices.join(QLatin1Char('\n'))));
    }
    for (const QString& n : notices) {
      qInfo().noquote() << n;
      QVERIFY2(n.contains(outName) && n.contains(QStringLiteral("channel fader is closed")), qPrintable(n));
    }
    // The room hears the deck on air in every second from the seek on.
    for (std::size_t at = 0; at + second <= held; at += second)
      QVERIFY2(toneIn(recorder, tone, at, at + second) > 0.01, qPrintable(QStringLiteral("not heard at %1 s").arg(at / kRate)));

    if (road == 3) {
      c.toggleAutoDj();
      QVERIFY(!c.state().autoDjOn);
      QTest::qWait(3000);
      QVERIFY2(looping() && rig.deck(out).playing, "the loop was let go");
      QVERIFY(ProDjBrain::sessionFor(c).emergencyLoop);
      QVERIFY2(c.statusNotice().value_or(QString()).contains(QStringLiteral("AUTO is off")),
               qPrintable(c.statusNotice().value_or(QString())));
      const std::size_t kept = recorder.frames();
      for (std::size_t at = held; at + second <= kept; at += second)
        QVERIFY2(toneIn(recorder, tone, at, at + second) > 0.01, qPrintable(QStringLiteral("not heard at %1 s").arg(at / kRate)));
      const double silentMs = longestDigitalSilenceMs(recorder, JackRecorder::master, 0, kept);
      QVERIFY2(silentMs < 40, qPrintable(QStringLiteral("%1 ms of digital silence").arg(silentMs)));
      // The DJ ends it.
      QVERIFY(c.toggleLoop(out, c.deck(out).loop.lengthBeats));
      QTRY_VERIFY_WITH_TIMEOUT(!looping(), 2000);
      QTRY_VERIFY_WITH_TIMEOUT(!ProDjBrain::sessionFor(c).emergencyLoop, 2000);
      recorder.stop();
      return;
    }
    switch (road) {
      case 0: {
        QVERIFY(kavrel::app::test::freeTheBridge(c));
        BridgeController hw(c.bindings().engineHandle());
        QVERIFY(hw.attached());
        hw.channelFader(in, 1.0);
        QTRY_VERIFY_WITH_TIMEOUT(c.state().autoMixInProgress, 3000);
        break;
      }
      case 1: {
        const QPointer<kavrel::design::KFader> fader = faderOnScreen();
        QVERIFY(fader);
        const QPoint from(fader->width() / 2, fader->height() - 4);
        QTest::mousePress(fader, Qt::LeftButton, {}, from);
        const int travel = fader->height();
        for (int dy = 10; dy <= travel && fader; dy += 10) {
          QTest::mouseMove(fader, from - QPoint(0, dy));
          QTest::qWait(20);
        }
        QVERIFY2(fader, "the fader was built again under the drag");
        QTest::mouseRelease(fader, Qt::LeftButton, {}, from - QPoint(0, travel));
        break;
      }
      default: {
        const QPointer<kavrel::design::KFader> fader = faderOnScreen();
        QVERIFY(fader);
        fader->setFocus();
        for (int i = 0; i < 8 && fader; ++i) {
          QTest::keyClick(fader, Qt::Key_PageUp);
          QTest::qWait(60);
        }
        QVERIFY2(fader, "the fader was built again under the keys");
        break;
      }
    }
    QTRY_VERIFY_WITH_TIMEOUT(c.state().autoMixInProgress, 3000);
    QVERIFY2(c.state().autoDjOn, qPrintable(c.statusNotice().value_or(QString())));
    QTRY_VERIFY_WITH_TIMEOUT(c.bindings().pollRoomMix()->deck(deckIndex(in)).channelFader > 0.5, 2000);
    // The mix begins from the loop: the deck on air is still held in it.
    if (!beforeTheLoop) QVERIFY(looping());
    QTRY_VERIFY_WITH_TIMEOUT(!c.state().autoMixInProgress, 40000);
    QVERIFY2(c.state().autoDjOn, qPrintable(c.statusNotice().value_or(QString())));
    QCOMPARE(c.state().onAirDeck, in);
    QVERIFY(!ProDjBrain::sessionFor(c).emergencyLoop);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.deck(out).playing, 3000);
    QTest::qWait(1500);
    const std::size_t end = recorder.frames();
    recorder.stop();
    const double heard = toneIn(recorder, rig.toneOf(card.id), end - second, end);
    QVERIFY2(heard > 0.02, qPrintable(QStringLiteral("%1 is not heard after the mix").arg(card.title)));
    const double silentMs = longestDigitalSilenceMs(recorder, JackRecorder::master, 0, end);
    QVERIFY2(silentMs < 40, qPrintable(QStringLiteral("%1 ms of digital silence").arg(silentMs)));
  }

  // Every track of the library is unreadable (random bytes) and both decks are empty: AUTO tries
  // the set's cards, each skipped with its reason, and goes off with the last failure named; the
  // second press says why it stays off. Neither deck ever plays.
  void aLibraryOfUnreadableTracksTurnsAutoOffWithItsReason() {
    CardRig rig;
    if (!rig.shm.isValid()) QSKIP("no /dev/shm here");
    rig.start();
    if (QTest::currentTestFailed()) return;
    KavrelController& c = *rig.c;
    c.setAiActionLevel(KavrelAiActionLevel::off);
    QRandomGenerator rng(183);
    for (const KavrelTrack& t : rig.tracks) {
      QFile f(t.assetPath);
      QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      QByteArray noise(64 * 1024, '\0');
      for (char& b : noise) b = static_cast<char>(rng.bounded(256));
      QCOMPARE(f.write(noise), noise.size());
    }
    bool played = false;
    const QMetaObject::Connection watch =
        QObject::connect(&c.telemetryHub().sequence(), &ValueNotifierBase::changed, &c, [&] {
          if (c.bindings().lastFrame()) played = played || rig.deck(D::a).playing || rig.deck(D::b).playing;
        });
    for (int press = 0; press < 2; ++press) {
      c.toggleAutoDj();
      QTRY_VERIFY_WITH_TIMEOUT(!c.state().autoDjOn, 20000);
      const QString notice = c.statusNotice().value_or(QString());
      qInfo().noquote() << "press" << press + 1 << ":" << notice;
      QVERIFY2(notice.startsWith(press == 0 ? QStringLiteral("AUTO off: no card of the set loads (the last, “song")
                                            : QStringLiteral("AUTO stays off: ")) ||
                   (press == 1 && notice.startsWith(QStringLiteral("AUTO off: no card of the set loads (the last, “song"))),
               qPrintable(notice));
      QTest::qWait(500);
      QVERIFY(!c.state().autoDjOn);
      QCOMPARE(c.statusNotice().value_or(QString()), notice);
    }
    QObject::disconnect(watch);
    QVERIFY(!played);
    QVERIFY(!c.deck(D::a).isLoaded && !c.deck(D::b).isLoaded);
  }

  // AUTO off, and the DJ lets A play its track out: the room goes quiet by the DJ's own hand.
  // MIX NOW then has nothing to blend from, and the mix ends in its first frame: B's card comes in
  // heard at the level A had (its channel up, on the crossfader's open side), whatever the move's
  // first step did to B's channel, which the engine may not have applied when the mix ended.
  void mixNowAfterTheDeckOnAirRanOutBringsTheCardInHeard_data() {
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("move");
    QTest::newRow("None, cut") << static_cast<int>(KavrelAiActionLevel::off) << static_cast<int>(KavrelMixMove::cut);
    QTest::newRow("Balanced, drop swap") << static_cast<int>(KavrelAiActionLevel::balanced)
                                         << static_cast<int>(KavrelMixMove::dropSwap);
    QTest::newRow("Wild, fade") << static_cast<int>(KavrelAiActionLevel::wild) << static_cast<int>(KavrelMixMove::fade);
  }
  void mixNowAfterTheDeckOnAirRanOutBringsTheCardInHeard() {
    QFETCH(int, level);
    QFETCH(int, move);
    CardRig rig;
    if (!rig.shm.isValid()) QSKIP("no /dev/shm here");
    rig.start();
    if (QTest::currentTestFailed()) return;
    KavrelController& c = *rig.c;
    JackRecorder recorder(static_cast<std::size_t>(kRate * 20));
    QVERIFY(recorder.open(rig.server.name()));
    rig.startSet();
    if (QTest::currentTestFailed()) return;
    const KavrelTrack onAir = *c.deck(D::a).track;
    const KavrelTrack card = c.plannedSetQueue().front().track;
    QTRY_VERIFY_WITH_TIMEOUT(rig.engineHolds(D::b, card.id) && !rig.deck(D::b).playing, 10000);
    c.toggleAutoDj();
    QVERIFY(!c.state().autoDjOn);
    QVERIFY(QTest::qWaitFor([&] { return recorder.connected(); }, 10000));
    recorder.start();
    c.seekDeck(D::a, c.deck(D::a).durationS - 2);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.deck(D::a).playing && !c.deck(D::a).isPlaying, 10000);
    const std::size_t ranOut = recorder.frames();
    c.setAiActionLevel(static_cast<KavrelAiActionLevel>(level));
    c.selectMixMove(static_cast<KavrelMixMove>(move));
    c.triggerAutoMixNow();
    QVERIFY(QTest::qWaitFor([&] { return !c.state().autoMixInProgress && rig.deck(D::b).playing; }, 10000));
    const std::size_t mixed = recorder.frames();
    QTest::qWait(1500);
    const std::size_t end = recorder.frames();
    recorder.stop();
    QCOMPARE(c.state().onAirDeck, D::b);
    QVERIFY(rig.engineHolds(D::b, card.id) && rig.deck(D::b).playing);
    const double before = toneIn(recorder, rig.toneOf(onAir.id), 0, std::min<std::size_t>(ranOut, kRate));
    const double after = toneIn(recorder, rig.toneOf(card.id), mixed + static_cast<std::size_t>(kRate / 2), end);
    QStringList band;
    for (const StandingNotice& n : c.standingNotices()) band << n.text;
    qInfo("A's tone before it ran out %.4f, B's after MIX NOW %.4f; B's channel %.2f; the band: %s", before, after,
          c.mixer().applied(D::b).fader, qPrintable(band.join(QStringLiteral(" | "))));
    // Every word true: nothing in the band says the room does not hear the deck it hears.
    for (const QString& text : band) QVERIFY2(!text.contains(QStringLiteral("does not hear")), qPrintable(text));
    QVERIFY2(before > 0.02, "A was heard before it ran out");
    QVERIFY2(after > before / 2, qPrintable(QStringLiteral("B's card at %1 of A's level").arg(after / before)));
  }

  // A on air, B stopped with a track of the DJ's own; MIX NOW into the set's next card, whose file
  // cannot be loaded. A deleted file is refused at once: no mix begins. Random bytes fail once
  // the engine reads them, while the mix runs: it is called off. Either way B never plays, A plays
  // on with the crossfader on its side, and the status line names the card and why.
  void mixNowIntoACardThatCannotLoad_data() {
    QTest::addColumn<bool>("deleted");
    QTest::newRow("file deleted after the plan") << true;
    QTest::newRow("file of random bytes") << false;
  }
  void mixNowIntoACardThatCannotLoad() {
    QFETCH(bool, deleted);
    CardRig rig;
    if (!rig.shm.isValid()) QSKIP("no /dev/shm here");
    rig.start();
    if (QTest::currentTestFailed()) return;
    KavrelController& c = *rig.c;
    rig.startSet();
    if (QTest::currentTestFailed()) return;
    const KavrelTrack onAir = *c.deck(D::a).track;
    const KavrelTrack card = c.plannedSetQueue().front().track;
    QTRY_VERIFY_WITH_TIMEOUT(rig.engineHolds(D::b, card.id), 10000);
    c.toggleAutoDj();
    const auto own = std::find_if(rig.tracks.begin(), rig.tracks.end(),
                                  [&](const KavrelTrack& t) { return t.id != card.id && t.id != onAir.id; });
    c.loadTrack(D::b, *own);
    QTRY_VERIFY_WITH_TIMEOUT(rig.engineHolds(D::b, own->id) && !rig.deck(D::b).playing, 10000);
    if (deleted) {
      QVERIFY(QFile::remove(card.assetPath));
    } else {
      QFile f(card.assetPath);
      QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      QByteArray noise(256 * 1024, '\0');
      QRandomGenerator rng(165);
      for (char& b : noise) b = static_cast<char>(rng.bounded(256));
      QCOMPARE(f.write(noise), noise.size());
    }

    bool bPlayed = false;
    const QMetaObject::Connection watch =
        QObject::connect(&c.telemetryHub().sequence(), &ValueNotifierBase::changed, &c, [&] {
          if (c.bindings().lastFrame()) bPlayed = bPlayed || rig.deck(D::b).playing;
        });
    c.triggerAutoMixNow();
    QVERIFY(QTest::qWaitFor([&] { return !c.state().autoMixInProgress && !c.bindings().isDeckSwapPending(1); }, 5000));
    QTest::qWait(1500);
    QObject::disconnect(watch);
    QVERIFY2(!bPlayed, "Deck B played");
    QVERIFY(!c.deck(D::b).isPlaying && !c.state().autoMixInProgress);
    QVERIFY(rig.deck(D::a).playing && rig.engineHolds(D::a, onAir.id));
    QCOMPARE(c.state().onAirDeck, D::a);
    QVERIFY(rig.frame().master.crossfaderReading.hasValue());
    QVERIFY(rig.frame().master.crossfaderReading.value() < 0.02);
    const QString status = c.statusNotice().value_or(QString());
    qInfo().noquote() << status;
    QVERIFY2(status.startsWith(QStringLiteral("Skipped “") + QFileInfo(card.assetPath).fileName() + QStringLiteral("” (") +
                               card.title + QStringLiteral("): ")),
             qPrintable(status));
    if (!deleted) QVERIFY2(status.endsWith(QStringLiteral(" · Deck A stays on air")), qPrintable(status));
    for (const KavrelPlannedSlot& slot : c.plannedSetQueue()) QVERIFY(slot.track.id != card.id);
  }

  // MIX NOW from A into B with the AI actions on at "subtle"; 15 % into the blend (before any
  // flip or scratch window of the move) the actions are turned off: by the level, by switching
  // off each performer layer that is on, or by disabling every action of the level. The mix keeps
  // its crossfader: the one the director asks of the mixer does not go back at the call, and the
  // engine's reading only ever moves toward B, all the way.
  void turningTheActionsOffMidBlendKeepsTheCrossfader_data() {
    QTest::addColumn<int>("way");
    QTest::newRow("setAiActionLevel") << 0;
    QTest::newRow("toggleAiPerformerLayer") << 1;
    QTest::newRow("setAllActionsForLevel") << 2;
  }
  void turningTheActionsOffMidBlendKeepsTheCrossfader() {
    QFETCH(int, way);
    CardRig rig;
    if (!rig.shm.isValid()) QSKIP("no /dev/shm here");
    rig.start();
    if (QTest::currentTestFailed()) return;
    KavrelController& c = *rig.c;
    rig.startSet();
    if (QTest::currentTestFailed()) return;
    c.setAiActionLevel(KavrelAiActionLevel::subtle);
    c.setBlendLengthBars(8);
    QTRY_VERIFY_WITH_TIMEOUT(rig.engineHolds(D::b, c.deck(D::b).track->id), 10000);
    QTest::qWait(500);

    CrossfaderTrace trace(rig);
    c.triggerAutoMixNow();
    QVERIFY(c.state().autoMixInProgress);
    QTRY_VERIFY_WITH_TIMEOUT(c.state().mixProgress >= 0.15, 10000);
    QVERIFY(c.state().autoMixInProgress);
    const double asked = c.mixer().requestedCrossfader().position;
    switch (way) {
      case 0: c.setAiActionLevel(KavrelAiActionLevel::off); break;
      case 1:
        for (int layer = 0; layer < 5; ++layer)
          if (c.state().aiPerformerLayers[static_cast<std::size_t>(layer)]) c.toggleAiPerformerLayer(layer);
        QCOMPARE(c.state().aiActionLevel, KavrelAiActionLevel::off);
        break;
      default:
        QVERIFY(c.aiActionDirector());
        c.aiActionDirector()->setAllActionsForLevel(KavrelAiActionLevel::subtle, false);
        QVERIFY(c.aiActionDirector()->enabledActionsForLevel(KavrelAiActionLevel::subtle).empty());
        break;
    }
    QVERIFY2(c.mixer().requestedCrossfader().position >= asked - 1e-9,
             qPrintable(QStringLiteral("the crossfader went from %1 to %2 at the call")
                            .arg(asked).arg(c.mixer().requestedCrossfader().position)));
    QTRY_VERIFY_WITH_TIMEOUT(!c.state().autoMixInProgress, 40000);
    QCOMPARE(c.state().onAirDeck, D::b);

    QVERIFY(trace.readings.size() > 30);
    double highest = trace.readings.front();
    for (std::size_t i = 1; i < trace.readings.size(); ++i) {
      QVERIFY2(trace.readings[i] >= highest - 0.01,
               qPrintable(QStringLiteral("frame %1: the engine's crossfader went back from %2 to %3")
                              .arg(i).arg(highest).arg(trace.readings[i])));
      highest = std::max(highest, trace.readings[i]);
    }
    QVERIFY2(highest > 0.9, qPrintable(QString::number(highest)));
  }
};

KAVREL_TEST_SUITE(AutoDjCardJackTest)

}  // namespace autodj_card_jack_test

#include "autodj_card_jack_test.moc"
