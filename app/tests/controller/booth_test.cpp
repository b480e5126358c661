// Lighting, learn, recording, streaming, vinyl control, scratch capture, links and karaoke: the
// lighting request and learn targets read back with jq, the lighting summary and scratch capture
// from the JSON stand-in's replies, and the recorder toggles against its recorder phases.
#include <QtTest>

#include "controller_rig.h"
#include "json_support.h"
#include "test_registry.h"

using namespace kavrel::app;
using kavrel::app::test::ControllerRig;
using kavrel::app::test::FrameBuilder;
using kavrel::app::test::jq;
using kavrel::app::test::JsonStub;
using D = KavrelDeckId;

namespace booth_test {

enum Phase { kIdle = 0, kRecording = 1, kFinalising = 2 };

// Qt Test fills the table of a slot from the slot of the same name ending in _data and then runs
// it once per row, so a failure is reported under the row's name.
class BoothActionsTest : public QObject {
  Q_OBJECT
 private slots:
  void lightingRequestReadsBackWithJq() {
    ControllerRig rig;
    const QByteArray request = rig.controller->lightingFrameRequestJson();
    // keys_unsorted gives the keys in document order, so this pins the order of the fields as well
    // as their names, at the top level and inside bridge.
    QVERIFY2(!jq(request,
                 QStringLiteral("keys_unsorted == [\"bridge\",\"phrase\",\"beatPhase\",\"bassEnergy\",\"barIndex\"] and "
                                "(.bridge | keys_unsorted) == [\"enabled\",\"protocol\",\"universe\",\"masterDimmer\","
                                "\"strobeArmed\",\"blackout\"]"),
                 true)
                  .isNull(),
             request.constData());
    // The whole request of a fresh rig, before any tick: these are the values used while no deck
    // has reported anything.
    QCOMPARE(jq(request, QStringLiteral(".")),
             QByteArray("{\"bridge\":{\"enabled\":true,\"protocol\":\"art_net_dmx\",\"universe\":0,\"masterDimmer\":235,"
                        "\"strobeArmed\":false,\"blackout\":false},\"phrase\":\"verse\",\"beatPhase\":0,\"bassEnergy\":0.85,"
                        "\"barIndex\":1}"));
    // Deck A playing at bar 3, strobe armed, another protocol.
    FrameBuilder frame;
    frame.loaded(0, "t1", 200).put<std::uint8_t>(FrameBuilder::deck(0) + 2, 1);
    // The width of each put has to match the field it lands on. The 3 comes back below as barIndex
    // and the 0.5f as beatPhase; 0.5 is exact in a float, so it also prints as 0.5 after widening
    // to a double.
    frame.put<std::uint32_t>(FrameBuilder::deck(0) + 76, 3).put<float>(FrameBuilder::deck(0) + 112, 0.5f);
    rig.tick(frame.sequence(5));
    rig.controller->toggleLightingStrobe();
    rig.controller->setLightingProtocol(KavrelLightingProtocol::soundSwitch);
    QCOMPARE(jq(rig.controller->lightingFrameRequestJson(), QStringLiteral("[.phrase, .beatPhase, .barIndex, .bridge.protocol, .bridge.strobeArmed]")),
             QByteArray("[\"drop\",0.5,3,\"sound_switch_cue\",true]"));
  }

  void lightingSummaryFollowsTheBridgeReply() {
    ControllerRig rig("json");
    JsonStub json;
    // Has to come before the protocol change, because that call itself sends the request and
    // builds the summary from the reply.
    json.reply("lighting_frame_json", R"({"ok":true,"frame":{"r":12,"g":200,"b":7,"dimmer":235}})");
    rig.controller->setLightingProtocol(KavrelLightingProtocol::philipsHue);
    QCOMPARE(rig.state().lightingSummary, QStringLiteral("Philips Hue · RGB(12,200,7) · DIM 235"));
    QCOMPARE(rig.notice(), QStringLiteral("Lighting Bridge Output: Philips Hue · RGB(12,200,7) · DIM 235"));
    const std::string log = json.log();
    // 20 is the length of "lighting_frame_json(", so open points at the first character of the
    // argument. The argument runs to the first ")" followed by a line end, which keeps a bracket
    // inside the JSON from cutting it short.
    const std::size_t open = log.find("lighting_frame_json(") + 20;
    const QByteArray sent = QByteArray::fromStdString(log.substr(open, log.find(")\n", open) - open));
    QCOMPARE(jq(sent, QStringLiteral("[.bridge.protocol, .bassEnergy]")),
             QByteArray("[\"philips_hue\",0.85]"));
    // A refused frame leaves no colours to show, so the summary falls back to the strobe state,
    // which this toggle has just switched on. The colours of the earlier reply must not linger.
    json.reply("lighting_frame_json", R"({"ok":false,"error":"bridge offline"})");
    rig.controller->toggleLightingStrobe();
    QCOMPARE(rig.state().lightingSummary, QStringLiteral("Philips Hue · STROBE ARMED"));
    // The reply says ok, but its frame is an array instead of an object, so it counts as no frame.
    // The second toggle disarms the strobe, hence the other fallback text.
    json.reply("lighting_frame_json", R"({"ok":true,"frame":[1,2]})");
    rig.controller->toggleLightingStrobe();
    QCOMPARE(rig.state().lightingSummary, QStringLiteral("Philips Hue · BEAT LOCKED"));
  }

