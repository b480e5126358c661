// The mic tab: the talkover tiles and the ducking slider reach the engine's talkover, and the voice
// drop tiles fire their sampler pads.
#include <QtTest>

#include "dock_rig.h"
#include "theme/console_palette.h"
#include "widgets/dock/dock_kit.h"
#include "widgets/dock/mic_talkover_body.h"
#include "widgets/dock/pad_tile.h"
#include "widgets/sections/section_parts.h"

using namespace kavrel::app;
using kavrel::app::test::DockRig;
using kavrel::widgets::DockText;
using kavrel::widgets::PadTile;
using kavrel::widgets::SectionSlider;

namespace dock_mic_test {

// Taps the mic tab's tiles and moves its slider, then compares the engine's log, the controller's
// state and the look of the widgets. Clearing the log before a step is what makes whole-log
// comparisons possible, since they also fail on a surplus call. Tiles are looked up afresh
// whenever they are read, while the slider is fetched once and used to the end of its test.
class MicTest : public QObject {
  Q_OBJECT
 private slots:
  void talkoverTilesAndDuckReachTheEngine() {
    DockRig rig;
    rig.controller->setActiveDockTab(KavrelDockTab::mic);
    QVERIFY(rig.find(QStringLiteral("dock_mic_panel")) != nullptr);
    auto lit = [&](const QString& mode) {
      return rig.find<PadTile>(QStringLiteral("mic_talkover_") + mode.toLower())->lit();
    };
    QVERIFY(lit(QStringLiteral("OFF")));
    struct Step {
      const char* mode;
      const char* engine;
    };
    // TALK, LOCK and AUTO send the engine the same call and differ only in the stored mode. OFF
    // has to come last, because the depth checks below start from talkover being off.
    for (const Step& s : {Step{"TALK", "set_talkover(1,12)"}, Step{"LOCK", "set_talkover(1,12)"},
                          Step{"AUTO", "set_talkover(1,12)"}, Step{"OFF", "set_talkover(0,12)"}}) {
      const QString mode = QString::fromLatin1(s.mode);
      rig.clearLogs();
      rig.tap(QStringLiteral("mic_talkover_") + mode.toLower());
      QCOMPARE(QString::fromStdString(rig.engineLog()), QString::fromLatin1(s.engine) + QLatin1Char('\n'));
      QCOMPARE(rig.state().talkoverMode, mode);
      // Exactly one tile may be lit: after TALK, talk is lit and off, lock and auto are not.
      for (const char* other : {"OFF", "TALK", "LOCK", "AUTO"}) QCOMPARE(lit(QString::fromLatin1(other)), mode == QLatin1String(other));
    }

    // While OFF the depth is stored and shown but the engine is not told; the next mode sends it.
    auto* duck = rig.find<SectionSlider>(QStringLiteral("mic_duck_slider"));
    QVERIFY(duck != nullptr);
    rig.clearLogs();
    duck->moveTo(6);
    QCOMPARE(rig.state().duckDepthDb, 6.0);
    QVERIFY2(rig.engineLog().empty(), rig.engineLog().c_str());
    QCOMPARE(rig.find<DockText>(QStringLiteral("mic_duck_readout"))->text(), QStringLiteral("Duck -6.0 dB"));
    // Switching on sends the depth stored a moment ago, 6, rather than the 12 the engine last
    // heard.
    rig.tap(QStringLiteral("mic_talkover_lock"));
    QVERIFY2(rig.logged("set_talkover(1,6)"), rig.engineLog().c_str());
    rig.clearLogs();
    // With a mode on, the slider reaches the engine at once.
    duck->moveTo(18);
    QVERIFY2(rig.logged("set_talkover(1,18)"), rig.engineLog().c_str());
    QCOMPARE(rig.find<DockText>(QStringLiteral("mic_duck_readout"))->text(), QStringLiteral("Duck -18.0 dB"));
    // The slider follows a change made elsewhere (the vocal booth) without sending it back.
    rig.clearLogs();
    rig.controller->setDuckDepthDb(3);
    QCOMPARE(duck->realValue(), 3.0);
    // Comparing the whole log shows there was one call; a slider echoing the new value would add a
    // second line.
    QCOMPARE(QString::fromStdString(rig.engineLog()), QStringLiteral("set_talkover(1,3)\n"));
  }

  void voiceDropTilesFireTheirPads() {
    DockRig rig;
    rig.controller->setActiveDockTab(KavrelDockTab::mic);
    QCOMPARE(rig.find<PadTile>(QStringLiteral("mic_voice_drop_mc_hands_up"))->label(), QStringLiteral("Hands Up Hype"));
    struct Step {
      const char* id;
      const char* engine;
    };
    // The order matters for the last check: the countdown fires second, so the hands-up tile must
    // have gone out again.
    for (const Step& s : {Step{"mc_hands_up", "trigger_sampler(6,1)"}, Step{"mc_drop_countdown", "trigger_sampler(7,1)"}}) {
      const QString id = QString::fromLatin1(s.id);
      rig.clearLogs();
      rig.tap(QStringLiteral("mic_voice_drop_") + id);
      QCOMPARE(QString::fromStdString(rig.engineLog()), QString::fromLatin1(s.engine) + QLatin1Char('\n'));
      // The state keeps the drop's id, not its pad number.
      QCOMPARE(rig.state().lastVoiceDrop, std::optional<QString>(id));
      auto* tile = rig.find<PadTile>(QStringLiteral("mic_voice_drop_") + id);
      QVERIFY(tile->lit());
      QCOMPARE(tile->colour(), kavrel::theme::ConsolePalette::of(false).deckD);
    }
    QVERIFY(!rig.find<PadTile>(QStringLiteral("mic_voice_drop_mc_hands_up"))->lit());
  }
};

KAVREL_TEST_SUITE(MicTest)

}  // namespace dock_mic_test

#include "mic_test.moc"
