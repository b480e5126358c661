// The whole hardware side over the real libraries: the central controller with the real engine
// on a private JACK server (dummy driver) and the real hardware library, driven by a virtual
// controller that python-rtmidi (through mido) makes on the same server. The controller is
// listed, its note plays deck A through the engine's bridge, the play LED's bytes reach it, and
// closing it removes it.
#include <QDir>
#include <QProcess>
#include <QtTest>

#include <filesystem>
#include <fstream>

#include "../../../hardware/tests/transport/midi_peer.h"
#include "../native_bindings/test_registry.h"
#include "controller/kavrel_controller.h"
#include "devices/jack_harness.h"
#include "fake_hardware_port.h"
#include "state/accepted_devices_store.h"
#include "support/temp_dir.h"

using namespace kavrel::app;

namespace real_library_test {

const QString kKey = QStringLiteral("midi:KavrelHwA:DDJ-TEST MIDI 1");

class NoWaveforms final : public WaveformBuildPort {
 public:
  void build(const QString&, WaveformBuildCallback) override {}
  void dispose() override {}
};

// Restores the working directory (the presets folder is found below it).
struct CurrentDirGuard {
  QString saved = QDir::currentPath();
  ~CurrentDirGuard() { QDir::setCurrent(saved); }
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

class HardwareRealLibraryTest : public QObject {
  Q_OBJECT
 private slots:
  void controllerPlaysDeckAAndSeesItsLed() {
    kavrel::test::JackServer server(2);
    if (!server.start()) QSKIP("jackd could not start a dummy-driver server here");
    MidiJackEnv midiOverJack;
    kavrel::test::MidiPeer peer(KAVREL_HARDWARE_TEST_DIR "/transport/midi_peer.py");
    QVERIFY2(peer.start("UNIX_JACK", "KavrelHwA"), "the python-rtmidi controller did not start");

    // The executable's folder: both libraries in lib/, the presets below the working directory,
    // the accepted controller in the data folder.
    kavrel::test_support::TempDir dir("kavrel-hw-real");
    namespace fs = std::filesystem;
    fs::create_directories(dir.path / "lib");
    fs::create_directories(dir.path / "presets/controllers");
    fs::create_symlink(KAVREL_BIN_DIR "/lib/libkavrel_engine.so", dir.path / "lib/libkavrel_engine.so");
    fs::create_symlink(KAVREL_BIN_DIR "/lib/libkavrel_hardware.so", dir.path / "lib/libkavrel_hardware.so");
    std::ofstream(dir.path / "presets/controllers/ddj.toml")
        << kavrel::app::test::demoPresetToml("ddj-test", "usb_midi", "DDJ-TEST MIDI 1");
    const QString data = QString::fromStdString((dir.path / "data").string());
    QDir().mkpath(data);
    AcceptedDevicesStore(data).save({AcceptedDevice{kKey, QStringLiteral("ddj-test"), UtcMicros{}}});
    const QString wav = QString::fromStdString((dir.path / "tone.wav").string());
    QProcess sox;
    sox.start(QStringLiteral("sox"), {"-n", "-r", "48000", "-c", "2", "-b", "16", wav, "synth", "20", "sine", "440"});
    QVERIFY(sox.waitForFinished(30000) && sox.exitCode() == 0);
    CurrentDirGuard cwd;
    QDir::setCurrent(QString::fromStdString(dir.path.string()));

    KavrelControllerOptions options;
    options.bindings.nativeLoader =
        NativeLoader(QStringLiteral("linux"), QString::fromStdString((dir.path / "KavrelDJ").string()));
    options.autoStartTicker = false;
    options.dataFolder = data;
    options.waveformWorker = std::make_shared<NoWaveforms>();
    KavrelController controller(std::move(options));
    QVERIFY2(controller.engineSession().isRunning(), qPrintable(controller.engineSession().status().technicalLine()));
    auto pump = controller.telemetryHub().createPump();
    FrameTicker ticker(pump.get());
    ticker.start();
    HardwareController& hw = controller.hardware();
    QTRY_VERIFY_WITH_TIMEOUT(!std::holds_alternative<HardwareStarting>(hw.status()), 15000);
    QVERIFY2(std::holds_alternative<HardwareRunning>(hw.status()),
             std::holds_alternative<HardwareUnavailable>(hw.status())
                 ? qPrintable(std::get<HardwareUnavailable>(hw.status()).reason.text())
                 : "not running");

    // Listed with both sides open and its accepted preset.
    QTRY_VERIFY_WITH_TIMEOUT(listed(hw) && listed(hw)->input.state == HardwareInputState::open &&
                                 listed(hw)->output.state == HardwareOutputState::open,
                             10000);
    QCOMPARE(listed(hw)->presetId, std::optional<QString>(QStringLiteral("ddj-test")));

    KavrelTrack track;
    track.id = QStringLiteral("tone");
    track.filePath = wav;
    track.title = QStringLiteral("Tone");
    track.bpm = 120;
    track.durationS = 20;
    controller.loadTrack(KavrelDeckId::a, track);
    QTRY_VERIFY_WITH_TIMEOUT(!controller.bindings().isDeckSwapPending(0), 8000);
    QVERIFY(!controller.deck(KavrelDeckId::a).isPlaying);

    // The note goes from the controller through the session and the engine's bridge to deck A.
    // JACK may drop what a fresh client writes in a cycle it misses: the note is sent again until
    // the deck plays (it is a toggle, so each attempt waits long enough to see it).
    bool playing = false;
    for (int attempt = 0; attempt < 4 && !playing; ++attempt) {
      QCOMPARE(QString::fromStdString(peer.ask("send 90 0b 7f")), QStringLiteral("sent"));
      playing = QTest::qWaitFor([&] { return controller.deck(KavrelDeckId::a).isPlaying; }, 3000);
    }
    QVERIFY2(playing, "the controller's note did not play deck A");

    // The engine's feedback lights the play LED on the controller.
    bool lit = false;
    for (int i = 0; i < 20 && !lit; ++i) {
      const std::string got = peer.ask("recv");
      lit = got == "90 0b 7f";
      if (got == "none") QTest::qWait(100);
    }
    QVERIFY2(lit, "the controller never saw its play LED lit");

    // The session cannot stop under the bridge.
    QFuture<void> refused = hw.port()->stop();
    QVERIFY(refused.isFinished());
    QVERIFY_THROWS_EXCEPTION(StateError, refused.waitForFinished());
    try {
      refused.waitForFinished();
    } catch (const StateError& e) {
      QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Detach the bridge before stopping its session."));
    }

    // Closing the controller removes it.
    peer.stop();
    QTRY_VERIFY_WITH_TIMEOUT(!listed(hw), 10000);

    ticker.stop();
    controller.dispose();
    QTRY_VERIFY_WITH_TIMEOUT(std::holds_alternative<HardwareStopped>(hw.status()), 15000);
  }
};

KAVREL_TEST_SUITE(HardwareRealLibraryTest)

}  // namespace real_library_test

#include "real_library_test.moc"