  // With no engine to answer, the notice still appears, built from the same fallback text as a
  // refused frame.
  void lightingWithoutAnEngine() {
    ControllerRig rig("none");
    rig.controller->setLightingProtocol(KavrelLightingProtocol::wledUdp);
    QCOMPARE(rig.notice(), QStringLiteral("Lighting Bridge Output: WLED Wi-Fi · BEAT LOCKED"));
  }

  void learnTargets_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("play") << "Deck A Play/Pause" << QByteArray(R"({"deck":"a","control":{"kind":"play"}})");
    // The crossfader belongs to no deck, so its deck is null rather than the default a.
    QTest::newRow("crossfader") << "Crossfader" << QByteArray(R"({"deck":null,"control":{"kind":"crossfader"}})");
    // Cue numbers count from 1 in the label and from 0 in the JSON, with 7 as the highest index:
    // 12 would give 11 and is held to 7, while 3 in the next row gives 2.
    QTest::newRow("hot cue 12 on b") << "Deck B Hot Cue 12" << QByteArray(R"({"deck":"b","control":{"kind":"hot_cue","index":7}})");
    QTest::newRow("hot cue 3") << "hot cue 3 deck c" << QByteArray(R"({"deck":"c","control":{"kind":"hot_cue","index":2}})");
    QTest::newRow("hot cue without digits") << "Hot Cue" << QByteArray(R"({"deck":"a","control":{"kind":"hot_cue","index":0}})");
    // Here 0 would give -1 and is held to 0, the same index as a label without digits.
    QTest::newRow("hot cue 0") << "hot cue 0" << QByteArray(R"({"deck":"a","control":{"kind":"hot_cue","index":0}})");
    QTest::newRow("volume without deck") << "  Volume  " << QByteArray(R"({"deck":"a","control":{"kind":"volume_fader"}})");
    QTest::newRow("cue on d") << "Deck D Cue" << QByteArray(R"({"deck":"d","control":{"kind":"cue"}})");
    // A deck letter at the end is enough without the word "deck".
    QTest::newRow("filter ending in b") << "Filter b" << QByteArray(R"({"deck":"b","control":{"kind":"filter"}})");
    QTest::newRow("tempo") << "Tempo Fader C" << QByteArray(R"({"deck":"c","control":{"kind":"tempo_fader"}})");
    QTest::newRow("loop") << "Loop deck b" << QByteArray(R"({"deck":"b","control":{"kind":"loop_toggle"}})");
    QTest::newRow("sync") << "Sync" << QByteArray(R"({"deck":"a","control":{"kind":"sync"}})");
    // An unknown label falls back to play on deck a. This one also ends in the letter b, which
    // must not be read as deck b because it is part of a word.
    QTest::newRow("anything else") << "Mystery knob" << QByteArray(R"({"deck":"a","control":{"kind":"play"}})");
  }
  void learnTargets() {
    QFETCH(QString, target);
    QFETCH(QByteArray, json);
    const QByteArray encoded = KavrelController::encodeLearnTargetJson(target);
    // The "." filter evens out spacing but keeps the key order, so deck has to come before
    // control.
    QCOMPARE(jq(encoded, QStringLiteral(".")), json);
  }

  void bindingALearnedControl() {
    ControllerRig rig;
    KavrelController& c = *rig.controller;
    c.startMidiLearn(QStringLiteral("Crossfader"));
    QCOMPARE(rig.state().midiLearnTarget, std::optional<QString>(QStringLiteral("Crossfader")));
    // Without the override flag a clash is only reported: the state names the control in the way,
    // and Crossfader keeps its old number 8.
    c.bindMidiLearn(QStringLiteral("Crossfader"), false);
    QCOMPARE(rig.state().midiLearnConflict, std::optional<QString>(QStringLiteral("Deck A Play/Pause")));
    QCOMPARE(c.midiLearnMappings().at(QStringLiteral("Crossfader")), 8);
    c.bindMidiLearn(QStringLiteral("Crossfader"), true);
    // Comparing the whole map shows both effects of the override: Crossfader takes 17, and the
    // entry of the control it clashed with is gone.
    QCOMPARE(c.midiLearnMappings(), (std::map<QString, int>{{QStringLiteral("Crossfader"), 17},
                                                              {QStringLiteral("Deck B Play/Pause"), 18}}));
    QVERIFY(!rig.state().midiLearnTarget && !rig.state().midiLearnConflict);
    c.startMidiLearn(QStringLiteral("Sync"));
    c.closeMidiLearn();
    QVERIFY(!rig.state().midiLearnOpen && !rig.state().midiLearnTarget);
    // Five calls were made above, so the count leaves room for one change signal per call, the
    // refused bind included.
    QCOMPARE(rig.changed->count(), 5);
  }

