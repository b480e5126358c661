// The mixer controller, its port and the transport session over the real engine library: on the
// simulated back end every port command is accepted and a deck above d is refused; on a private
// JACK server (dummy driver) a trim change is confirmed by telemetry within a quarter second and
// an instant double of deck A onto deck B is confirmed by its copy receipt, and faders stepped
// shut on two playing decks reach the engine and silence the master.
#include <QFile>
#include <QtTest>

#include <cmath>

#include "devices/jack_harness.h"
#include "ffi/mixer_port.h"
#include "state/kavrel_controller.h"
#include "state/mixer_controller.h"
#include "state/transport_session.h"
#include "support/temp_dir.h"
#include "test_registry.h"
#include "test_support.h"

using namespace kavrel::app;
using kavrel::app::test::realEngineLoader;

namespace real_engine_test {

// Four seconds of a 440 Hz stereo tone as 16-bit PCM WAV.
bool writeToneWav(const QString& path) {
  const int rate = 48000;
  const int frames = rate * 4;
  QByteArray pcm;
  pcm.reserve(frames * 4);
  for (int i = 0; i < frames; ++i) {
    const auto s = static_cast<qint16>(std::lround(8000 * std::sin(2 * M_PI * 440 * i / rate)));
    for (int c = 0; c < 2; ++c) pcm.append(reinterpret_cast<const char*>(&s), 2);
  }
  QByteArray wav;
  auto u32 = [&](quint32 v) { wav.append(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](quint16 v) { wav.append(reinterpret_cast<const char*>(&v), 2); };
  wav.append("RIFF");
  u32(static_cast<quint32>(36 + pcm.size()));
  wav.append("WAVEfmt ");
  u32(16);
  u16(1);
  u16(2);
  u32(rate);
  u32(rate * 4);
  u16(4);
  u16(16);
  wav.append("data");
  u32(static_cast<quint32>(pcm.size()));
  wav.append(pcm);
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(wav) == wav.size();
}

// A controller over the real engine with the mixer wired as the application wires it.
struct Rig {
  explicit Rig(bool simulated)
      : controller({.bindings = {.nativeLoader = realEngineLoader(), .simulatedEngine = simulated}, .autoStartTicker = false}),
        port(controller.bindings()),
        pump(controller.telemetryHub().createPump()),
        ticker(pump.get()) {
    mixer = MixerController::forController(
        controller, port, std::make_shared<MixerFeedback>(NativeMixerPort::feedback(controller.telemetryHub())), &decks);
    controller.deckActionBus().subscribe([this](const DeckActionEvent& e) { events.push_back(e); });
    ticker.start();
  }
  ~Rig() {
    ticker.stop();
    mixer->dispose();
    controller.dispose();
  }
  bool running() { return controller.engineSession().status().is<EngineRunning>(); }
  // Running with telemetry from a rendering engine.
  bool rendering() { return running() && controller.telemetryHub().sequence().value() > 0; }
  // The events of the request that `action` made.
  std::vector<DeckActionEvent> eventsOf(std::int64_t requestId) const {
    std::vector<DeckActionEvent> out;
    for (const DeckActionEvent& e : events)
      if (e.requestId == requestId) out.push_back(e);
    return out;
  }

  KavrelController controller;
  NativeMixerPort port;
  std::unique_ptr<TelemetryPump> pump;
  FrameTicker ticker;
  std::array<KavrelDeckState, 4> decks{KavrelDeckState(KavrelDeckId::a), KavrelDeckState(KavrelDeckId::b),
                                       KavrelDeckState(KavrelDeckId::c), KavrelDeckState(KavrelDeckId::d)};
  std::unique_ptr<MixerController> mixer;
  std::vector<DeckActionEvent> events;
};

class MixerRealEngineJackTest : public QObject {
  Q_OBJECT
  kavrel::test_support::TempDir dir_{"kavrel-mixer"};
  QString wav;

 private slots:
  void initTestCase() {
    wav = QString::fromStdString((dir_ / "tone.wav").string());
    QVERIFY(writeToneWav(wav));
  }

  void simulatedEngineAcceptsEveryPortCommand() {
    Rig rig(true);
    QTRY_VERIFY_WITH_TIMEOUT(rig.running(), 5000);
    QVERIFY(rig.events.size() >= 2 * 31);  // the mixer's state went out once the engine ran
    MixerController& m = *rig.mixer;
    const std::vector<std::pair<const char*, std::function<int()>>> actions = {
        {"fader", [&] { return m.setFader(KavrelDeckId::a, 0.7); }},
        {"trim", [&] { return m.setTrimDb(KavrelDeckId::b, -6); }},
        {"trim floor", [&] { return m.setTrimDb(KavrelDeckId::b, -40); }},
        {"eq", [&] { return m.setEq(KavrelDeckId::c, -3.0, 0.0, 2.0); }},
        {"filter", [&] { return m.setFilter(KavrelDeckId::d, 0.2); }},
        {"pfl", [&] { return m.setPfl(KavrelDeckId::a, true); }},
        {"togglePfl", [&] { return m.togglePfl(KavrelDeckId::a); }},
        {"eqMode", [&] { return m.setEqMode(KavrelDeckId::b, KavrelEqMode::stemEq); }},
        {"assign", [&] { return m.setCrossfaderAssign(KavrelDeckId::c, CrossfaderAssign::thru); }},
        {"crossfader", [&] { return m.setCrossfader(0.3); }},
        {"contour", [&] { return m.setCrossfaderContour(KavrelCrossfaderCurve::cut); }},
        {"reverse", [&] { return m.setCrossfaderReverse(true); }},
        {"clearClip", [&] { return m.clearClip(KavrelDeckId::d); }},
    };
    for (const auto& [name, action] : actions) {
      rig.events.clear();
      QVERIFY2(action() == 0, name);
      QCOMPARE(rig.events.size(), std::size_t(2));
      QVERIFY2(rig.events[1].phase == ActionPhase::accepted, name);
    }
    NativeMixerPort& p = rig.port;
    for (int status : {p.setFader(4, 0.5), p.setTrimDb(4, 0), p.setEq(4, 0, 0, 0), p.setEqMode(4, KavrelEqMode::stemEq),
                       p.setFilter(4, 0), p.setPfl(4, true), p.setCrossfaderAssign(4, CrossfaderAssign::a), p.clearClip(4)})
      QCOMPARE(status, -2);
  }

  // Two playing decks whose faders are stepped down a hundredth at a time, back to back as an
  // assistive reader sends its steps: the engine ends on a closed fader and the master falls
  // silent.
  void steppedFadersCloseAndSilenceTheMaster() {
    kavrel::test::JackServer server(6);
    QVERIFY2(server.start(), server.failure().c_str());
    Rig rig(false);
    QTRY_VERIFY_WITH_TIMEOUT(rig.rendering(), 5000);
    KavrelBindings& b = rig.controller.bindings();
    TelemetryHub& hub = rig.controller.telemetryHub();
    for (int d = 0; d < 2; ++d) b.loadTrack(d, QStringLiteral("tone"), wav, 120, 0, 0);
    QTRY_VERIFY_WITH_TIMEOUT(hub.deck(0).value().loaded && hub.deck(1).value().loaded, 5000);
    for (int d = 0; d < 2; ++d) b.playPause(d, true);
    QTRY_VERIFY_WITH_TIMEOUT(hub.master().value().masterVu.left > -30, 5000);
    QCOMPARE(rig.mixer->setCrossfader(1.0), 0);
    for (KavrelDeckId deck : {KavrelDeckId::a, KavrelDeckId::b})
      for (int step = 99; step >= 0; --step) QCOMPARE(rig.mixer->setFader(deck, step / 100.0), 0);
    QTRY_VERIFY_WITH_TIMEOUT(hub.deck(0).value().faderGain.hasValue() && hub.deck(0).value().faderGain.value() == 0 &&
                                 hub.deck(1).value().faderGain.value() == 0,
                             2000);
    QTRY_VERIFY_WITH_TIMEOUT(hub.master().value().masterVu.left < -60 && hub.master().value().masterVu.right < -60, 3000);
    QVERIFY(hub.deck(0).value().playing && hub.deck(1).value().playing);
  }

  void trimAndDeckCopyOnAJackServer() {
    kavrel::test::JackServer server(6);
    QVERIFY2(server.start(), server.failure().c_str());

    Rig rig(false);
    QVERIFY2(rig.controller.engineSession().isRunning(),
             qPrintable(rig.controller.engineSession().status().technicalLine()));
    QTRY_VERIFY_WITH_TIMEOUT(rig.rendering(), 5000);

    // Trim -6 dB on deck A: requested, accepted, then confirmed by telemetry.
    rig.events.clear();
    QCOMPARE(rig.mixer->setTrimDb(KavrelDeckId::a, -6), 0);
    const std::int64_t request = rig.events.front().requestId;
    QTRY_VERIFY_WITH_TIMEOUT(rig.eventsOf(request).size() >= 3, 2000);
    const std::vector<DeckActionEvent> trim = rig.eventsOf(request);
    QCOMPARE(trim[1].phase, ActionPhase::accepted);
    QCOMPARE(trim[2].phase, ActionPhase::confirmed);
    QVERIFY2(trim[2].atMicros - trim[1].atMicros <= 250000, qPrintable(QString::number(trim[2].atMicros - trim[1].atMicros)));
    QVERIFY(std::abs(rig.controller.telemetryHub().deck(0).value().trimDb.value() + 6) <= 0.1);

    // Deck A gets a track; the instant double onto deck B is confirmed by its receipt.
    KavrelBindings& b = rig.controller.bindings();
    b.loadTrack(0, QStringLiteral("tone"), wav, 120, 0, 0);
    QTRY_VERIFY_WITH_TIMEOUT(!b.isDeckSwapPending(0) && rig.controller.telemetryHub().deck(0).value().loaded, 5000);
    auto session = TransportSession::forController(rig.controller);
    QObject observer;
    QObject::connect(&rig.controller.telemetryHub().sequence(), &ValueNotifierBase::changed, &observer, [&] {
      if (b.lastFrame()) session->observe(*b.lastFrame());
    });
    bool applied = false;
    QVERIFY(session->run([&] { session->copy(b, 0, 1, QStringLiteral("tone"), [&] { applied = true; }); }));
    QCOMPARE(session->pendingCopies().size(), std::size_t(1));
    QTRY_VERIFY_WITH_TIMEOUT(applied, 3000);
    QVERIFY(session->pendingCopies().empty());
    QVERIFY(!session->visibleNotice());
    QVERIFY(rig.controller.telemetryHub().deck(1).value().trackId == std::string_view("tone"));
  }
};

KAVREL_TEST_SUITE(MixerRealEngineJackTest)

}  // namespace real_engine_test

#include "real_engine_test.moc"
