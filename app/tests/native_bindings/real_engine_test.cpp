// The bindings over the real engine library: frames from a running engine on a private JACK
// server (dummy driver), a load confirmed by the deck's telemetry with the held seek and play
// acting only afterwards, and the simulated back end, which never renders, giving the load up.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <chrono>
#include <thread>

#include "devices/jack_harness.h"
#include "ffi/engine_table.h"
#include "ffi/kavrel_bindings.h"
#include "support/run_process.h"
#include "test_registry.h"
#include "test_support.h"

using namespace kavrel::app;
using kavrel::app::test::realEngineLoader;

class RealEngineJackTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    wav_ = dir_.filePath(QStringLiteral("sine.wav"));
    const auto made = kavrel::test_support::run(
        {"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", wav_.toStdString(), "synth", "10", "sine", "440", "gain", "-6"});
    QVERIFY2(made.status == 0, made.output.c_str());
  }

  void heldSeekAndPlayActAfterTheEngineShowsTheTrack() {
    kavrel::test::JackServer server(6);
    QVERIFY2(server.start(), server.failure().c_str());
    KavrelBindings bindings({.nativeLoader = realEngineLoader()});
    // QVERIFY2 builds its message even when the check holds.
    const auto& loadFailure = bindings.engineLoadResult().failure;
    QVERIFY2(!loadFailure, qPrintable(loadFailure ? loadFailure->text() : QString()));
    QVERIFY2(bindings.initializeSession(), qPrintable(QString::number(bindings.startStatus().value_or(99))));

    bindings.loadTrack(0, QStringLiteral("sox-sine"), wav_, 120.0, 8, 1);
    QVERIFY(bindings.isDeckSwapPending(0));
    bindings.seek(0, 4.0);
    bindings.playPause(0, true);

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    std::shared_ptr<const TelemetryFrame> confirming;
    while (bindings.isDeckSwapPending(0) && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      const auto frame = bindings.pollFrame();
      if (frame) {
        QVERIFY(!frame->decks[0].playing);  // nothing held was sent before confirmation
        confirming = frame;
      }
    }
    QVERIFY2(!bindings.isDeckSwapPending(0), "the engine never showed the loaded track");
    QVERIFY(confirming);
    const DeckTelemetry& shown = confirming->decks[0];
    QCOMPARE(std::string(shown.trackId.view()), std::string("sox-sine"));
    QVERIFY(std::abs(shown.durationS - 10.0) < 0.05);
    QVERIFY2(shown.playheadS < 1.0, "the seek acted before the load was confirmed");
    QVERIFY(bindings.pendingLoad(0).settling);

    // From here the deck plays on from the held seek position.
    std::vector<double> playheads;
    std::uint64_t lastSequence = confirming->sequence;
    const auto until = Clock::now() + std::chrono::milliseconds(700);
    while (Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      const auto frame = bindings.pollFrame();
      if (!frame || frame->sequence == lastSequence) continue;
      QVERIFY(frame->sequence > lastSequence);
      lastSequence = frame->sequence;
      if (frame->decks[0].playing) playheads.push_back(frame->decks[0].playheadS);
    }
    QVERIFY2(playheads.size() >= 3, "too few playing frames");
    for (double p : playheads) QVERIFY2(p >= 3.99 && p < 5.5, qPrintable(QString::number(p)));
    QVERIFY(playheads.back() > playheads.front() + 0.1);
    QVERIFY(!bindings.pendingLoad(0).settling);
    QCOMPARE(bindings.engineWatchdogState(), std::optional<int>(1));
    bindings.dispose();
  }

  void simulatedEngineNeverConfirmsAndGivesUp() {
    std::int64_t now = 5000000;
    KavrelBindings bindings({.nativeLoader = realEngineLoader(), .simulatedEngine = true, .nowMs = [&now] { return now; }});
    QVERIFY(bindings.initializeSession());
    bindings.loadTrack(1, QStringLiteral("sox-sine"), wav_, 0, 0, 0);
    QVERIFY(bindings.isDeckSwapPending(1));
    bindings.playPause(1, true);
    bindings.seek(1, 2.0);
    // The engine's loader decodes the file and the poll commits it to the deck (which never
    // renders, so never shows it): from then on the engine no longer works on the load, and the
    // time-out runs.
    const NativeEngineTable& table = *bindings.engineTable();
    const auto inProgress = [&] {
      char* text = table.poll_telemetry_json(bindings.engineHandle());
      const QByteArray json(text);
      table.free_string(text);
      return QJsonDocument::fromJson(json).object().value(QStringLiteral("loadsInProgress")).toArray().at(1).toBool();
    };
    QTRY_VERIFY_WITH_TIMEOUT(!inProgress(), 10000);
    for (int i = 0; i < 5; ++i) {
      now += 2000;
      const auto frame = bindings.pollFrame();
      QVERIFY(frame);
      QVERIFY(!frame->decks[1].loaded);
      QCOMPARE(bindings.isDeckSwapPending(1), now - 5000000 <= 8000);
    }
    QVERIFY(!bindings.pendingLoad(1).holdsCommands());
    bindings.dispose();
  }

 private:
  QTemporaryDir dir_;
  QString wav_;
};

KAVREL_TEST_SUITE(RealEngineJackTest)
#include "real_engine_test.moc"
