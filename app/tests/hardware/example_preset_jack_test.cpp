// The example controller preset the build ships drives the running app: the central controller
// on the libraries as the build lays them out (bin/lib, with the presets the app reads first in
// share/kavreldj/presets/controllers), the real engine on a private JACK server, and a virtual
// controller whose port name the preset matches. Each message goes once: its note plays deck A
// (its tone is heard on the master), its control change moves the crossfader (deck A's tone
// leaves the master at deck B's end and comes back at its own), and its LEDs get the attach
// state and then the play state, each exactly once.
#include <QDir>
#include <QProcess>
#include <QtTest>

#include <filesystem>

#include "../../../hardware/tests/transport/midi_peer.h"
#include "../director/jack_recorder.h"
#include "../native_bindings/test_registry.h"
#include "controller/kavrel_controller.h"
#include "devices/jack_harness.h"
#include "hardware/native_hardware_port.h"
#include "support/temp_dir.h"

using namespace kavrel::app;
using kavrel::app::test::dbfs;
using kavrel::app::test::JackRecorder;
using kavrel::app::test::ToneMeter;

namespace example_preset_jack_test {

const QString kKey = QStringLiteral("midi:KavrelExample:Example MIDI Controller 1");
constexpr double kTone = 440;

class NoWaveforms final : public WaveformBuildPort {
 public:
  void build(const QString&, WaveformBuildCallback) override {}
  void dispose() override {}
};

struct MidiJackEnv {
  MidiJackEnv() { qputenv("KAVREL_TEST_MIDI_JACK", "1"); }
  ~MidiJackEnv() { qunsetenv("KAVREL_TEST_MIDI_JACK"); }
};

std::optional<HardwareDevice> listed(HardwareController& hw) {
  for (const HardwareDevice& d : hw.devices())
    if (d.id == kKey) return d;
  return std::nullopt;
}

class ExamplePresetJackTest : public QObject {
  Q_OBJECT
 private slots:
  void theShippedPresetPlaysDeckAMovesTheCrossfaderAndLightsItsLed() {
    const QString executable = QStringLiteral(KAVREL_BIN_DIR "/KavrelDJ");
    const QString shipped = QStringLiteral(KAVREL_BIN_DIR "/../share/kavreldj/presets/controllers");
    QVERIFY2(QFileInfo::exists(shipped + QStringLiteral("/example-midi-controller.toml")), qPrintable(shipped));
    QCOMPARE(resolveControllerPresetsDir(QStringLiteral(KAVREL_BIN_DIR)), std::optional(QDir::cleanPath(shipped)));

    MidiJackEnv midiOverJack;
    // Outputs for the master, cue and booth pairs, which the recorder follows.
    kavrel::test::JackServer server(7, 256, kavrel::test::JackPacing::Synchronous);
    if (!server.start()) QSKIP("jackd could not start a dummy-driver server here");
    kavrel::test::MidiPeer peer(KAVREL_HARDWARE_TEST_DIR "/transport/midi_peer.py");
    QVERIFY2(peer.start("UNIX_JACK", "KavrelExample", "both", "Example MIDI Controller 1"),
             "the python-rtmidi controller did not start");
    kavrel::test_support::TempDir dir("kavrel-example-preset");
    const QString wav = QString::fromStdString((dir.path / "tone.wav").string());
    QProcess sox;
    sox.start(QStringLiteral("sox"), {"-n", "-r", "48000", "-c", "2", "-b", "16", wav, "synth", "20", "sine", "440"});
    QVERIFY(sox.waitForFinished(30000) && sox.exitCode() == 0);

    KavrelControllerOptions options;
    options.bindings.nativeLoader = NativeLoader(QStringLiteral("linux"), executable);
    options.autoStartTicker = false;
    options.dataFolder = QString::fromStdString((dir.path / "data").string());
    options.waveformWorker = std::make_shared<NoWaveforms>();
    KavrelController controller(std::move(options));
    QVERIFY2(controller.engineSession().isRunning(), qPrintable(controller.engineSession().status().technicalLine()));
    std::unique_ptr<TelemetryPump> pump = controller.telemetryHub().createPump();
    FrameTicker ticker(pump.get());
    ticker.start();
    HardwareController& hw = controller.hardware();
    QTRY_VERIFY_WITH_TIMEOUT(std::holds_alternative<HardwareRunning>(hw.status()), 15000);
    JackRecorder recorder(48000 * 4);
    QVERIFY(recorder.open(server.name()));
    QTRY_VERIFY2_WITH_TIMEOUT(recorder.connected(), server.log().c_str(), 10000);
    // How strongly deck A's tone shows on the master over the next second.
    auto toneOnMaster = [&recorder] {
      recorder.start();
      QTest::qWait(1000);
      recorder.stop();
      return ToneMeter::read(recorder.take(JackRecorder::master), recorder.breaks(), recorder.frames(), {kTone}).source;
    };

    // Matched by its port name, opened on both sides, without being accepted first.
    QTRY_VERIFY_WITH_TIMEOUT(listed(hw) && listed(hw)->input.state == HardwareInputState::open &&
                                 listed(hw)->output.state == HardwareOutputState::open,
                             10000);
    QCOMPARE(listed(hw)->presetId, std::optional<QString>(QStringLiteral("example-midi-controller")));
    // The attach lights the LEDs as the decks stand: both play buttons dark, each once.
    QStringList attach;
    for (int i = 0; i < 2; ++i) attach << QString::fromStdString(peer.ask("recv"));
    attach.sort();
    QCOMPARE(attach, (QStringList{QStringLiteral("90 0b 00"), QStringLiteral("90 0c 00")}));
    QCOMPARE(QString::fromStdString(peer.ask("recv 0.5")), QStringLiteral("none"));

    KavrelTrack track;
    track.id = QStringLiteral("tone");
    track.assetPath = wav;
    track.title = QStringLiteral("Tone");
    track.bpm = 120;
    track.durationS = 20;
    controller.loadTrack(KavrelDeckId::a, track);
    QTRY_VERIFY_WITH_TIMEOUT(!controller.bindings().isDeckSwapPending(0) && controller.bindings().lastFrame()->decks[0].loaded,
                             8000);
    QVERIFY(!controller.deck(KavrelDeckId::a).isPlaying);
    const double before = toneOnMaster();
    QVERIFY2(before < 0.001, qPrintable(QString::number(dbfs(before))));

    // Note 11 plays deck A, through the session and the engine's bridge; its LED follows, once.
    QCOMPARE(QString::fromStdString(peer.ask("send 90 0b 7f")), QStringLiteral("sent"));
    QTRY_VERIFY_WITH_TIMEOUT(controller.bindings().lastFrame()->decks[0].playing && controller.deck(KavrelDeckId::a).isPlaying,
                             5000);
    QCOMPARE(QString::fromStdString(peer.ask("recv")), QStringLiteral("90 0b 7f"));
    QCOMPARE(QString::fromStdString(peer.ask("recv 0.5")), QStringLiteral("none"));
    const double playing = toneOnMaster();
    QVERIFY2(playing > 0.05, qPrintable(QString::number(dbfs(playing))));

    // Control change 8 is the crossfader: all the way to deck B's side, then back to deck A's.
    for (const auto& [message, position] : {std::pair{"b0 08 7f", 1.0}, std::pair{"b0 08 00", 0.0}}) {
      QCOMPARE(QString::fromStdString(peer.ask(std::string("send ") + message)), QStringLiteral("sent"));
      QTRY_VERIFY2_WITH_TIMEOUT(std::abs(controller.bindings().lastFrame()->master.crossfader - position) < 0.01,
                                qPrintable(QString::number(controller.bindings().lastFrame()->master.crossfader)), 5000);
      // The crossfader's glide is short; what follows it is steady.
      QTest::qWait(200);
      const double heard = toneOnMaster();
      qInfo("deck A's tone on the master: %.1f dBFS stopped, %.1f dBFS playing, %.1f dBFS with the crossfader at %.0f",
            dbfs(before), dbfs(playing), dbfs(heard), position);
      if (position > 0.5)
        QVERIFY2(heard < 0.001, qPrintable(QString::number(dbfs(heard))));
      else
        QVERIFY2(heard > 0.05, qPrintable(QString::number(dbfs(heard))));
    }

    ticker.stop();
    controller.dispose();
  }
};

KAVREL_TEST_SUITE(ExamplePresetJackTest)

}  // namespace example_preset_jack_test

#include "example_preset_jack_test.moc"
