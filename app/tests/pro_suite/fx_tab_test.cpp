// The suite's FX tab over the logging stand-in engine: the first-start look, what the bank, FX,
// stem, division, tap and scene pills show and send, the assign targets' transport calls, and the
// preset row.
#include <QLineEdit>

#include "suite_rig.h"

using namespace kavrel::app;
using kavrel::app::test::SuiteRig;
using kavrel::widgets::SuitePill;

namespace pro_suite_fx_test {

QStringList sorted(QStringList l) {
  l.sort();
  return l;
}

class ProSuiteFxTabTest : public QObject {
  Q_OBJECT
 private slots:
  void firstStart() {
    SuiteRig rig;
    rig.open(0);
    QCOMPARE(sorted(rig.litPills()),
             sorted({"DECK A", "35 FX & CFX", "BANK A · CLUB", "Echo", "DECK A", "VOCALS", "DRUMS", "BASS", "MELODY", "1/2", "Filter",
                     "SAVE PRESET"}));
    for (const char* shown : {"FX OFF", "FX TAP TEMPO", "Vocal Echo Throw", "Drum Stutter 1/8", "Spiral Up Build"})
      QVERIFY2(rig.pill(QString::fromUtf8(shown)) != nullptr, shown);
    QVERIFY(rig.suite()->findChild<SuitePill*>(QStringLiteral("pro_fx_item_1")) != nullptr);
    QVERIFY(!rig.pill(QStringLiteral("MERGE DROP!"))->active());
    struct Shown {
      const char* slider;
      const char* text;
    };
    for (const Shown& c : {Shown{"WET / DEPTH", "55%"}, Shown{"PARAM / FB", "55%"}, Shown{"TONE / COLOR", "50%"},
                           Shown{"DECK A CFX SWEEP", "0.00"}, Shown{"MERGE FX BUILD", "0%"}})
      QCOMPARE(rig.sliderText(QString::fromUtf8(c.slider)), QString::fromUtf8(c.text));
    // Each bank offers its own chips of the one catalogue.
    for (const auto& [bank, count] : {std::pair{"BANK A · CLUB", 13}, {"BANK B · CREATIVE", 13}, {"BANK C · FILTER & TRANSITION", 9}}) {
      rig.press(QString::fromUtf8(bank));
      int chips = 0;
      for (SuitePill* p : rig.suite()->findChildren<SuitePill*>())
        if (p->isVisibleTo(rig.suite()) && p->objectName().startsWith(QStringLiteral("pro_fx_item_"))) ++chips;
      QCOMPARE(chips, count);
    }
  }

