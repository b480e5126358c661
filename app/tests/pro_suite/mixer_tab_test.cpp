// The suite's mixer, mic and DVS tab over the logging stand-in engine: the first-start look, the
// limiter toggle, the headroom tolerance, a kill giving the band back its gain, the mic routes and
// the per-deck DVS mode.
#include "crates/tools/pro_library_edit_service.h"
#include "state/mixer_controller.h"
#include "suite_rig.h"

using namespace kavrel::app;
using kavrel::app::test::SuiteRig;

namespace pro_suite_mixer_test {

// Takes a copy and sorts it, so lists compare regardless of pill order while duplicates still
// count.
QStringList sorted(QStringList l) {
  l.sort();
  return l;
}

// Each slot opens tab 2 on a fresh rig. Mixer values are set through the service or the
// controller's mixer where no pill offers them, and pills are pressed for the rest.
class ProSuiteMixerTabTest : public QObject {
  Q_OBJECT
 private slots:
  void firstStart() {
    SuiteRig rig;
    rig.open(2);
    // Compares the complete set, so an extra lit pill fails just as a missing one does.
    QCOMPARE(sorted(rig.litPills()),
             sorted({"DECK A", "Mixer / Mic / DVS", "ISOLATOR (FULL KILL)", "OFF", "LOG CLUB", "0 dB", "LIMITER -1.0 dBTP", "TO MASTER",
                     "TO REC", "INTERNAL", "Vinyl 1 kHz", "PREAMP: PHONO", "JOG: VINYL MODE"}));
    struct Shown {
      const char* slider;
      const char* text;
    };
    for (const Shown& c : {Shown{"BOOTH VOL", "80%"}, Shown{"XFADER CONTOUR", "0.50"}, Shown{"XFADER CUT-IN", "0.0%"},
                           Shown{"MIC LEVEL", "0%"}, Shown{"MIC LOW / MID / HI", "L:0"}, Shown{"MIC FX REVERB", "0%"},
                           Shown{"JOG SENSITIVITY", "1.00x"}, Shown{"DVS NOISE FLOOR", "-42 dB"}})
      QCOMPARE(rig.sliderText(QString::fromUtf8(c.slider)), QString::fromUtf8(c.text));
  }

  void mixerPills() {
    SuiteRig rig;
    ProDjDeckFxService& fx = rig.fx();
    rig.open(2);
    // The two EQ curves are exclusive.
    rig.press(QStringLiteral("CLASSIC EQ (-23 dB)"));
    QVERIFY(rig.lit(QStringLiteral("CLASSIC EQ (-23 dB)")) && !rig.lit(QStringLiteral("ISOLATOR (FULL KILL)")));

    // One pill serves both limits: a press changes its label, and it stays lit either way.
    rig.press(QStringLiteral("LIMITER -1.0 dBTP"));
    QVERIFY(rig.lit(QStringLiteral("LIMITER -0.3 dBTP")));
    rig.press(QStringLiteral("LIMITER -0.3 dBTP"));
    QVERIFY(rig.lit(QStringLiteral("LIMITER -1.0 dBTP")));

    // -4.5 is 1.5 dB from both neighbours and lights none; -6.05 below is only 0.05 dB off and
    // lights "-6 dB".
    fx.setHeadroomDb(-4.5);
    for (const char* db : {"0 dB", "-3 dB", "-6 dB", "-9 dB", "-12 dB"}) QVERIFY2(!rig.lit(QString::fromUtf8(db)), db);
    fx.setHeadroomDb(-6.05);
    QVERIFY(rig.lit(QStringLiteral("-6 dB")));

    // A kill gives the band back the gain it had before, not 0 dB.
    rig.controller->mixer().setEq(KavrelDeckId::a, std::nullopt, std::nullopt, -7.5);
    rig.clearLogs();
    rig.press(QStringLiteral("KILL LOW"));
    QVERIFY(rig.lit(QStringLiteral("KILL LOW")));
    QVERIFY2(rig.logged("set_eq(0,0,0,-60)"), rig.engineLog().c_str());
    rig.press(QStringLiteral("KILL HI"));
    QVERIFY(rig.lit(QStringLiteral("KILL LOW")) && rig.lit(QStringLiteral("KILL HI")));
    rig.clearLogs();
    rig.press(QStringLiteral("KILL LOW"));
    // Only the low band returns to -7.5; the high band, still killed, stays at -60.
    QVERIFY2(rig.logged("set_eq(0,-60,0,-7.5)"), rig.engineLog().c_str());

    rig.press(QStringLiteral("AUTO TALKOVER"));
    // Talkover is the bit worth 8: 5 + 8 = 13, and the second press takes it off again without
    // touching bits 4 and 1.
    QCOMPARE(fx.micRouteMask, 13);
    rig.press(QStringLiteral("AUTO TALKOVER"));
    QCOMPARE(fx.micRouteMask, 5);

    rig.press(QStringLiteral("FADER START A"));
    rig.press(QStringLiteral("JOG: VINYL MODE"));
    QVERIFY(rig.lit(QStringLiteral("FADER START A")) && !rig.lit(QStringLiteral("JOG: CDJ MODE")));
    // The jog pill acts on the selected deck, A, so only index 0 changes.
    QCOMPARE(fx.vinylMode, (std::array<bool, 4>{false, true, true, true}));
  }

  void dvsModeFollowsTheDeck() {
    SuiteRig rig;
    rig.open(2);
    rig.press(QStringLiteral("DECK C"));
    QVERIFY(rig.pill(QStringLiteral("FADER START C")) != nullptr);
    rig.clearLogs();
    rig.press(QStringLiteral("RELATIVE"));
    QVERIFY(rig.logged("transport(2,37,1,0)"));
    const std::string log = rig.engineLog();
    // The first and last match being the same means the text occurs once; the check above has
    // already ruled out no match.
    QCOMPARE(log.find(",37,"), log.rfind(",37,"));  // deck C only
    QCOMPARE(ProLibraryEditService::of(*rig.controller).dvsModes, (std::array<int, 4>{0, 0, 1, 0}));
    QVERIFY(rig.lit(QStringLiteral("RELATIVE")));
    rig.press(QStringLiteral("DECK A"));
    // The mode is kept per deck, so returning to A shows its own setting, not the one just given
    // to C.
    QVERIFY(rig.lit(QStringLiteral("INTERNAL")) && !rig.lit(QStringLiteral("RELATIVE")));
    rig.press(QStringLiteral("Timecode CD 2.5 kHz"));
    rig.press(QStringLiteral("PREAMP: PHONO"));
    // The preamp pill shows its other label after the press and is unlit in that state.
    QVERIFY(rig.lit(QStringLiteral("Timecode CD 2.5 kHz")) && !rig.lit(QStringLiteral("PREAMP: LINE")));
  }
};

KAVREL_TEST_SUITE(ProSuiteMixerTabTest)

}  // namespace pro_suite_mixer_test

#include "mixer_tab_test.moc"
