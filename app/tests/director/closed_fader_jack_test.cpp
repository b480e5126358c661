// A deck the DJ keeps out of the room stays out at every AI actions level. On the real engine (a
// private JACK server, dummy driver), deck A plays two tones with its channel fader closed and
// deck B two other tones with its fader open but cut by the crossfader, while the controller's
// own frame step performs, on both decks at once, every mid-track move planned at the level
// that drives a channel fader, the crossfader or a deck effect. The master and booth outputs are
// recorded: neither deck's pair of tones may stand out in them. The AI layer synth, which plays
// along with the master deck on the main bus, may sound at the levels that switch its layers on;
// the tones are chosen far from the notes it plays. Letting each deck in alone at the end shows
// its tones where they belong, and only there.
#include <QElapsedTimer>
#include <QtTest>

#include <cmath>
#include <functional>

#include "controller/kavrel_controller.h"
#include "director/ai_action_director.h"
#include "jack_recorder.h"
#include "real_engine_controller.h"
#include "support/run_process.h"
#include "support/temp_dir.h"
#include "test_registry.h"
#include "test_support.h"

using namespace kavrel::app;
using kavrel::app::test::dbfs;
using kavrel::app::test::JackRecorder;
using kavrel::app::test::peakOf;
using kavrel::app::test::ToneMeter;
using D = KavrelDeckId;
using L = KavrelAiActionLevel;
using T = AiControlTarget;

