// The DMX lighting members of the library tools against the JSON stand-in engine: the frame
// request (source deck, phrase, sequence, manual look), the status line, scenes, macros, the host,
// and the 50 ms live timer; and with the engine library, the ArtDMX datagrams a receiver on
// 127.0.0.1 gets while live is on, decoded again by tshark.
#include <QDataStream>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include <cmath>
#include <functional>
#include <vector>

#include "controller_rig.h"
#include "crates/tools/pro_library_edit_service.h"
#include "json_support.h"
#include "real_engine_loader.h"
#include "temp_home.h"
#include "test_registry.h"

using namespace kavrel::app;
using kavrel::app::test::ControllerRig;
using kavrel::app::test::FrameBuilder;
using kavrel::app::test::jq;
using kavrel::app::test::JsonStub;
using kavrel::app::test::TempHome;

namespace dmx_lighting_test {

// The newest lighting request in the stand-in engine's call log.
QByteArray lastSent(const JsonStub& json) {
  const std::string log = json.log();
  const std::size_t at = log.rfind("lighting_frame_json(");
  if (at == std::string::npos) return {};
  const std::size_t open = at + 20;
  return QByteArray::fromStdString(log.substr(open, log.find(")\n", open) - open));
}

// `datagrams` as a capture file of IPv4 packets from and to 127.0.0.1, sent to the Art-Net port,
// for tshark to read.
QByteArray artNetCapture(const std::vector<QByteArray>& datagrams) {
  QByteArray out;
  QDataStream s(&out, QIODevice::WriteOnly);
  s.setByteOrder(QDataStream::LittleEndian);
  s << quint32(0xa1b2c3d4) << quint16(2) << quint16(4) << qint32(0) << quint32(0) << quint32(65535) << quint32(101);
  quint32 t = 0;
  for (const QByteArray& payload : datagrams) {
    const quint16 udpLength = quint16(8 + payload.size());
    const quint16 ipLength = quint16(20 + udpLength);
    s.setByteOrder(QDataStream::LittleEndian);
    s << quint32(1777670000 + t) << quint32(0) << quint32(ipLength) << quint32(ipLength);
    ++t;
    s.setByteOrder(QDataStream::BigEndian);
    s << quint8(0x45) << quint8(0) << ipLength << quint16(t) << quint16(0x4000) << quint8(64) << quint8(17) << quint16(0)
      << quint32(0x7f000001) << quint32(0x7f000001);
    s << quint16(50000) << quint16(6454) << udpLength << quint16(0);
    s.writeRawData(payload.constData(), int(payload.size()));
  }
  return out;
}

// The service over the engine library, live frames going to a receiver of its own on 127.0.0.1:
// the ArtDMX datagrams it gets and the ticks of the live timer. A datagram sent to loopback is in
// the receiver's queue when the send returns, so `drain` counts every frame an action sent
// without running the event loop, in which a tick could come between.
struct LiveDmxRig {
  TempHome home;
  ControllerRig rig{"none", [](KavrelControllerOptions& o) { o.bindings.nativeLoader = kavrel::app::test::realEngineLoader(); }};
  ProLibraryEditService& s = ProLibraryEditService::of(*rig.controller);
  QUdpSocket receiver;
  int frames = 0;
  int ticks = 0;

