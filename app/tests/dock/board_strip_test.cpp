// The board strip: its dials and keys call the hardware controller (and through its app actions
// the engine), it shows what the hardware controller reports from a connected controller, and
// its texts follow the hardware controller's type, channel and division.
#include <QtTest>

#include "design/k_knob.h"
#include "dock_rig.h"
#include "theme/console_palette.h"
#include "widgets/dock/board_sync_strip.h"

using namespace kavrel::app;
using kavrel::app::test::DockRig;
using kavrel::widgets::BoothBoardSyncStrip;
using kavrel::widgets::DeckKey;
using kavrel::widgets::MiniBoardDial;

namespace dock_board_strip_test {

// Each test calls this once on a fresh rig, because the call toggles the strip rather than setting
// it visible. The lookup goes by object name, and callers check the result against null before
// using the strip.
BoothBoardSyncStrip* showStrip(DockRig& rig) {
  rig.dock->toggleBoardStrip();
  return rig.find<BoothBoardSyncStrip>(QStringLiteral("booth_board_sync_strip"));
}

QString keyText(DockRig& rig, const char* name) {
  DeckKey* k = rig.key(QString::fromLatin1(name));
  return k ? k->face().text : QStringLiteral("<none>");
}

// Qt Test runs each private slot as a test function, and texts_data supplies the rows for texts.
// Since Q_OBJECT sits in a .cpp file, the .moc include at the end must stay.
class BoardStripTest : public QObject {
  Q_OBJECT
 private slots:
  void texts_data() {
    // Type indexes outside the list are clamped to its ends: -3 gives the first name, ECHO, and 9
    // gives the last, VINYL BRAKE. The division text is appended unchanged.
    QTest::addColumn<QString>("got");
    QTest::addColumn<QString>("expected");
    QTest::newRow("type below the list") << BoothBoardSyncStrip::fxTypeText(-3, "1B") << "ECHO 1B";
    QTest::newRow("type beyond the list") << BoothBoardSyncStrip::fxTypeText(9, "3/4") << "VINYL BRAKE 3/4";
    QTest::newRow("loop roll") << BoothBoardSyncStrip::fxTypeText(5, "1/2") << "LOOP ROLL 1/2";
    QTest::newRow("channel 0") << BoothBoardSyncStrip::channelText(0) << "CH1";
    QTest::newRow("channel 1") << BoothBoardSyncStrip::channelText(1) << "CH2";
    QTest::newRow("channel 2") << BoothBoardSyncStrip::channelText(2) << "MST";
    QTest::newRow("half") << MiniBoardDial::percentText(0.5) << "50%";
    // 0.785 is 78.5 %, which rounds up to 79 rather than being cut to 78.
    QTest::newRow("rounded") << MiniBoardDial::percentText(0.785) << "79%";
    QTest::newRow("above 1 clamped") << MiniBoardDial::percentText(1.4) << "100%";
    QTest::newRow("below 0 clamped") << MiniBoardDial::percentText(-0.2) << "0%";
  }

  void texts() {
    QFETCH(QString, got);
    QFETCH(QString, expected);
    QCOMPARE(got, expected);
  }

