// The suite's DMX lighting tab over the logging stand-in engine: the first-start look, the host
// field (a blank one changes nothing), the macros against the manual override, the pan slider
// leaving the tilt alone, the transmit switch, and a bypassed fixture kept over a restart.
#include "crates/tools/pro_library_edit_service.h"
#include "suite_rig.h"

using namespace kavrel::app;
using kavrel::app::test::ProDjSuiteDialog;
using kavrel::app::test::SuiteRig;
using kavrel::widgets::ProSuiteField;

namespace pro_suite_dmx_test {

// Every slot builds its own SuiteRig, opens the suite at tab 4 and presses pills by the label they
// show at that moment. What the tab then displays is compared with the fields of the
// ProLibraryEditService tied to the rig's controller, so a press has to reach both the service and
// the screen. No state passes from one slot to the next.
class ProSuiteDmxTabTest : public QObject {
  Q_OBJECT
 private slots:
  void firstStart() {
    SuiteRig rig;
    ProDjSuiteDialog* s = rig.open(4);
    QCOMPARE(s->text(ProSuiteField::dmxHost).text(), QStringLiteral("255.255.255.255"));
    const QStringList lines = rig.lines();
    QVERIFY(lines.contains(QStringLiteral("DMX Ready")));
    QVERIFY(lines.contains(QStringLiteral("Booth Wash L · Group Wash · CH 1..8 (8ch)")));
    for (const char* scene : {"Amber Club", "Cobalt Deep", "Coral Peak", "Emerald Break", "Strobe Impact"})
      QVERIFY2(rig.pill(QString::fromUtf8(scene)) != nullptr, scene);
    // Scene and mode pills light separately: a scene is lit together with Auto Follow.
    QVERIFY(rig.lit(QStringLiteral("Amber Club")) && rig.lit(QStringLiteral("Auto Follow")) && !rig.lit(QStringLiteral("Blackout")));
    QCOMPARE(rig.pills(QStringLiteral("ENABLED")).size(), 5);
    struct Shown {
      const char* slider;
      const char* text;
    };
    for (const Shown& c : {Shown{"RED", "232"}, Shown{"GREEN", "163"}, Shown{"BLUE", "61"}, Shown{"DIMMER", "230"}, Shown{"STROBE", "0"},
                           Shown{"PAN / TILT", "128"}})
      QCOMPARE(rig.sliderText(QString::fromUtf8(c.slider)), QString::fromUtf8(c.text));
    // Choosing a scene must also put out the one lit before, so both pills are checked.
    rig.press(QStringLiteral("Coral Peak"));
    QVERIFY(rig.lit(QStringLiteral("Coral Peak")) && !rig.lit(QStringLiteral("Amber Club")));
  }

  void hostMacrosAndOverride() {
    SuiteRig rig;
    ProLibraryEditService& lib = ProLibraryEditService::of(*rig.controller);
    ProDjSuiteDialog* s = rig.open(4);
    // Three spaces count as blank, so the broadcast default stays. The second try is stored
    // without its outer spaces.
    s->text(ProSuiteField::dmxHost).setText(QStringLiteral("   "));
    rig.press(QStringLiteral("APPLY HOST"));
    QCOMPARE(lib.dmxTargetHost, QStringLiteral("255.255.255.255"));
    s->text(ProSuiteField::dmxHost).setText(QStringLiteral(" 127.0.0.1 "));
    rig.press(QStringLiteral("APPLY HOST"));
    QCOMPARE(lib.dmxTargetHost, QStringLiteral("127.0.0.1"));

    rig.press(QStringLiteral("Blackout"));
    QVERIFY(rig.lit(QStringLiteral("Blackout")) && !rig.lit(QStringLiteral("Auto Follow")));
    rig.press(QStringLiteral("Blackout"));
    QVERIFY(!rig.lit(QStringLiteral("Blackout")) && rig.lit(QStringLiteral("Auto Follow")));

    // The pan slider moves the pan only and rounds to a whole value.
    rig.slider(QStringLiteral("PAN / TILT"))->dragTo(200.6);
    QApplication::processEvents();
    // 200.6 becomes 201, where cutting off the fraction would give 200. Tilt stays at its starting
    // 128 although the slider's label names both.
    QCOMPARE(lib.dmxManualPan, 201);
    QCOMPARE(lib.dmxManualTilt, 128);
    QCOMPARE(rig.sliderText(QStringLiteral("PAN / TILT")), QStringLiteral("201"));
    QVERIFY(lib.dmxManualOverride && !rig.lit(QStringLiteral("Auto Follow")));
    // Blackout goes on top of the manual override left by the drag, so the one press of Auto
    // Follow has to clear both flags.
    rig.press(QStringLiteral("Blackout"));
    rig.press(QStringLiteral("Auto Follow"));
    QVERIFY(rig.lit(QStringLiteral("Auto Follow")) && !lib.dmxBlackout && !lib.dmxManualOverride);

    // The switch renames itself when pressed, so it is turned off under its new label.
    rig.press(QStringLiteral("START LIVE DMX TX"));
    QVERIFY(rig.lit(QStringLiteral("ART-NET LIVE TX: ON")) && lib.dmxLiveTimerRunning());
    rig.press(QStringLiteral("ART-NET LIVE TX: ON"));
    QVERIFY(rig.pill(QStringLiteral("START LIVE DMX TX")) != nullptr && !lib.dmxLiveTimerRunning());
  }

  void bypassedFixtureSurvivesARestart() {
    SuiteRig rig;
    rig.open(4);
    rig.press(rig.pills(QStringLiteral("ENABLED")).at(1));
    // The bypassed fixture's pill changes its label and drops out of this list: five less one is
    // four.
    QCOMPARE(rig.pills(QStringLiteral("ENABLED")).size(), 4);
    QVERIFY(!rig.lit(QStringLiteral("BYPASSED")));
    // The id is copied out now because the list is read through a controller that is about to go.
    const QString id = ProLibraryEditService::of(*rig.controller).dmxFixtures.at(1).id;

    rig.dropController();
    rig.makeController();
    const auto& fixtures = ProLibraryEditService::of(*rig.controller).dmxFixtures;
    QCOMPARE(fixtures.size(), std::size_t{5});
    QCOMPARE(fixtures.at(1).id, id);
    // The neighbour is checked too, so a restart that bypassed every fixture would fail.
    QVERIFY(!fixtures.at(1).enabled && fixtures.at(0).enabled);
    rig.open(4);
    QVERIFY(rig.pill(QStringLiteral("BYPASSED")) != nullptr);
  }
};

KAVREL_TEST_SUITE(ProSuiteDmxTabTest)

}  // namespace pro_suite_dmx_test

#include "dmx_tab_test.moc"
