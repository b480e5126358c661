// The sampler body and the quick record strip: every control by its key, with the controller state
// and engine call it leaves, the page-following pad tiles, and the record key following the
// recorder.
#include <QtTest>

#include <functional>

#include "dock_rig.h"
#include "json_support.h"
#include "theme/console_palette.h"
#include "widgets/dock/pad_tile.h"
#include "widgets/dock/sampler_broadcast_body.h"

using namespace kavrel::app;
using kavrel::app::test::DockRig;
using kavrel::app::test::JsonStub;
using kavrel::theme::ConsolePalette;
using kavrel::widgets::PadTile;

namespace dock_sampler_test {

enum Phase { kIdle = 0, kRecording = 1 };

QString tileLabel(DockRig& rig, int i) {
  auto* t = rig.find<PadTile>(QStringLiteral("sampler_pad_tile_%1").arg(i));
  return t ? t->label() : QString();
}

class SamplerBodyTest : public QObject {
  Q_OBJECT
 private slots:
  void everySamplerControl() {
    DockRig rig;
    rig.controller->setActiveDockTab(KavrelDockTab::sampler);
    const KavrelControllerState& s = rig.state();
    // Eight pads: the page row is not there, the last four tiles read Pad 5 … Pad 8.
    QVERIFY(rig.find(QStringLiteral("sampler_page_1")) == nullptr);
    QCOMPARE(tileLabel(rig, 0), QStringLiteral("Club Riser Sweep"));
    QCOMPARE(tileLabel(rig, 4), QStringLiteral("Pad 5"));
    QCOMPARE(tileLabel(rig, 7), QStringLiteral("Pad 8"));

    struct Row {
      const char* key;
      std::vector<std::string> engine;  // calls the tap leaves, in order
      std::function<bool()> check;
    };
    const std::vector<Row> rows{
        {"sampler_bank_pads64", {}, [&] {
           return s.samplerBankMode == KavrelSamplerBankMode::pads64 && rig.find(QStringLiteral("sampler_page_8"));
         }},
        {"sampler_page_2", {}, [&] {
           return s.activePadPage == 1 && tileLabel(rig, 4) == QLatin1String("Pad 13") &&
                  tileLabel(rig, 7) == QLatin1String("Pad 16");
         }},
        // The kit tiles play pads 0 to 3 on any page; the others follow it.
        {"sampler_pad_tile_1", {"trigger_sampler(1,1)"}, [&] {
           return s.lastTriggeredPad == 1 && rig.find<PadTile>(QStringLiteral("sampler_pad_tile_1"))->lit();
         }},
        {"sampler_pad_tile_5", {"trigger_sampler(13,1)"}, [&] {
           return s.lastTriggeredPad == 13 && rig.find<PadTile>(QStringLiteral("sampler_pad_tile_5"))->lit() &&
                  !rig.find<PadTile>(QStringLiteral("sampler_pad_tile_1"))->lit();
         }},
        {"sampler_stop_btn", {"sampler_stop(255)"}, {}},
        {"sampler_rec_format_flac", {}, [&] { return s.recordingFormat == KavrelRecordingFormat::flac; }},
        {"sampler_stream_rtmp", {}, [&] { return s.streamProtocol == KavrelStreamProtocol::rtmp; }},
        {"sampler_broadcast_btn", {}, [&] {
           return s.streamingOn && rig.key(QStringLiteral("sampler_broadcast_btn"))->face().text == QLatin1String("LIVE");
         }},
        {"sampler_voice_drop_mc_hands_up", {"trigger_sampler(6,1)"}, [&] {
           return s.lastVoiceDrop == QStringLiteral("mc_hands_up") &&
                  rig.find<PadTile>(QStringLiteral("sampler_voice_drop_mc_hands_up"))->lit();
         }},
        {"sampler_voice_drop_mc_drop_countdown", {"trigger_sampler(7,1)"}, {}},
        {"sampler_dual_screen_btn", {}, [&] {
           return s.dualScreenOn && rig.find<PadTile>(QStringLiteral("sampler_dual_screen_btn"))->lit();
         }},
        // Back to eight pads: the page row goes, the stored page and its numbers stay.
        {"sampler_bank_pads8", {}, [&] {
           return s.samplerBankMode == KavrelSamplerBankMode::pads8 && !rig.find(QStringLiteral("sampler_page_1")) &&
                  s.activePadPage == 1 && tileLabel(rig, 4) == QLatin1String("Pad 13");
         }},
        {"sampler_pad_tile_6", {"trigger_sampler(14,1)"}, {}},
    };
    for (const Row& r : rows) {
      rig.clearLogs();
      rig.tap(QString::fromLatin1(r.key));
      std::string expected;
      for (const std::string& line : r.engine) expected += line + "\n";
      QVERIFY2(rig.engineLog() == expected, (std::string(r.key) + ": " + rig.engineLog()).c_str());
      if (r.check) QVERIFY2(r.check(), r.key);
    }
    QCOMPARE(rig.state().activeDockTab, KavrelDockTab::sampler);
  }