  // Never the default broadcast address: the frames go to the receiver only.
  bool bind() {
    if (!receiver.bind(QHostAddress::LocalHost, 0)) return false;
    s.setDmxTargetHost(host());
    return true;
  }
  QString host() const { return QStringLiteral("127.0.0.1:%1").arg(receiver.localPort()); }
  void drain() {
    while (receiver.hasPendingDatagrams()) {
      const QByteArray d = receiver.receiveDatagram().data();
      if (d.size() == 18 + 512 && d.startsWith(QByteArray("Art-Net\0\x00\x50", 10))) ++frames;
    }
  }
  // Live on, counting the ticks of the timer it starts.
  void goLive() {
    s.setDmxAutoLiveTransmit(true);
    auto* timer = s.findChild<QTimer*>(QStringLiteral("dmxLiveTimer"));
    QVERIFY(timer != nullptr);
    QObject::connect(timer, &QTimer::timeout, &receiver, [this] { ++ticks; });
  }
};

class DmxLightingTest : public QObject {
  Q_OBJECT
 private slots:
  void phraseOfTheSectionUnderThePlayhead() {
    struct Row {
      const char* first;
      const char* second;
      const char* phrase;
    } rows[] = {{"Main Chorus 2", "Intro", "drop"}, {"Bridge", "Drop", "verse"}, {"Big Build", "", "build"},
                {"Breakdown", "", "break"},          {"INTRO", "", "intro"},     {"Outro", "", "outro"}};
    for (const Row& row : rows) {
      KavrelDeckState d;
      KavrelTrack t;
      t.sections = {{QString::fromLatin1(row.first), 0, 20}, {QString::fromLatin1(row.second), 5, 30}};
      d.track = t;
      d.positionS = 10;
      QCOMPARE(ProLibraryEditService::lightingPhrase(d), QString::fromLatin1(row.phrase));
    }
    KavrelDeckState none;
    QCOMPARE(ProLibraryEditService::lightingPhrase(none), QStringLiteral("verse"));
  }

  void framesFollowTheDeckAndTheManualLook() {
    TempHome home;
    ControllerRig rig("json");
    JsonStub json;
    json.reply("lighting_frame_json", R"({"ok":true,"transmitted":false,"frame":{"r":232,"g":163,"b":61,"dimmer":230}})");
    ProLibraryEditService& s = ProLibraryEditService::of(*rig.controller);
    s.transmitCurrentDmxFrame();
    QCOMPARE(s.dmxStatus, QStringLiteral("U0 LOCAL · RGB(232,163,61) DIM 230 · VERSE"));
    QByteArray first = lastSent(json);
    QCOMPARE(jq(first, QStringLiteral("keys")),
             QByteArray("[\"barIndex\",\"bassEnergy\",\"beatPhase\",\"bridge\",\"fixtures\",\"phrase\",\"sequence\","
                        "\"targetHost\",\"transmit\"]"));
    QCOMPARE(jq(first, QStringLiteral("[.bridge, .sequence, .transmit, .targetHost, (.fixtures | length), .fixtures[4].channelCount]")),
             QByteArray("[{\"blackout\":false,\"enabled\":true,\"masterDimmer\":230,\"protocol\":\"art_net_dmx\","
                        "\"strobeArmed\":false,\"universe\":0},2,false,\"255.255.255.255\",5,4]"));
    // The sequence runs up to 255 and wraps to 1.
    for (int i = 0; i < 253; ++i) s.transmitCurrentDmxFrame();
    QCOMPARE(s.dmxSequence, 255);
    s.transmitCurrentDmxFrame();
    QCOMPARE(s.dmxSequence, 1);
    // A fresh call log (the stand-in keeps a bounded one).
    JsonStub fresh;
    fresh.reply("lighting_frame_json", R"({"ok":true,"transmitted":false,"frame":{"r":232,"g":163,"b":61,"dimmer":230}})");

    // Deck A paused and B playing: B is the source.
    FrameBuilder frame;
    frame.loaded(1, "b1", 200).put<std::uint8_t>(FrameBuilder::deck(1) + 2, 1);
    frame.put<std::uint32_t>(FrameBuilder::deck(1) + 76, 3).put<float>(FrameBuilder::deck(1) + 112, 0.5f);
    rig.tick(frame.sequence(5));
    s.transmitCurrentDmxFrame();
    QCOMPARE(jq(lastSent(json), QStringLiteral("[.beatPhase, .barIndex]")), QByteArray("[0.5,3]"));

    // A scene with the override off moves the master dimmer only; Strobe Burst arms the strobe.
    s.selectLightingScene(QStringLiteral("scene_cobalt_deep"));
    QCOMPARE(jq(lastSent(json), QStringLiteral("[.bridge.masterDimmer, has(\"manualOverride\")]")), QByteArray("[200,false]"));
    s.dmxManualStrobe = 0;
    s.triggerLightingMacro(QStringLiteral("Strobe Burst"));
    QCOMPARE(jq(lastSent(json), QStringLiteral("[.bridge.strobeArmed, .manualOverride.strobe]")), QByteArray("[true,230]"));
    s.triggerLightingMacro(QStringLiteral("Drop Flash"));
    QCOMPARE(jq(lastSent(json), QStringLiteral(".manualOverride | [.r, .g, .b, .dimmer, .strobe]")),
             QByteArray("[232,163,61,255,230]"));
    s.triggerLightingMacro(QStringLiteral("Blackout"));
    QCOMPARE(jq(lastSent(json), QStringLiteral("[.bridge.blackout, has(\"manualOverride\")]")), QByteArray("[true,true]"));
    s.triggerLightingMacro(QStringLiteral("Auto Follow"));
    QCOMPARE(jq(lastSent(json), QStringLiteral("[.bridge.blackout, has(\"manualOverride\")]")), QByteArray("[false,false]"));
    s.setDmxManualOverride({.r = 300, .dimmer = -4});
    QCOMPARE(jq(lastSent(json), QStringLiteral(".manualOverride | [.r, .dimmer]")), QByteArray("[255,0]"));

    // A refusal keeps the status line.
    const QString before = s.dmxStatus;
    json.reply("lighting_frame_json", R"({"ok":false,"error":"engine_unavailable"})");
    s.transmitCurrentDmxFrame();
    QCOMPARE(s.dmxStatus, before);
  }

