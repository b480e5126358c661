// The suite's groove and sampler tab over the logging stand-in engine: kits, capture and release
// on the selected deck, the roll tolerance, the pad pills firing and recording into a sequence
// that reaches the preferences file, and the output route pills.
#include <QProcess>

#include "suite_rig.h"

using namespace kavrel::app;
using kavrel::app::test::SuiteRig;

namespace pro_suite_groove_test {

// Counts how often a label occurs among the lit pills. rig.lit() can't do this, because it is true
// only when exactly one visible pill has the label, and several pills here share "OFF".
int litCount(const SuiteRig& rig, const QString& label) { return static_cast<int>(rig.litPills().count(label)); }

// Each slot builds its own rig on tab 1 and presses pills by label. It then checks three places
// that must agree: the engine log, the service's per-deck arrays and the lit pills.
class ProSuiteGrooveTabTest : public QObject {
  Q_OBJECT
 private slots:
  void grooveActsOnTheSelectedDeck() {
    SuiteRig rig;
    ProDjDeckFxService& fx = rig.fx();
    rig.open(1);
    rig.press(QStringLiteral("DECK B"));
    // Cleared after the deck switch, so the log holds only what the kit press sends.
    rig.clearLogs();
    rig.press(QStringLiteral("Breakbeat"));
    QVERIFY(rig.logged("transport(1,31,1,2)"));
    // A raw prefix search rather than logged(), which matches one complete line: here no call for
    // deck index 0 may appear, whatever its last arguments.
    QVERIFY(rig.engineLog().find("transport(0,31") == std::string::npos);
    QVERIFY(rig.lit(QStringLiteral("SINGLE MODE (DRUM SWAP)")) && rig.lit(QStringLiteral("Breakbeat")));
    // A kit pressed in multi mode keeps multi mode.
    rig.press(QStringLiteral("MULTI MODE (LAYER)"));
    rig.press(QStringLiteral("UK Garage"));
    // Index 1 is deck B. The second kit changed the pattern to 6 but left the mode at 2.
    QCOMPARE(std::tie(fx.grooveMode[1], fx.groovePattern[1]), std::make_tuple(2, 6));

    rig.press(QStringLiteral("DECK A"));
    QVERIFY(rig.lit(QStringLiteral("House 4x4")) && !rig.lit(QStringLiteral("UK Garage")));
    QVERIFY(!rig.lit(QStringLiteral("MULTI MODE (LAYER)")));

    rig.press(QStringLiteral("DECK B"));
    rig.clearLogs();
    rig.press(QStringLiteral("DRUM CAPTURE (4B)"));
    QVERIFY(rig.logged("transport(1,34,4,0)"));
    QVERIFY(rig.lit(QStringLiteral("Captured Drums")));

    rig.press(QStringLiteral("1.0B"));
    rig.press(QStringLiteral("BACKSPIN"));
    // The release also ended the roll pressed just before it, so three groups now show their own
    // "OFF".
    QCOMPARE(litCount(rig, QStringLiteral("OFF")), 3);  // mode, roll and trans
    QVERIFY(!rig.lit(QStringLiteral("1.0B")));

    // The roll pills light within 0.01 beats.
    fx.setGrooveDrumRoll(KavrelDeckId::b, 0.995);
    // 0.995 is 0.005 away from 1.0 and lights the pill; 0.98 below is 0.02 away and does not.
    QVERIFY(rig.lit(QStringLiteral("1.0B")));
    fx.setGrooveDrumRoll(KavrelDeckId::b, 0.98);
    QVERIFY(!rig.lit(QStringLiteral("1.0B")));
    // 0.98 is not near zero either, so the roll's "OFF" stays dark and only the other two count.
    QCOMPARE(litCount(rig, QStringLiteral("OFF")), 2);

    // Presets light with their mode and kit.
    rig.press(QStringLiteral("Afro Layer"));
    QVERIFY(rig.lit(QStringLiteral("Afro Layer")) && rig.lit(QStringLiteral("MULTI MODE (LAYER)")) && rig.lit(QStringLiteral("Afro Perc")));
    QCOMPARE(fx.grooveGain[1], 0.85);
    QCOMPARE(rig.sliderText(QStringLiteral("DRUM GAIN")), QStringLiteral("85%"));
  }

