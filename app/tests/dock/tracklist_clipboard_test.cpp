// COPY LIST on the timeline tab puts the set's tracklist on the real X clipboard: the test runs
// itself again under Xvfb with the xcb platform, taps the pad, and reads the clipboard back with
// xclip (byte for byte, the middle dots, dashes and line feeds included) while it keeps answering
// the selection.
#include <QProcess>
#include <QtTest>

#include "dock_rig.h"
#include "planned_set_seed.h"
#include "xvfb_child.h"

using namespace kavrel::app;
using namespace kavrel::app::test;

namespace tracklist_clipboard_test {

KavrelTrack track(const char* id, double bpm, double seconds, const char* key) {
  KavrelTrack t;
  t.id = QString::fromLatin1(id);
  t.title = QStringLiteral("Title ") + t.id;
  t.artist = QStringLiteral("Artist ") + t.id;
  t.assetPath = QStringLiteral("/music/") + t.id + QStringLiteral(".wav");
  t.bpm = bpm;
  t.durationS = seconds;
  t.camelotKey = QString::fromLatin1(key);
  return t;
}

class TracklistClipboardTest : public QObject {
  Q_OBJECT
 private slots:
  void copyListReachesTheXClipboard() {
    if (qEnvironmentVariableIsSet("KAVREL_TRACKLIST_CLIPBOARD_CHILD")) {
      DockRig rig("mix_full", false, QSize(1200, 320),
                  kavrel::app::test::withPlannedSet(std::make_shared<kavrel::app::test::ScriptedSetPlanPort>()));
      rig.controller->setActiveDockTab(KavrelDockTab::timeline);
      rig.controller->loadTrack(KavrelDeckId::a, track("air", 124, 215, "8A"));
      KavrelPlannedSlot first;
      first.plannedMove = KavrelMixMove::bassSwap;
      first.blendBars = 16;
      kavrel::app::test::seedPlannedSet(*rig.controller, {track("one", 126.5, 10, "9A"), track("two", 0, 300, "")},
                                        {{"one", first}});
      rig.tap(QStringLiteral("dock_timeline_copy_list_btn"));
      QCOMPARE(rig.controller->statusNotice().value_or(QString()), QStringLiteral("Copied 2-track setlist to clipboard"));
      QProcess xclip;
      xclip.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
      // The event loop keeps running so that this process can answer xclip's request.
      QTRY_VERIFY_WITH_TIMEOUT(xclip.state() == QProcess::NotRunning, 10000);
      QCOMPARE(xclip.exitCode(), 0);
      QCOMPARE(xclip.readAllStandardOutput(),
               QByteArray("KavrelDJ Set Tracklist (2H \xC2\xB7 118\xE2\x80\x93" "136 \xC2\xB7 ALL)\n"
                          "#00 00:00 Artist air - Title air [124.00 BPM \xC2\xB7 8A] (ON AIR)\n"
                          "#01 03:35 Artist one - Title one [126.50 BPM \xC2\xB7 9A \xC2\xB7 Bass swap 16B]\n"
                          "#02 03:50 Artist two - Title two [\xE2\x80\x94 BPM \xC2\xB7  \xC2\xB7 \xE2\x80\x94 \xE2\x80\x94" "B]\n"));
      return;
    }
    if (!haveAll({"Xvfb", "xclip"})) QSKIP("Xvfb and xclip are needed (scripts/setup.sh installs them)");
    runSelfUnderXvfb("KAVREL_TRACKLIST_CLIPBOARD_CHILD", QStringLiteral("tracklist_clipboard_test::TracklistClipboardTest"));
  }
};

KAVREL_TEST_SUITE(TracklistClipboardTest)

}  // namespace tracklist_clipboard_test

#include "tracklist_clipboard_test.moc"