  void hostAndLiveTimer() {
    TempHome home;
    ControllerRig rig("json");
    JsonStub json;
    json.reply("lighting_frame_json", R"({"ok":true,"transmitted":true,"frame":{"r":1,"g":2,"b":3,"dimmer":4}})");
    ProLibraryEditService& s = ProLibraryEditService::of(*rig.controller);
    s.setDmxTargetHost(QStringLiteral("  127.0.0.1  "));
    s.setDmxTargetHost(QStringLiteral("   "));
    QCOMPARE(s.dmxTargetHost, QStringLiteral("127.0.0.1"));
    QCOMPARE(jq(TempHome::read(home.file(QStringLiteral("pro_library_edit_v1.json"))), QStringLiteral(".dmxTargetHost")),
             QByteArray("\"127.0.0.1\""));

    s.setDmxAutoLiveTransmit(true);
    QVERIFY(s.dmxLiveTimerRunning());
    QTRY_VERIFY(s.dmxSequence >= 5);  // the first frame at once, then every 50 ms
    QCOMPARE(jq(lastSent(json), QStringLiteral("[.transmit, .targetHost]")), QByteArray("[true,\"127.0.0.1\"]"));
    QVERIFY(s.dmxStatus.startsWith(QStringLiteral("U0 TX LIVE · RGB(1,2,3) DIM 4")));
    s.setDmxAutoLiveTransmit(false);
    QVERIFY(!s.dmxLiveTimerRunning());
    const int sent = s.dmxSequence;
    QCOMPARE(jq(lastSent(json), QStringLiteral(".transmit")), QByteArray("false"));
    QTest::qWait(120);
    QCOMPARE(s.dmxSequence, sent);

    // Disposing the controller stops a running timer.
    s.setDmxAutoLiveTransmit(true);
    rig.controller->dispose();
    QTRY_VERIFY(!s.dmxLiveTimerRunning());
  }