  // Taps the keys in order on one rig and checks controller state and key face after each tap.
  void keysCallTheHardwareController() {
    DockRig rig;
    QVERIFY(showStrip(rig) != nullptr);
    HardwareController& hw = rig.controller->hardware();
    // These starting texts are the base for the rows below: the first type, division 1B and the
    // master channel.
    QCOMPARE(keyText(rig, "board_fx_type_btn"), QStringLiteral("ECHO 1B"));
    QCOMPARE(keyText(rig, "board_fx_channel_btn"), QStringLiteral("MST"));
    QCOMPARE(rig.key(QStringLiteral("board_fx_type_btn"))->semanticLabel(), QStringLiteral("Cycle Beat FX type"));

    struct Row {
      const char* key;
      std::function<bool()> check;
    };
    const kavrel::theme::ConsolePalette pal = kavrel::theme::ConsolePalette::of(false);
    // The rows form a sequence and can't be reordered, as each starts from the state the previous
    // one left. The channel goes MST, CH1, CH2, wrapping at the end, and the division goes 1B,
    // 3/4, 1/2, then back to 3/4 with the right key.
    const std::vector<Row> rows{
        {"board_fx_type_btn", [&] { return hw.beatFxTypeIndex() == 1 && keyText(rig, "board_fx_type_btn") == "REVERB 1B"; }},
        {"board_fx_channel_btn", [&] { return hw.beatFxChannel() == 0 && keyText(rig, "board_fx_channel_btn") == "CH1"; }},
        {"board_fx_channel_btn", [&] { return keyText(rig, "board_fx_channel_btn") == "CH2"; }},
        {"board_fx_beat_left_btn", [&] { return keyText(rig, "board_fx_type_btn") == "REVERB 3/4"; }},
        {"board_fx_beat_left_btn", [&] { return keyText(rig, "board_fx_type_btn") == "REVERB 1/2"; }},
        {"board_fx_beat_right_btn", [&] { return keyText(rig, "board_fx_type_btn") == "REVERB 3/4"; }},
        {"board_fx_on_btn", [&] {
           DeckKey* on = rig.key(QStringLiteral("board_fx_on_btn"));
           // Comparing with an optional that holds true rejects both a key that is off and a key
           // that has no toggle state at all. The type key's text takes the deck A colour too
           // while the effect is on.
           return hw.beatFxEnabled() && on->face().text == "FX ON" && on->toggled() == std::optional<bool>(true) &&
                  on->face().border == pal.deckA && rig.key(QStringLiteral("board_fx_type_btn"))->face().textColour == pal.deckA;
         }},
        {"board_fx_on_btn", [&] { return !hw.beatFxEnabled() && keyText(rig, "board_fx_on_btn") == "FX OFF"; }},
        {"board_smart_cfx_btn", [&] {
           return hw.smartCfx() && rig.key(QStringLiteral("board_smart_cfx_btn"))->face().border == pal.deckB;
         }},
        // The smart fader is the auto-DJ switch.
        {"board_smart_fader_btn", [&] {
           return rig.state().autoDjOn && rig.key(QStringLiteral("board_smart_fader_btn"))->face().border == QColor(0xE8, 0xA3, 0x3D);
         }},
        {"board_smart_fader_btn", [&] {
           return !rig.state().autoDjOn && rig.key(QStringLiteral("board_smart_fader_btn"))->face().border == pal.edge;
         }},
    };
    for (const Row& r : rows) {
      // Runs just before the first smart fader tap, so the earlier rows work with an empty deck.
      // The text is compared by content, not by pointer.
      if (QLatin1String(r.key) == QLatin1String("board_smart_fader_btn") && !rig.controller->deck(KavrelDeckId::a).track) {
        // A track on deck A: the smart fader's AI DJ has something to play (with nothing, it
        // stays off).
        KavrelTrack onA;
        onA.id = QStringLiteral("a1");
        onA.title = QStringLiteral("One");
        onA.assetPath = QStringLiteral("/music/a1.wav");
        onA.durationS = 240;
        rig.controller->loadTrack(KavrelDeckId::a, onA);
      }
      rig.tap(QString::fromLatin1(r.key));
      // A failure ends the test function here, so later rows never run on a state they don't
      // expect.
      QVERIFY2(r.check(), r.key);
    }
  }

