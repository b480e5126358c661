// The whole hardware side over the real libraries: the central controller with the real engine
// on a private JACK server (dummy driver) and the real hardware library, driven by a virtual
// controller that python-rtmidi (through mido) makes on the same server. The controller is
// listed, its note plays deck A through the engine's bridge, the play LED's bytes reach it, and
// closing it removes it.
#include <QDir>
#include <QProcess>
#include <QtTest>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "../../../hardware/tests/transport/midi_peer.h"
#include "../native_bindings/test_registry.h"
#include "controller/kavrel_controller.h"
#include "director/ai_action_director.h"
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

// The demo controller with an EQ knob (CC 20) and an auto-DJ lamp (note 12) as well.
std::string boothPresetToml() {
  return kavrel::app::test::demoPresetToml("ddj-test", "usb_midi", "DDJ-TEST MIDI 1") + R"(
[[mappings]]
msg_type = "cc"
channel = 0
number = 20
deck = "a"
target = { kind = "eq_high" }

[[leds]]
msg_type = "note"
channel = 0
number = 12
state = { kind = "auto_dj_active" }
)";
}

std::optional<HardwareDevice> listed(HardwareController& hw) {
  for (const HardwareDevice& d : hw.devices())
    if (d.id == kKey) return d;
  return std::nullopt;
}

// The controller with the real engine and hardware library over a private JACK server and a
// python-rtmidi controller named KavrelHwA, its preset `presetToml` accepted; `director` builds the
// controller's AI action director. `ok` is false (with the reason given to QVERIFY) when something
// could not start.
struct RealHardwareRig {
  RealHardwareRig(const std::string& presetToml, bool director = false)
      : server(2, 256, kavrel::test::JackPacing::Synchronous), peer(KAVREL_HARDWARE_TEST_DIR "/transport/midi_peer.py"), dir("kavrel-hw-real") {
    if (!server.start()) {
      failure = server.failure();
      return;
    }
    if (!peer.start("UNIX_JACK", "KavrelHwA")) {
      failure = "the python-rtmidi controller did not start";
      return;
    }
    // The executable's folder: both libraries in lib/, the presets below the working directory,
    // the accepted controller in the data folder.
    namespace fs = std::filesystem;
    fs::create_directories(dir.path / "lib");
    fs::create_directories(dir.path / "presets/controllers");
    fs::create_symlink(KAVREL_BIN_DIR "/lib/libkavrel_engine.so", dir.path / "lib/libkavrel_engine.so");
    fs::create_symlink(KAVREL_BIN_DIR "/lib/libkavrel_hardware.so", dir.path / "lib/libkavrel_hardware.so");
    std::ofstream(dir.path / "presets/controllers/ddj.toml") << presetToml;
    const QString data = QString::fromStdString((dir.path / "data").string());
    QDir().mkpath(data);
    AcceptedDevicesStore(data).save({AcceptedDevice{kKey, QStringLiteral("ddj-test"), UtcMicros{}}});
    wav = QString::fromStdString((dir.path / "tone.wav").string());
    QProcess sox;
    sox.start(QStringLiteral("sox"), {"-n", "-r", "48000", "-c", "2", "-b", "16", wav, "synth", "20", "sine", "440"});
    if (!sox.waitForFinished(30000) || sox.exitCode() != 0) {
      failure = "sox could not make the tone";
      return;
    }
    QDir::setCurrent(QString::fromStdString(dir.path.string()));

    KavrelControllerOptions options;
    options.bindings.nativeLoader =
        NativeLoader(QStringLiteral("linux"), QString::fromStdString((dir.path / "KavrelDJ").string()));
    options.autoStartTicker = false;
    options.dataFolder = data;
    options.waveformWorker = std::make_shared<NoWaveforms>();
    if (director) options.neighbours.makeDirector = AiActionDirector::factory();
    controller = std::make_unique<KavrelController>(std::move(options));
    if (!controller->engineSession().isRunning()) {
      failure = controller->engineSession().status().technicalLine().toStdString();
      return;
    }
    pump = controller->telemetryHub().createPump();
    ticker = std::make_unique<FrameTicker>(pump.get());
    ticker->start();
    HardwareController& hw = controller->hardware();
    if (!QTest::qWaitFor([&] { return !std::holds_alternative<HardwareStarting>(hw.status()); }, 15000) ||
        !std::holds_alternative<HardwareRunning>(hw.status())) {
      failure = std::holds_alternative<HardwareUnavailable>(hw.status())
                    ? std::get<HardwareUnavailable>(hw.status()).reason.text().toStdString()
                    : "not running";
      return;
    }
    ok = true;
  }
  ~RealHardwareRig() {
    if (ticker) ticker->stop();
    if (controller) controller->dispose();
  }
  bool open() {
    HardwareController& hw = controller->hardware();
    return QTest::qWaitFor([&] {
      return listed(hw) && listed(hw)->input.state == HardwareInputState::open &&
             listed(hw)->output.state == HardwareOutputState::open;
    }, 10000);
  }
  // Sends the messages in turn, again and again, until `done` holds (at most eight sends).
  bool moveUntil(const std::vector<std::string>& messages, const std::function<bool()>& done) {
    for (int i = 0; i < 8; ++i) {
      if (peer.ask("send " + messages[static_cast<std::size_t>(i) % messages.size()]) != "sent") return false;
      if (QTest::qWaitFor(done, 1500)) return true;
    }
    return false;
  }
  // The messages the controller received until none came for a while.
  std::vector<std::string> drain() {
    std::vector<std::string> got;
    for (std::string m = peer.ask("recv"); m != "none"; m = peer.ask("recv")) got.push_back(m);
    return got;
  }
  // How many of them begin with `prefix`.
  static int count(const std::vector<std::string>& messages, const std::string& prefix) {
    return static_cast<int>(std::count_if(messages.begin(), messages.end(),
                                          [&](const std::string& m) { return m.rfind(prefix, 0) == 0; }));
  }