  void mixPointLink() {
    ControllerRig rig;
    rig.controller->toggleMixPointLink();  // armed at start
    QCOMPARE(rig.notice(), QStringLiteral("Mix Point Link Disarmed"));
    QVERIFY(rig.logged("disarm_mix_point_link()"));
    rig.controller->toggleMixPointLink();  // deck A empty: 16 s at 128 BPM
    QCOMPARE(rig.notice(), QStringLiteral("Mix Point Link Armed (RT Auto-Trigger @ 16s)"));
    // The engine is given beats, not seconds: 16 s * 128 / 60 = 34.1333.
    QVERIFY2(rig.logged("arm_mix_point_link(0,1,34.1333,0)"), rig.engineLog().c_str());
    rig.controller->loadTrack(D::a, rig.track(QStringLiteral("t1"), 100, 300));
    // A ratio of 1.5 lifts the track's 100 BPM to 150, and the beats have to follow the played
    // tempo: 216 s * 150 / 60 = 540.
    rig.controller->setTempoRatio(D::a, 1.5);
    rig.clearLogs();
    // The link is still armed from the step above, so the first toggle disarms it and the second
    // arms it again with figures taken from the loaded track.
    rig.controller->toggleMixPointLink();
    rig.controller->toggleMixPointLink();  // 216 s at 150 BPM
    QCOMPARE(rig.notice(), QStringLiteral("Mix Point Link Armed (RT Auto-Trigger @ 216s)"));
    QVERIFY2(rig.logged("arm_mix_point_link(0,1,540,0)"), rig.engineLog().c_str());
  }

  void streamingStaysOffWhileNoProviderCanStream() {
    ControllerRig rig;
    rig.controller->setStreamProtocol(KavrelStreamProtocol::rtmp);
    rig.controller->toggleStreaming();
    QVERIFY(!rig.state().streamingOn);
    QCOMPARE(rig.notice(), QStringLiteral("Not available in this build."));
    // The refused start does not undo the protocol choice.
    QCOMPARE(rig.state().streamProtocol, KavrelStreamProtocol::rtmp);
  }

  void linksVinylAndKaraoke() {
    ControllerRig rig;
    KavrelController& c = *rig.controller;
    c.toggleAbletonLink();
    c.toggleAbletonLink();
    QVERIFY(!rig.state().tempoLinkOn);
    QCOMPARE(rig.notice(), QStringLiteral("Ableton Link unavailable — pending Ableton Link SDK licence & network session"));
    c.toggleDvsSilentCue();
    QCOMPARE(rig.notice(), QStringLiteral("DVS Silent Cue ARMED — Deck A muted until Hot Cue hit"));
    QVERIFY(rig.logged("set_dvs_silent_cue(0,1)"));
    c.toggleDvsStickerLock();
    QCOMPARE(rig.notice(), QStringLiteral("DVS Virtual Sticker Lock OFF"));
    QVERIFY(rig.logged("transport(0,37,2,0)"));
    c.setDvsPitchPlayRange(QStringLiteral("WIDE"));
    QCOMPARE(rig.notice(), QStringLiteral("DVS Pitch Play Range: WIDE"));
    c.sendScratchGesture(D::b, true, true, 24);
    QVERIFY(rig.deck(D::b).scratchTouch);
    QVERIFY(rig.engineLog().find("scratch_gesture(1,") != std::string::npos);
    // Karaoke: the censor released while the vocal mute is on keeps the vocals muted.
    c.toggleKaraokeVocalMute();
    QCOMPARE(rig.notice(), QStringLiteral("Instant AI Karaoke: Vocal Stem Muted on Deck A"));
    c.toggleKaraokeCleanCensor();
    // Drops the gain calls logged by the mute and by the censor's start, so the zero gain checked
    // below can only come from the release.
    rig.clearLogs();
    c.toggleKaraokeCleanCensor();
    QCOMPARE(rig.notice(), QStringLiteral("Clean Censor Released"));
    QVERIFY(rig.deck(D::a).stemMuted[0]);
    QVERIFY(rig.logged("set_stem_gain(0,0,0)"));
    c.toggleKaraokeVocalMute();
    QCOMPARE(rig.deck(D::a).stemGains[0], 1.0);
    QCOMPARE(rig.notice(), QStringLiteral("Instant AI Karaoke: Vocal Stem Restored"));
  }