  void rowsAreRebuiltOnlyWhenTheirSetChanges() {
    DockRig rig;
    rig.controller->setActiveDockTab(KavrelDockTab::sampler);
    auto* body = qobject_cast<kavrel::widgets::SamplerBroadcastBody*>(rig.dock->body());
    QVERIFY(body != nullptr);
    const int builds = body->builds();
    rig.tap(QStringLiteral("sampler_pad_tile_2"));
    rig.tap(QStringLiteral("sampler_rec_format_mp3"));
    QCOMPARE(body->builds(), builds);
    rig.tap(QStringLiteral("sampler_bank_pads64"));
    QCOMPARE(body->builds(), builds + 1);
  }

  void quickStripControls() {
    DockRig rig;
    QCOMPARE(rig.state().activeDockTab, KavrelDockTab::autoDj);
    rig.tap(QStringLiteral("dock_quick_rec_mp3"));
    QCOMPARE(rig.state().recordingFormat, KavrelRecordingFormat::mp3);
    QCOMPARE(rig.key(QStringLiteral("dock_quick_rec_mp3"))->face().textColour, kavrel::theme::ConsolePalette::of(false).deckB);
    QCOMPARE(rig.key(QStringLiteral("dock_quick_rec_wav"))->face().textColour, kavrel::theme::ConsolePalette::of(false).muted);
    QCOMPARE(rig.key(QStringLiteral("dock_quick_broadcast"))->face().text, QStringLiteral("Broadcast"));
    rig.tap(QStringLiteral("dock_quick_broadcast"));
    QVERIFY(rig.state().streamingOn);
    QCOMPARE(rig.key(QStringLiteral("dock_quick_broadcast"))->face().text, QStringLiteral("LIVE"));
    QCOMPARE(rig.key(QStringLiteral("dock_quick_broadcast"))->face().textColour, kavrel::theme::ConsolePalette::of(false).deckA);
    rig.clearLogs();
    rig.tap(QStringLiteral("dock_quick_voice_drop"));
    QCOMPARE(rig.engineLog(), std::string("trigger_sampler(6,1)\n"));
    QCOMPARE(rig.state().lastVoiceDrop, std::optional<QString>(QStringLiteral("mc_hands_up")));
    QCOMPARE(rig.state().activeDockTab, KavrelDockTab::autoDj);
    QCOMPARE(rig.key(QStringLiteral("dock_quick_voice_drop"))->face().textColour, kavrel::theme::ConsolePalette::of(false).amber);
  }

  void recordKeyFollowsTheRecorder() {
    DockRig rig("json");
    JsonStub json;
    rig.controller->setActiveDockTab(KavrelDockTab::sampler);
    rig.perf->recordingPath = QString::fromStdString((rig.dir.path / "take").string());
    auto* rec = rig.key(QStringLiteral("sampler_rec_btn"));
    QVERIFY(rec != nullptr);
    // No status at all reads as not recording.
    json.recorder(kIdle, 0, -1);
    rig.controller->recording().poll();
    QCOMPARE(rec->face().text, QStringLiteral("REC"));
    json.recorder(kIdle, 0);
    rig.controller->recording().poll();
    rig.tap(QStringLiteral("sampler_rec_format_flac"));
    rig.tap(QStringLiteral("sampler_rec_btn"));
    QVERIFY2(json.log().find(rig.perf->recordingPath.toStdString()) != std::string::npos, json.log().c_str());
    json.recorder(kRecording, 0);
    rig.controller->recording().poll();
    QCOMPARE(rec->face().text, QStringLiteral("REC ON"));
    QCOMPARE(rec->face().textColour, QColor::fromRgba(kavrel::theme::kConsoleRecordRed));
    rig.tap(QStringLiteral("sampler_rec_btn"));
    QVERIFY(json.logHas("stop_recording"));
  }
};

KAVREL_TEST_SUITE(SamplerBodyTest)

}  // namespace dock_sampler_test

#include "sampler_test.moc"