  CurrentDirGuard cwd;
  MidiJackEnv midiOverJack;
  kavrel::test::JackServer server;
  kavrel::test::MidiPeer peer;
  kavrel::test_support::TempDir dir;
  QString wav;
  std::unique_ptr<KavrelController> controller;
  std::unique_ptr<TelemetryPump> pump;
  std::unique_ptr<FrameTicker> ticker;
  bool ok = false;
  std::string failure;
};

#define REAL_HARDWARE_RIG(rig, ...) \
  RealHardwareRig rig(__VA_ARGS__); \
  QVERIFY2(rig.ok, rig.failure.c_str())

class HardwareRealLibraryJackTest : public QObject {
  Q_OBJECT
 private slots:
  void controllerPlaysDeckAAndSeesItsLed() {
    REAL_HARDWARE_RIG(rig, kavrel::app::test::demoPresetToml("ddj-test", "usb_midi", "DDJ-TEST MIDI 1"));
    KavrelController& controller = *rig.controller;
    HardwareController& hw = controller.hardware();
    kavrel::test::MidiPeer& peer = rig.peer;
    const QString wav = rig.wav;
    // Listed with both sides open and its accepted preset.
    QVERIFY(rig.open());
    QCOMPARE(listed(hw)->presetId, std::optional<QString>(QStringLiteral("ddj-test")));

    KavrelTrack track;
    track.id = QStringLiteral("tone");
    track.assetPath = wav;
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

    rig.ticker->stop();
    controller.dispose();
    QTRY_VERIFY_WITH_TIMEOUT(std::holds_alternative<HardwareStopped>(hw.status()), 15000);
  }

  void boothTouchesTakeControlsFromTheDirectorAndItsLedsFollow() {
    REAL_HARDWARE_RIG(rig, boothPresetToml(), true);
    KavrelController& controller = *rig.controller;
    QVERIFY(rig.open());
    auto* director = dynamic_cast<AiActionDirector*>(controller.aiActionDirector());
    QVERIFY(director);
    const std::optional<KavrelDeckId> a = KavrelDeckId::a;
    // The EQ knob: its first event only records, a turn of 0.02 takes all three bands.
    QVERIFY(director->setAiEq(KavrelDeckId::a, -10, -2, 1));
    QCOMPARE(QString::fromStdString(rig.peer.ask("send b0 14 40")), QStringLiteral("sent"));
    QTest::qWait(600);
    QVERIFY(!director->isOverridden(a, AiControlTarget::eqHigh));
    QVERIFY(director->isControlAiActive(a, AiControlTarget::eqLow));
    // JACK may drop what a fresh client writes in a cycle it misses: the knob goes back and forth
    // (three steps, 0.024 each way) until a move arrives.
    QVERIFY(rig.moveUntil({"b0 14 43", "b0 14 40"}, [&] { return director->isOverridden(a, AiControlTarget::eqHigh); }));
    QVERIFY(director->isOverridden(a, AiControlTarget::eqMid) && director->isOverridden(a, AiControlTarget::eqLow));
    QVERIFY(!director->isDeckAiActive(KavrelDeckId::a));

    // The auto-DJ LED: sent when it changes, and only then.
    (void)rig.drain();
    controller.setAutoDjStatus(true, KavrelDeckId::a, false);
    director->syncHardwareBoothFeedback();
    QCOMPARE(RealHardwareRig::count(rig.drain(), "90 0c 7f"), 1);
    director->syncHardwareBoothFeedback();
    director->syncHardwareBoothFeedback();
    QCOMPARE(RealHardwareRig::count(rig.drain(), "90 0c"), 0);

    // The channel fader while the auto-DJ runs: a move of 0.03 hands the mix over.
    QVERIFY(director->setAiFader(KavrelDeckId::a, 0.5));
    QCOMPARE(QString::fromStdString(rig.peer.ask("send b0 07 50")), QStringLiteral("sent"));
    QTest::qWait(600);
    QVERIFY(controller.state().autoDjOn);
    QVERIFY(rig.moveUntil({"b0 07 55", "b0 07 50"}, [&] { return !controller.state().autoDjOn; }));
    QVERIFY(director->isOverridden(a, AiControlTarget::fader));
    director->syncHardwareBoothFeedback();
    QCOMPARE(RealHardwareRig::count(rig.drain(), "90 0c 00"), 1);
  }
};

KAVREL_TEST_SUITE(HardwareRealLibraryJackTest)

}  // namespace real_library_test

#include "real_library_test.moc"