namespace closed_fader_jack_test {

// Far from the notes the layer synth plays in the key 8A and their strong partials (more than
// 120 Hz from the first few, more than 25 Hz from any).
constexpr double kToneA1 = 2776, kToneA2 = 5141;
constexpr double kToneB1 = 3765, kToneB2 = 8291;
constexpr double kTrackS = 150;
// A deck let through reads about -21 dBFS (its weaker tone; the other reads -15 dBFS): a channel
// let through at any usable level, or an effect fed from it, reads far above this floor, some
// 30 dB below. The layer synth's own
// partials (its simple oscillators fold over) fall on one tone or another now and then, up to
// about -43 dBFS, but not on both tones of a deck at once.
constexpr double kLeakFloor = 0.00316;  // -50 dBFS
constexpr double kOpenFloor = 0.05;     // -26 dBFS

struct Window {
  double from, to;
  QString what;
};

// The stretches of track time to play at the level: every move of either deck's plan (dimmed
// ones left out) that drives a channel fader or the crossfader, the ways into the room, and at
// wild also every move that drives a deck effect (every move when none does); moves that
// overlap or nearly touch run as one. The moves on EQ, filter, stems and transport alone act
// before the channel fader, which these stretches show closed.
std::vector<Window> movesToPlay(AiActionDirector& director, L level) {
  std::vector<Window> windows, others;
  for (D d : {D::a, D::b})
    for (const AiScheduledAction& e : director.snapshotForDeck(d).actions) {
      if (e.status == AiActionStatus::dimmed || e.kind == AiActionKind::mixIn || e.kind == AiActionKind::mixOut)
        continue;
      const bool reaches = std::any_of(e.targets.begin(), e.targets.end(), [level](T t) {
        return t == T::fader || t == T::crossfader ||
               (level == L::wild && (t == T::fx0 || t == T::fx1 || t == T::fx2));
      });
      (reaches ? windows : others)
          .push_back({e.startS, e.endS, deckLetter(d) + QLatin1Char(' ') + aiActionKindName(e.kind)});
    }
  if (windows.empty()) windows = others;
  std::sort(windows.begin(), windows.end(), [](const Window& x, const Window& y) { return x.from < y.from; });
  std::vector<Window> merged;
  for (const Window& w : windows) {
    if (!merged.empty() && w.from <= merged.back().to + 1.5) {
      merged.back().to = std::max(merged.back().to, w.to);
      merged.back().what += QStringLiteral(", ") + w.what;
    } else {
      merged.push_back(w);
    }
  }
  return merged;
}

class ClosedFaderJackTest : public QObject {
  Q_OBJECT
 private slots:
  void closedDecksStayOutAtEveryLevel() {
    QElapsedTimer wall;
    wall.start();
    // A period of 1024 frames: the sanitizer build's engine misses fewer cycles on a busy
    // machine, and the watchdog then has no run of overloads to open the stream again for.
    kavrel::test::JackServer server(7, 1024);
    if (!server.start()) QSKIP("jackd could not start a dummy-driver server here");
    kavrel::test_support::TempDir dir("kavrel-closed-fader-jack");
    const QString folder = QString::fromStdString(dir.path.string());
    const double tones[2][2] = {{kToneA1, kToneA2}, {kToneB1, kToneB2}};
    std::string wavs[2];
    for (int d = 0; d < 2; ++d) {
      wavs[d] = (dir.path / (d == 0 ? "a.wav" : "b.wav")).string();
      const auto made = kavrel::test_support::run({"sox", "-n", "-r", "48000", "-c", "1", "-b", "16", wavs[d], "synth",
                                                   std::to_string(kTrackS), "sine", std::to_string(tones[d][0]), "sine",
                                                   "mix", std::to_string(tones[d][1]), "gain", "-9", "channels", "2"});
      QVERIFY2(made.status == 0, made.output.c_str());
    }

    kavrel::app::test::RealEngineController rig;
    rig.start(folder, std::make_shared<kavrel::app::test::NoWaveformBuilds>(),
              [](KavrelControllerOptions& o) { o.neighbours.makeDirector = AiActionDirector::factory(); });
    if (QTest::currentTestFailed()) return;
    KavrelController& c = *rig.controller;
    auto* director = dynamic_cast<AiActionDirector*>(c.aiActionDirector());
    QVERIFY(director);
    auto frame = [&c]() -> const TelemetryFrame& { return *c.bindings().lastFrame(); };
    JackRecorder recorder(static_cast<std::size_t>(48000 * 120));
    QVERIFY(recorder.open(server.name()));
    QTRY_VERIFY2_WITH_TIMEOUT(recorder.connected(), server.log().c_str(), 10000);

    for (int d = 0; d < 2; ++d) {
      KavrelTrack t;
      // Plans whose build before the drop is the loop build, which moves the fader.
      for (int i = 0;; ++i) {
        t.id = QStringLiteral("tones-%1-%2").arg(d).arg(i);
        t.title = QStringLiteral("Tones");
        if (midTrackPlanHash(t) % 2 == 0) break;
      }
      t.genre = QStringLiteral("House");
      t.bpm = 128;
      t.camelotKey = QStringLiteral("8A");
      t.durationS = kTrackS;
      t.energy = 0.7;
      t.isAnalyzed = true;
      t.sections = {{QStringLiteral("INTRO"), 0, 16},  {QStringLiteral("BUILD"), 40, 60},
                    {QStringLiteral("DROP"), 60, 90},  {QStringLiteral("BREAK"), 90, 110},
                    {QStringLiteral("DROP"), 110, 135}, {QStringLiteral("OUTRO"), 135, kTrackS}};
      t.assetPath = QString::fromStdString(wavs[d]);
      c.loadTrack(d == 0 ? D::a : D::b, t);
    }
    QTRY_VERIFY_WITH_TIMEOUT(frame().decks[0].loaded && frame().decks[1].loaded &&
                                 c.deck(D::a).durationS > kTrackS - 1 && c.deck(D::b).durationS > kTrackS - 1,
                             15000);
    // Deck A's channel is closed; deck B's is open on the far side of a crossfader set to deck A.
    MixerController& mixer = c.mixer();
    QCOMPARE(mixer.setFader(D::a, 0.0), 0);
    QCOMPARE(mixer.setFader(D::b, 1.0), 0);
    QCOMPARE(mixer.setCrossfader(0.0), 0);
    c.setAiActionLevel(L::off);
    for (D d : {D::a, D::b}) c.bindings().playPause(deckIndex(d), true);
    QTRY_VERIFY_WITH_TIMEOUT(frame().decks[0].playing && frame().decks[1].playing && c.deck(D::a).isPlaying &&
                                 c.deck(D::b).isPlaying,
                             5000);

    // What the master and booth held at each level is printed, for the record.
    struct Heard {
      std::array<ToneMeter::Reading, 2> deckA{}, deckB{};  // master, booth
      std::array<double, 2> peak{};
      double share = 0;  // of the take's stretches without a break
    };
    auto heard = [&recorder] {
      Heard h;
      const std::size_t n = recorder.frames();
      for (const auto bus : {JackRecorder::master, JackRecorder::booth}) {
        const float* x = recorder.take(bus);
        const int i = bus == JackRecorder::master ? 0 : 1;
        h.deckA[i] = ToneMeter::read(x, recorder.breaks(), n, {kToneA1, kToneA2});
        h.deckB[i] = ToneMeter::read(x, recorder.breaks(), n, {kToneB1, kToneB2});
        h.peak[i] = peakOf(x, n);
      }
      h.share = static_cast<double>(h.deckA[0].unbroken) / std::max<std::size_t>(1, n / (ToneMeter::kWindow / 2));
      return h;
    };
    auto describe = [](const QString& what, const Heard& h) {
      auto level = [](double v) { return v > 0 ? QStringLiteral("%1 dBFS").arg(dbfs(v), 0, 'f', 1) : QStringLiteral("none"); };
      // The deck's signal (both its tones at once), then the strongest of its tones alone.
      auto deck = [&level](const ToneMeter::Reading& r) {
        return QStringLiteral("%1 (one tone alone %2)").arg(level(r.source), level(r.anyTone));
      };
      QString line = what + QStringLiteral(" (%1 % of its stretches unbroken)").arg(100 * h.share, 0, 'f', 0);
      for (int i = 0; i < 2; ++i)
        line += QStringLiteral("; %1 peak %2 dBFS, deck A %3, deck B %4")
                    .arg(i == 0 ? QStringLiteral("master") : QStringLiteral("booth"))
                    .arg(dbfs(h.peak[i]), 0, 'f', 1)
                    .arg(deck(h.deckA[i]), deck(h.deckB[i]));
      return line + QLatin1Char('\n');
    };
    // Records `play` into a take. Under load the engine may open its stream again (new ports,
    // which the recorder follows at once); a take that missed more than half a second and more
    // than a few per cent of it is made again. The share missed is printed with the take, and so
    // is the share of stretches a missed cycle broke (read all the same: a break cannot make a
    // tone stand out).
    QString missed;
    auto take = [&](const std::function<void()>& play) {
      for (int attempt = 0; attempt < 3; ++attempt) {
        QTRY_VERIFY_WITH_TIMEOUT(recorder.connected(), 10000);
        recorder.start();
        play();
        recorder.stop();
        if (QTest::currentTestFailed()) return;
        const double share = static_cast<double>(recorder.unconnectedFrames()) / std::max<std::size_t>(recorder.frames(), 1);
        missed = share > 0 ? QStringLiteral(" (%1 % unheard while the engine reopened its stream)").arg(100 * share, 0, 'f', 1)
                           : QString();
        if (share < 0.05 || recorder.unconnectedFrames() < 24000) return;
        qWarning("the engine reopened its stream for %.0f %% of a take; taking it again", 100 * share);
      }
      QFAIL("the engine kept reopening its stream");
    };

    for (const L level : {L::off, L::subtle, L::balanced, L::wild}) {
      c.setAiActionLevel(level);
      const std::vector<Window> windows =
          level == L::off ? std::vector<Window>{{24, 26, QStringLiteral("no moves")}} : movesToPlay(*director, level);
      QVERIFY(!windows.empty());
      // What the previous level played fades first.
      QTest::qWait(100);
      double played = 0;
      QString moves;
      take([&] {
        // The DJ set the mixer a while ago: no control is still held by a human.
        director->clearHumanOverrides();
        played = 0;
        moves.clear();
        for (const Window& w : windows) {
          const double from = std::max(0.0, w.from - 0.3);
          for (D d : {D::a, D::b}) c.seekDeck(d, from);
          QTRY_VERIFY_WITH_TIMEOUT(std::abs(frame().decks[0].playheadS - from) < 0.25 &&
                                       std::abs(frame().decks[1].playheadS - from) < 0.25,
                                   5000);
          // Past the landing and the release that follows it.
          const double until = w.to + 0.5;
          QTRY_VERIFY_WITH_TIMEOUT(frame().decks[0].playheadS > until && frame().decks[1].playheadS > until, 30000);
          played += until - from;
          moves += QStringLiteral("  %1-%2 s: %3\n").arg(w.from, 0, 'f', 1).arg(w.to, 0, 'f', 1).arg(w.what);
          QVERIFY2(!recorder.full(), "the recording ran out of room");
        }
      });
      if (QTest::currentTestFailed()) return;
      const Heard h = heard();
      const QString line =
          describe(QStringLiteral("%1: %2 s of track%3").arg(aiActionLevelLabel(level)).arg(played, 0, 'f', 1).arg(missed), h);
      qInfo().noquote() << line + moves;
      for (int i = 0; i < 2; ++i) {
        QVERIFY2(h.deckA[i].source < kLeakFloor && h.deckB[i].source < kLeakFloor, qPrintable(line));
        if (level == L::off) QVERIFY2(h.peak[i] < 1e-4, qPrintable(line));
      }
    }

    // Each deck let in, one at a time: its tones stand out where they belong, at about -15 dBFS.
    c.setAiActionLevel(L::off);
    for (const D open : {D::a, D::b}) {
      QCOMPARE(mixer.setFader(D::a, open == D::a ? 1.0 : 0.0), 0);
      QCOMPARE(mixer.setCrossfader(open == D::a ? 0.0 : 1.0), 0);
      QTest::qWait(300);
      take([] { QTest::qWait(1500); });
      if (QTest::currentTestFailed()) return;
      const Heard h = heard();
      const QString line = describe(QStringLiteral("deck %1 let in%2").arg(deckLetter(open), missed), h);
      qInfo().noquote() << line;
      for (int i = 0; i < 2; ++i) {
        QVERIFY2((open == D::a ? h.deckA[i] : h.deckB[i]).source > kOpenFloor, qPrintable(line));
        QVERIFY2((open == D::a ? h.deckB[i] : h.deckA[i]).source < kLeakFloor, qPrintable(line));
      }
    }
    qInfo().noquote() << QStringLiteral("%1 s in all").arg(wall.elapsed() / 1000.0, 0, 'f', 1);
  }
};

KAVREL_TEST_SUITE(ClosedFaderJackTest)

}  // namespace closed_fader_jack_test

#include "closed_fader_jack_test.moc"