  void padsFireAndRecordASequence() {
    SuiteRig rig;
    ProDjDeckFxService& fx = rig.fx();
    std::int64_t now = 1000;
    // The service reads `now` by reference, so adding 500 moves its clock without any waiting.
    fx.monotonicMs = [&now] { return now; };
    rig.open(1);
    rig.clearLogs();
    rig.press(QStringLiteral("PAD 3"));
    QVERIFY(rig.lit(QStringLiteral("PAD 3")));
    QVERIFY(rig.slider(QStringLiteral("PAD 3 GAIN")) != nullptr);
    // Pads count from 1 on the pills and from 0 in the engine and in samplerModes, so PAD 3 is
    // index 2.
    QVERIFY2(rig.logged("trigger_sampler(2,1)"), rig.engineLog().c_str());

    rig.press(QStringLiteral("Loop"));
    QCOMPARE(fx.samplerModes[2], SamplerTriggerMode::loop);
    rig.press(QStringLiteral("SAMPLE SYNC"));
    QVERIFY(rig.lit(QStringLiteral("SAMPLE SYNC")) && !rig.lit(QStringLiteral("SAMPLE QUANTIZE")));

    rig.press(QStringLiteral("REC SEQ"));
    QVERIFY(rig.lit(QStringLiteral("STOP & SAVE SEQ")));
    now += 500;
    rig.press(QStringLiteral("PAD 3"));
    rig.press(QStringLiteral("STOP & SAVE SEQ"));
    QVERIFY(!rig.lit(QStringLiteral("REC SEQ")));
    QProcess jq;
    // The filter skips null slots and -r prints names without quotes, so the output "SEQ 1" also
    // proves that no other slot was filled.
    jq.start(QStringLiteral("jq"), {QStringLiteral("-r"), QStringLiteral(".sequences[] | select(. != null) | .name"),
                                    rig.home.file(QStringLiteral("pro_dj_prefs_v1.json"))});
    QVERIFY(jq.waitForFinished(10000));
    QCOMPARE(jq.readAllStandardOutput().trimmed(), QByteArray("SEQ 1"));

    // An empty slot neither plays nor lights; a recorded one does.
    rig.press(QStringLiteral("SLOT 2"));
    // Slot 1 stays selected after the press on the empty slot, which is why PLAY SEQ has something
    // to play.
    QVERIFY(!rig.lit(QStringLiteral("SLOT 2")) && rig.lit(QStringLiteral("SLOT 1")));
    rig.press(QStringLiteral("PLAY SEQ"));
    QVERIFY(rig.lit(QStringLiteral("STOP PLAY")));
    rig.press(QStringLiteral("STOP PLAY"));
    QVERIFY(!rig.lit(QStringLiteral("PLAY SEQ")));
  }

  void routesCompareAsText() {
    SuiteRig rig;
    rig.open(1);
    rig.press(QStringLiteral("OUT: Cue Only"));
    QVERIFY(rig.lit(QStringLiteral("OUT: Cue Only")) && rig.fx().samplerCue);
    rig.fx().samplerOutputRoute = QStringLiteral("master");
    // Writing the field directly sends no signal, so the test emits changed() itself to make the
    // tab refresh. The lower-case text then matches none of the three pills.
    emit rig.fx().changed();
    for (const char* route : {"OUT: Master", "OUT: Master + Cue", "OUT: Cue Only"}) QVERIFY2(!rig.lit(QString::fromUtf8(route)), route);
  }
};

KAVREL_TEST_SUITE(ProSuiteGrooveTabTest)

}  // namespace pro_suite_groove_test

#include "groove_tab_test.moc"