  void recordingToggles_data() {
    QTest::addColumn<int>("phase");
    QTest::addColumn<bool>("viaArm");
    QTest::addColumn<QString>("expect");  // "start", "stop" or "none"
    QTest::newRow("arm while recording keeps the take") << int(kRecording) << true << "none";
    QTest::newRow("arm while idle starts") << int(kIdle) << true << "start";
    QTest::newRow("toggle while recording stops") << int(kRecording) << false << "stop";
    QTest::newRow("toggle while finalising does nothing") << int(kFinalising) << false << "none";
    QTest::newRow("toggle while idle starts") << int(kIdle) << false << "start";
  }
  void recordingToggles() {
    QFETCH(int, phase);
    QFETCH(bool, viaArm);
    QFETCH(QString, expect);
    ControllerRig rig("json");
    JsonStub json;
    json.recorder(phase, 0);
    rig.controller->recording().poll();
    rig.perf->recordingPath = QString::fromStdString((rig.dir / "take").string());
    rig.controller->setRecordingFormat(KavrelRecordingFormat::flac);
    // Setting up may already have signalled changes; only those of the toggle should count.
    rig.changed->clear();
    if (viaArm)
      rig.controller->toggleRecordSetArmed();
    else
      rig.controller->toggleRecording();
    const std::string log = json.log();
    // Either name of the start call will do. The path has to be the first argument, and whatever
    // follows it is left open.
    const bool started = log.find("recording_start(" + rig.perf->recordingPath.toStdString()) != std::string::npos ||
                         log.find("start_recording(" + rig.perf->recordingPath.toStdString()) != std::string::npos;
    QCOMPARE(started, expect == QStringLiteral("start"));
    QCOMPARE(json.logHas("stop_recording"), expect == QStringLiteral("stop"));
    QVERIFY(rig.changed->count() >= 1);
    if (viaArm) {
      QVERIFY(rig.state().recordSetArmed);
      // Disarming while recording stops the take.
      json.recorder(kRecording, 0);
      rig.controller->recording().poll();
      rig.controller->toggleRecordSetArmed();
      // The check above found no stop call in the rows that arm, so this one comes from the
      // disarming.
      QVERIFY(json.logHas("stop_recording"));
    }
  }

  void scratchCapture_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<std::vector<double>>("waveform");
    // The waveform left by the first, successful capture; the failing rows expect it to survive
    // unchanged.
    const std::vector<double> old{9, 9};
    QTest::newRow("captured") << QByteArray(R"({"ok":true,"waveform":[0.25,-0.5,1]})")
                              << "Captured 4.0s scratch slip loop from Deck B" << std::vector<double>{0.25, -0.5, 1};
    // One element of the wrong type rejects the whole waveform: the valid 0.25 before it is not
    // kept.
    QTest::newRow("a text in the waveform") << QByteArray(R"({"ok":true,"waveform":[0.25,"x"]})")
                                            << "Scratch capture failed: engine waveform unavailable" << old;
    // An ok reply without samples counts as a failure too, so an empty list never replaces an
    // earlier capture.
    QTest::newRow("empty waveform") << QByteArray(R"({"ok":true,"waveform":[]})")
                                    << "Scratch capture failed: engine waveform unavailable" << old;
    QTest::newRow("engine error") << QByteArray(R"({"ok":false,"error":"deck empty"})")
                                  << "Scratch capture failed: deck empty" << old;
  }
  void scratchCapture() {
    QFETCH(QByteArray, reply);
    QFETCH(QString, notice);
    QFETCH(std::vector<double>, waveform);
    ControllerRig rig("json");
    JsonStub json;
    // Gives the deck a known waveform first. On a deck with none, a failure that keeps the old
    // capture would look the same as one that clears it.
    json.reply("scratch_capture_deck_json", R"({"ok":true,"waveform":[9,9]})");
    rig.controller->captureScratchPad(D::b);
    json.reply("scratch_capture_deck_json", reply.constData());
    rig.controller->captureScratchPad(D::b);
    QCOMPARE(rig.notice(), notice);
    QCOMPARE(rig.deck(D::b).scratchWaveform, waveform);
    QVERIFY(json.logHas("scratch_capture_deck_json(1)"));
  }
};

KAVREL_TEST_SUITE(BoothActionsTest)

}  // namespace booth_test

#include "booth_test.moc"