  void artDmxToALoopbackReceiver() {
    TempHome home;
    ControllerRig rig("none", [](KavrelControllerOptions& o) { o.bindings.nativeLoader = kavrel::app::test::realEngineLoader(); });
    QUdpSocket receiver;
    QVERIFY(receiver.bind(QHostAddress::LocalHost, 0));
    std::vector<QByteArray> got;
    connect(&receiver, &QUdpSocket::readyRead, &receiver, [&] {
      while (receiver.hasPendingDatagrams()) got.push_back(receiver.receiveDatagram().data());
    });
    ProLibraryEditService& s = ProLibraryEditService::of(*rig.controller);
    // Never the default broadcast address: the frames go to this receiver only.
    s.setDmxTargetHost(QStringLiteral("127.0.0.1:%1").arg(receiver.localPort()));
    s.setDmxAutoLiveTransmit(true);
    QTRY_VERIFY_WITH_TIMEOUT(got.size() >= 6, 5000);
    QVERIFY2(s.dmxStatus.startsWith(QStringLiteral("U0 TX LIVE · ")), qPrintable(s.dmxStatus));

    // Drop Flash: fixture fix_1 (channels 1..8: dimmer, red, green, blue, ...) carries the look.
    s.triggerLightingMacro(QStringLiteral("Drop Flash"));
    QVERIFY2(s.dmxStatus.startsWith(QStringLiteral("U0 TX LIVE · RGB(232,163,61) DIM 255 · ")), qPrintable(s.dmxStatus));
    const std::size_t flashed = got.size();
    QTRY_VERIFY_WITH_TIMEOUT(got.size() > flashed + 2, 5000);
    const QByteArray last = got.back();
    QCOMPARE(last.size(), 18 + 512);
    QCOMPARE(QByteArray(last.constData() + 18, 4), QByteArray("\xff\xe8\xa3\x3d"));

    s.setDmxAutoLiveTransmit(false);
    QVERIFY(s.dmxStatus.startsWith(QStringLiteral("U0 LOCAL · ")));
    QTest::qWait(50);
    const std::size_t stopped = got.size();
    QTest::qWait(200);
    QCOMPARE(got.size(), stopped);

    // tshark reads every datagram as ArtDMX of universe 0 with 512 channels and sequence numbers
    // rising by one.
    QTemporaryDir dir;
    QFile capture(dir.filePath(QStringLiteral("dmx.pcap")));
    QVERIFY(capture.open(QIODevice::WriteOnly));
    capture.write(artNetCapture(got));
    capture.close();
    QProcess tshark;
    tshark.start(QStringLiteral("tshark"), {QStringLiteral("-r"), capture.fileName(), QStringLiteral("-T"), QStringLiteral("fields"),
                                            QStringLiteral("-e"), QStringLiteral("artnet.header.opcode"), QStringLiteral("-e"),
                                            QStringLiteral("artnet.output.universe"), QStringLiteral("-e"),
                                            QStringLiteral("artnet.output.length"), QStringLiteral("-e"),
                                            QStringLiteral("artnet.output.sequence")});
    QVERIFY(tshark.waitForFinished(60000));
    const QStringList rows = QString::fromUtf8(tshark.readAllStandardOutput()).trimmed().split(QLatin1Char('\n'));
    QCOMPARE(rows.size(), qsizetype(got.size()));
    int previous = -1;
    for (const QString& row : rows) {
      const QStringList f = row.split(QLatin1Char('\t'));
      QCOMPARE(f.size(), 4);
      QCOMPARE(f[0].toInt(nullptr, 0), 0x5000);
      QCOMPARE(f[1].toInt(nullptr, 0), 0);
      QCOMPARE(f[2].toInt(), 512);
      const int sequence = f[3].toInt(nullptr, 0);
      if (previous >= 0) QCOMPARE(sequence, previous % 255 + 1);
      previous = sequence;
    }

    // Disposing the controller stops the frames.
    s.setDmxAutoLiveTransmit(true);
    QTRY_VERIFY_WITH_TIMEOUT(got.size() > stopped + 2, 5000);
    rig.controller->dispose();
    QTest::qWait(60);
    const std::size_t disposed = got.size();
    QTest::qWait(200);
    QCOMPARE(got.size(), disposed);
  }

