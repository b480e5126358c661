// The suite's audio and pads tab over the logging stand-in engine: the device pills from a list
// of six (a nameless and an id-less one among them), rate and buffer reopening the device and
// saved without the device, the master lock, the pad cycle, flip and pitch-play per deck and the
// shortcut list.
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include "crates/tools/pro_library_edit_service.h"
#include "performance/pads/performance_pads_service.h"
#include "suite_rig.h"
#include "widgets/pro_suite/pro_suite_tabs.h"

using namespace kavrel::app;
using kavrel::app::test::ProDjSuiteDialog;
using kavrel::app::test::SuiteRig;

namespace pro_suite_audio_test {

class ProSuiteAudioTabTest : public QObject {
  Q_OBJECT
 private slots:
  void devicesRateAndBuffer() {
    SuiteRig rig;
    rig.stub.setDevicesJson(
        R"([{"id":"pa:0","name":"Studio Out"},{"id":"pa:1"},{"name":"No Id"},{"id":"pa:3","name":"Booth"},)"
        R"({"id":"pa:4","name":"Phones"},{"id":"pa:5","name":"Sixth"}])");
    ProLibraryEditService& lib = ProLibraryEditService::of(*rig.controller);
    rig.open(7);
    // A device without a name is shown by its id, and one without an id is still listed. The row
    // stops at five pills, so the sixth device has none.
    for (const char* shown : {"Studio Out", "pa:1", "No Id", "Booth", "Phones"}) QVERIFY2(rig.pill(QString::fromUtf8(shown)) != nullptr, shown);
    QVERIFY(rig.pills(QStringLiteral("Sixth")).isEmpty());

    // Without an id there is nothing to select, so the press leaves the chosen device unset and
    // the pill dark.
    rig.press(QStringLiteral("No Id"));
    QVERIFY(!lib.deviceId.has_value() && !rig.lit(QStringLiteral("No Id")));
    rig.press(QStringLiteral("Booth"));
    QVERIFY(rig.lit(QStringLiteral("Booth")) && !rig.lit(QStringLiteral("Studio Out")));

    rig.clearLogs();
    rig.press(QStringLiteral("48.0 kHz"));
    rig.press(QStringLiteral("512"));
    QVERIFY(rig.lit(QStringLiteral("512")) && !rig.lit(QStringLiteral("256")) && rig.lit(QStringLiteral("48.0 kHz")));
    // Each of the two presses may log its own open, so the last one is read: it must carry the
    // rate, the buffer and the device chosen earlier together. The 23 skipped characters are the
    // length of "open_audio_device_json(", and the text runs up to the closing bracket at the
    // line's end.
    const std::string log = rig.engineLog();
    const auto last = log.rfind("open_audio_device_json(");
    QVERIFY2(last != std::string::npos, log.c_str());
    const std::string json = log.substr(last + 23, log.find(")\n", last) - last - 23);
    const QJsonObject open = QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
    QCOMPARE(open.value(QStringLiteral("deviceId")).toString(), QStringLiteral("pa:3"));
    QCOMPARE(open.value(QStringLiteral("sampleRate")).toInt(), 48000);
    QCOMPARE(open.value(QStringLiteral("bufferFrames")).toInt(), 512);
    QCOMPARE(open.value(QStringLiteral("shareMode")).toString(), QStringLiteral("shared"));
    // The speakers pill reopens the device too.
    rig.clearLogs();
    rig.press(QStringLiteral("COMPUTER SPEAKERS"));
    QVERIFY(!rig.lit(QStringLiteral("COMPUTER SPEAKERS")));
    QVERIFY2(rig.engineLog().find("open_audio_device_json(") != std::string::npos, rig.engineLog().c_str());

    QFile file(rig.home.file(QStringLiteral("pro_library_edit_v1.json")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The file is searched as raw text, so the device id would be noticed under any key.
    const QByteArray saved = file.readAll();
    QVERIFY2(saved.contains("512") && !saved.contains("pa:3"), saved.constData());

    // No list from the engine: no interfaces row.
    rig.stub.setDevicesJson("{\"error\":\"down\"}");
    rig.press(QStringLiteral("44.1 kHz"));
    QVERIFY(!rig.lines().contains(QStringLiteral("INTERFACES:")));
  }

  void deckActionsAndPads() {
    SuiteRig rig;
    ProDjDeckFxService& fx = rig.fx();
    PerformancePadsService& pads = PerformancePadsService::of(*rig.controller);
    ProDjSuiteDialog* s = rig.open(7);
    s->setDeck(KavrelDeckId::b);
    rig.press(QStringLiteral("SET DECK B MASTER"));
    QVERIFY(rig.lit(QStringLiteral("MASTER: DECK B (LOCKED)")));
    QCOMPARE(fx.manualMasterDeck, std::optional(KavrelDeckId::b));
    // The same pill sets and releases the lock, but its label changes with the state, so the
    // second press has to use the new label.
    rig.press(QStringLiteral("MASTER: DECK B (LOCKED)"));
    QVERIFY(!fx.manualMasterDeck && rig.pill(QStringLiteral("SET DECK B MASTER")) != nullptr);

    // Key sync without another loaded deck changes nothing.
    rig.loadTrack(KavrelDeckId::b, QStringLiteral("solo"));
    // Cleared after the load, so that an empty log speaks for the key sync press alone.
    rig.clearLogs();
    rig.press(QStringLiteral("KEY SYNC DECK B"));
    QVERIFY2(rig.engineLog().empty(), rig.engineLog().c_str());

    // The pitch-play range belongs to the deck.
    s->setDeck(KavrelDeckId::a);
    // The first step goes through the service rather than a pill, and the events are processed so
    // that the tab shows the new label before it is pressed.
    pads.cyclePitchPlayRange(KavrelDeckId::a);
    QApplication::processEvents();
    rig.press(QStringLiteral("PITCH PLAY RANGE: UP"));
    QVERIFY(rig.pill(QStringLiteral("PITCH PLAY RANGE: DOWN")) != nullptr);
    // Index 1 is deck B, whose range stays at 1 although deck A's was moved twice. The flip loop
    // below is checked the same way: on for deck A, still off for deck B.
    QCOMPARE(pads.pitchPlayRange[1], 1);
    rig.press(QStringLiteral("FLIP LOOP: OFF"));
    QVERIFY(rig.lit(QStringLiteral("FLIP LOOP: ON")) && !pads.flipLoop[1]);

    // A copy is changed and handed back through updateUserPad. The two parameters get distinct
    // values so that a reset or a swap during the cycle would show.
    UserPadAssignment pad = fx.userPads()[2];
    pad.actionKind = QStringLiteral("key_shift");
    pad.paramA = 3;
    pad.paramB = -2;
    fx.updateUserPad(2, pad);
    // Every pad's cycle pill has the same label, so the third one is picked by position. Pads
    // count from 0 in the service and from 1 on screen, which makes this PAD 3.
    rig.press(rig.pills(QStringLiteral("CYCLE ACTION")).at(2));
    const UserPadAssignment next = fx.userPads()[2];
    // The kind moves from key_shift to auto_loop and the label becomes the new kind in capitals,
    // while both parameters are carried over.
    QCOMPARE(next.actionKind, QStringLiteral("auto_loop"));
    QCOMPARE(next.label, QStringLiteral("AUTO_LOOP"));
    QCOMPARE(next.paramA, 3.0);
    QCOMPARE(next.paramB, -2.0);
    QVERIFY(rig.lines().contains(QStringLiteral("PAD 3: AUTO_LOOP (auto_loop)")));

    QVERIFY(rig.lines().contains(QStringLiteral("play_a: [Space]")));
  }

  void padCycle() {
    struct Case {
      const char* from;
      const char* to;
    };
    // The cycle wraps from key_shift back to auto_loop. A kind it does not know, or an empty one,
    // also leads to auto_loop, so a press gets any pad back into the cycle.
    for (const Case& c : {Case{"auto_loop", "beat_jump"}, Case{"groove", "sampler"}, Case{"hot_cue", "key_shift"},
                          Case{"key_shift", "auto_loop"}, Case{"mystery", "auto_loop"}, Case{"", "auto_loop"}})
      QCOMPARE(kavrel::widgets::nextUserPadKind(QString::fromUtf8(c.from)), QString::fromUtf8(c.to));
  }
};

KAVREL_TEST_SUITE(ProSuiteAudioTabTest)

}  // namespace pro_suite_audio_test

#include "audio_tab_test.moc"