  void dialsSetAndFollowTheHardwareController() {
    DockRig rig;
    BoothBoardSyncStrip* strip = showStrip(rig);
    QVERIFY(strip != nullptr);
    HardwareController& hw = rig.controller->hardware();
    auto dial = [&](const char* name) { return rig.find<MiniBoardDial>(QString::fromLatin1(name)); };

    // A connected controller's knobs: stored and shown, nothing sent on.
    rig.clearLogs();
    hw.setCueMixNorm(0.2, false);
    hw.setMasterVolumeNorm(0.3, false);
    hw.setBeatFxDepth(0.9, false);
    QCOMPARE(dial("board_cue_mix_dial")->knob()->value(), 0.2);
    QCOMPARE(dial("board_master_level_dial")->knob()->value(), 0.3);
    QCOMPARE(dial("board_fx_depth_dial")->knob()->value(), 0.9);
    // The log was cleared before the three setters, so any entry here would come from them. Its
    // text doubles as the failure message.
    QVERIFY2(rig.engineLog().empty(), rig.engineLog().c_str());

    // A double tap resets: CUE to the centre, the others to 78 %, each sent on.
    struct Row {
      const char* dial;
      std::function<double()> read;
      double reset;
      const char* engine;  // a call the reset leaves, or empty
    };
    const std::vector<Row> rows{
        {"board_cue_mix_dial", [&] { return hw.cueMix(); }, 0.5, "set_cue_mix(0.5)"},
        {"board_master_level_dial", [&] { return hw.masterVolume(); }, 0.78, "set_master_gain("},
        {"board_hp_level_dial", [&] { return hw.headphoneLevel(); }, 0.78, "set_headphone_gain("},
        {"board_fx_depth_dial", [&] { return hw.beatFxDepth(); }, 0.78, ""},
    };
    for (const Row& r : rows) {
      // Cleared per row, so a call left by the previous dial can't satisfy this row's check.
      rig.clearLogs();
      MiniBoardDial* d = dial(r.dial);
      QVERIFY2(d != nullptr, r.dial);
      QTest::mouseDClick(d->knob(), Qt::LeftButton, {}, d->knob()->rect().center());
      QApplication::processEvents();
      QVERIFY2(std::abs(r.read() - r.reset) < 1e-9, r.dial);
      // The dial must show the controller's value, not merely its own reset position.
      QCOMPARE(d->value(), r.read());
      // The gain entries match only up to the bracket, so they prove that the call was made but
      // not which gain it carried. The cue mix entry includes its value.
      QVERIFY2(rig.engineLog().find(r.engine) != std::string::npos, (std::string(r.dial) + ": " + rig.engineLog()).c_str());
    }
    // The depth reset also has to reach the first effect slot of deck A, as its wet/dry amount.
    QCOMPARE(rig.controller->deck(KavrelDeckId::a).fx[0].wetDry, 0.78);
    QVERIFY(dial("board_cue_mix_dial")->knob()->centreDetent());
    QVERIFY(!dial("board_hp_level_dial")->knob()->centreDetent());

    // Keys step the value and the step is sent on.
    MiniBoardDial* hp = dial("board_hp_level_dial");
    // A widget gets keyboard focus only in the active window, so activation comes first.
    rig.window->activateWindow();
    hp->knob()->setFocus();
    QTest::keyClick(hp->knob(), Qt::Key_PageDown);
    // Relies on the reset above having left 0.78: one Page Down takes 0.10 off, giving 0.68.
    QVERIFY2(std::abs(hw.headphoneLevel() - 0.68) < 1e-9, qPrintable(QString::number(hw.headphoneLevel())));
  }

  void rowShrinksToFitANarrowDock() {
    DockRig rig("mix_full", false, QSize(420, 320));
    BoothBoardSyncStrip* strip = showStrip(rig);
    QVERIFY(strip != nullptr);
    QVERIFY2(strip->rowScale() < 1.0, qPrintable(QString::number(strip->rowScale())));
    auto* fxOn = rig.key(QStringLiteral("board_smart_cfx_btn"));
    // QRect::right() is the last pixel inside the key, so this bound allows two pixels beyond an
    // exact fit within the inset.
    QVERIFY(fxOn->geometry().right() <= strip->width() - BoothBoardSyncStrip::kInsetH + 1);
    rig.window->resize(1400, 320);
    QApplication::processEvents();
    // With ample room the scale is exactly 1, so the row isn't stretched to fill the dock.
    QCOMPARE(strip->rowScale(), 1.0);
    // Back at full size every element has its natural width and follows the one before it.
    auto* mst = rig.find<MiniBoardDial>(QStringLiteral("board_master_level_dial"));
    auto* cue = rig.find<MiniBoardDial>(QStringLiteral("board_cue_mix_dial"));
    QCOMPARE(mst->width(), mst->naturalSize().width());
    // Adding 1 turns the last inside pixel into the first one past the dial: at x 100 and width
    // 50, right() is 149 and the gap starts at 150.
    QCOMPARE(cue->x(), mst->geometry().right() + 1 + BoothBoardSyncStrip::kGap);
    // At 1400 pixels the smart CFX key still ends in the left half, so the spare width stays to
    // the right of it.
    QVERIFY(rig.key(QStringLiteral("board_smart_cfx_btn"))->geometry().right() < strip->width() / 2);
  }
};

KAVREL_TEST_SUITE(BoardStripTest)

}  // namespace dock_board_strip_test

#include "board_strip_test.moc"