  void chipsPresetsAndBanks() {
    SuiteRig rig;
    ProDjDeckFxService& fx = rig.fx();
    rig.open(0);
    rig.press(QStringLiteral("Phaser"));
    QCOMPARE(std::tie(fx.extendedFxId, fx.extendedFxEnabled, fx.extendedFxDivisionBeats), std::make_tuple(7, true, 8.0));
    QVERIFY(rig.lit(QStringLiteral("FX ON")) && rig.lit(QStringLiteral("8B")) && rig.lit(QStringLiteral("Phaser")));
    // Another bank offers other chips; the selection and its parameters stay.
    rig.press(QStringLiteral("BANK B · CREATIVE"));
    QVERIFY(rig.suite()->findChild<SuitePill*>(QStringLiteral("pro_fx_item_7")) == nullptr ||
            !rig.suite()->findChild<SuitePill*>(QStringLiteral("pro_fx_item_7"))->isVisibleTo(rig.suite()));
    QCOMPARE(std::tie(fx.extendedFxId, fx.extendedFxEnabled, fx.extendedFxWet), std::make_tuple(7, true, 0.6));
    QVERIFY(rig.lit(QStringLiteral("FX ON")) && rig.lit(QStringLiteral("8B")));

    // A preset lights only while the FX is on with its effect; the chip stays lit when it is off.
    rig.press(QStringLiteral("Drum Stutter 1/8"));
    QVERIFY(rig.lit(QStringLiteral("Drum Stutter 1/8")) && rig.lit(QStringLiteral("Stutter")));
    rig.press(QStringLiteral("FX ON"));
    QVERIFY(rig.pill(QStringLiteral("FX OFF")) != nullptr);
    QVERIFY(rig.lit(QStringLiteral("Stutter")) && !rig.lit(QStringLiteral("Drum Stutter 1/8")));

    // Stems: switching off the last one lights all four again.
    QCOMPARE(fx.extendedFxStemMask, 2);  // the preset's drums only
    QVERIFY(rig.lit(QStringLiteral("DRUMS")) && !rig.lit(QStringLiteral("VOCALS")));
    rig.press(QStringLiteral("DRUMS"));
    for (const char* stem : {"VOCALS", "DRUMS", "BASS", "MELODY"}) QVERIFY2(rig.lit(QString::fromUtf8(stem)), stem);

    // Divisions light within 0.01 of their value.
    rig.press(QStringLiteral("RMX: STUTTER"));
    QVERIFY(rig.lit(QStringLiteral("1/4")));
    fx.setExtendedFxDivision(0.0625);
    for (const char* div : {"1/8", "1/4", "1/2", "3/4", "1B", "2B", "4B", "8B"}) QVERIFY2(!rig.lit(QString::fromUtf8(div)), div);

    // SAVE PRESET: a blank name stores nothing; the field is cleared either way.
    auto* field = rig.suite()->findChild<QLineEdit*>();
    QTest::keyClicks(field, QStringLiteral("   "));
    rig.press(QStringLiteral("SAVE PRESET"));
    QCOMPARE(fx.fxPresets().size(), std::size_t(3));
    QCOMPARE(field->text(), QString());
    QTest::keyClicks(rig.suite()->findChild<QLineEdit*>(), QStringLiteral("Stutter Wash"));
    rig.press(QStringLiteral("SAVE PRESET"));
    QCOMPARE(fx.fxPresets().back().name, QStringLiteral("Stutter Wash"));
    QVERIFY(rig.pill(QStringLiteral("Stutter Wash")) != nullptr);
    QCOMPARE(rig.suite()->findChild<QLineEdit*>()->text(), QString());
  }

  void tapTempo() {
    SuiteRig rig;
    std::int64_t now = 50000;
    rig.fx().monotonicMs = [&now] { return now; };
    rig.open(0);
    QVERIFY(rig.pill(QStringLiteral("RESET TAP")) == nullptr);
    rig.press(QStringLiteral("FX TAP TEMPO"));
    now += 500;
    rig.press(QStringLiteral("FX TAP TEMPO"));
    QVERIFY(rig.lit(QStringLiteral("FX TAP 120.0")));
    QVERIFY(rig.pill(QStringLiteral("RESET TAP")) != nullptr && !rig.lit(QStringLiteral("RESET TAP")));
    rig.press(QStringLiteral("RESET TAP"));
    QVERIFY(rig.pill(QStringLiteral("RESET TAP")) == nullptr);
    QVERIFY(!rig.lit(QStringLiteral("FX TAP TEMPO")));
  }

  void assignTargetsReachTheirDecks() {
    SuiteRig rig;
    rig.open(0);
    rig.press(QStringLiteral("MASTER"));
    rig.clearLogs();
    rig.press(QStringLiteral("Phaser"));  // 8 beats, wet 0.6
    for (const char* line : {"transport(0,22,7,0.6)", "transport(1,22,7,0.6)", "transport(2,22,0,0)", "transport(3,22,0,0)",
                             "transport(0,23,0.55,0.5)", "transport(1,23,0.55,0.5)", "transport(0,24,8,15)", "transport(1,24,8,15)"})
      QVERIFY2(rig.logged(line), line);
    rig.clearLogs();
    rig.press(QStringLiteral("REL: ECHO OUT"));
    QVERIFY(rig.logged("transport(0,26,2,0)") && rig.logged("transport(1,26,2,0)") && !rig.logged("transport(2,26,2,0)"));
    QVERIFY(rig.pill(QStringLiteral("FX OFF")) != nullptr);

    rig.press(QStringLiteral("ALL 4"));
    rig.clearLogs();
    rig.press(QStringLiteral("Reverb"));  // wet 0.45
    for (int d = 0; d < 4; ++d) QVERIFY(rig.logged(QStringLiteral("transport(%1,22,4,0.45)").arg(d).toStdString()));
  }
};

KAVREL_TEST_SUITE(ProSuiteFxTabTest)

}  // namespace pro_suite_fx_test

#include "fx_tab_test.moc"
