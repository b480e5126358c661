// The DMX lighting members of the library tools against the JSON stand-in engine: the frame
// request (source deck, phrase, sequence, manual look), the status line, scenes, macros, the host,
// and the 50 ms live timer.
#include <QtTest>

#include "controller_rig.h"
#include "crates/tools/pro_library_edit_service.h"
#include "json_support.h"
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
};

KAVREL_TEST_SUITE(DmxLightingTest)

}  // namespace dmx_lighting_test

#include "dmx_lighting_test.moc"