  // Live for ten seconds with nothing pressed: one frame for live on and one for each tick of the
  // timer that ran, 20 a second; the frame of live off is not sent. A tick the busy machine ran
  // late is still one frame: the ticks it missed are not made up in a burst.
  void liveFramesFollowTheTimer() {
    LiveDmxRig live;
    QVERIFY(live.bind());
    QElapsedTimer clock;
    clock.start();
    live.goLive();
    live.drain();
    QCOMPARE(live.frames, 1);
    bool stalled = false;
    qint64 stallMs = 0;  // left out of the rate: its ticks are missed on purpose
    while (clock.elapsed() < 10000) {
      QTest::qWait(100);
      live.drain();
      if (!stalled && clock.elapsed() >= 5000) {
        // The UI thread busy for four ticks: the late timer sends one frame, not the four missed.
        stalled = true;
        const int before = live.frames;
        QElapsedTimer busy;
        busy.start();
        while (busy.elapsed() < 200) {
        }
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        live.drain();
        QVERIFY2(live.frames - before <= 1, qPrintable(QString::number(live.frames - before)));
        stallMs = busy.elapsed();
      }
    }
    live.s.setDmxAutoLiveTransmit(false);
    const double seconds = double(clock.elapsed() - stallMs) / 1000;
    live.drain();
    QCOMPARE(live.frames, live.ticks + 1);
    // Never more than the 20-Hz timer sends; a loaded machine makes the timer late, and a late tick
    // sends one frame, not the ones it missed, so fewer is the rule at work.
    const double rate = live.frames / seconds;
    QVERIFY2(rate <= 21 && rate >= 5, qPrintable(QStringLiteral("%1 frames in %2 s").arg(live.frames).arg(seconds)));
  }

  // While live, each manual look, scene and macro sends one frame of its own besides the ticks; a
  // scene that is not there, the host and the patch send none, nor does any action once live is
  // off.
  void eachManualActionSendsOneFrame() {
    LiveDmxRig live;
    QVERIFY(live.bind());
    ProLibraryEditService& s = live.s;
    live.goLive();
    struct Action {
      const char* name;
      std::function<void()> run;
      int frames;
    };
    const std::vector<Action> actions{
        {"manual red", [&] { s.setDmxManualOverride({.r = 10}); }, 1},
        {"manual dimmer and pan", [&] { s.setDmxManualOverride({.dimmer = 40, .pan = 90}); }, 1},
        {"scene", [&] { s.selectLightingScene(QStringLiteral("scene_cobalt_deep")); }, 1},
        {"unknown scene", [&] { s.selectLightingScene(QStringLiteral("scene_none")); }, 0},
        {"Blackout", [&] { s.triggerLightingMacro(QStringLiteral("Blackout")); }, 1},
        {"Strobe Burst", [&] { s.triggerLightingMacro(QStringLiteral("Strobe Burst")); }, 1},
        {"Drop Flash", [&] { s.triggerLightingMacro(QStringLiteral("Drop Flash")); }, 1},
        {"Warm Wash", [&] { s.triggerLightingMacro(QStringLiteral("Warm Wash")); }, 1},
        {"Auto Follow", [&] { s.triggerLightingMacro(QStringLiteral("Auto Follow")); }, 1},
        {"unknown macro", [&] { s.triggerLightingMacro(QStringLiteral("Fog")); }, 1},
        {"host", [&] { s.setDmxTargetHost(live.host()); }, 0},
        {"fixture", [&] { s.upsertDmxFixture(s.dmxFixtures.front().copyWith(false)); }, 0},
    };
    int actionFrames = 1;  // live on
    for (const Action& a : actions) {
      // A few ticks between the actions, as a DJ's presses come.
      QTest::qWait(120);
      live.drain();
      const int before = live.frames;
      a.run();
      live.drain();
      QVERIFY2(live.frames - before == a.frames, a.name);
      actionFrames += a.frames;
    }
    s.setDmxAutoLiveTransmit(false);
    s.triggerLightingMacro(QStringLiteral("Drop Flash"));
    QVERIFY(s.dmxStatus.startsWith(QStringLiteral("U0 LOCAL · RGB(232,163,61) DIM 255")));
    live.drain();
    QVERIFY(live.ticks > 0);
    QCOMPARE(live.frames, live.ticks + actionFrames);
  }
};

KAVREL_TEST_SUITE(DmxLightingTest)

}  // namespace dmx_lighting_test

#include "dmx_lighting_test.moc"
