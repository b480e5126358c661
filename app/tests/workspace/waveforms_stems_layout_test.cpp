// The waveforms-and-stems layout over a real controller: when the mixer shows, the lane heights
// and scrolling, the solo rule, and a real separation passing the key from
// "SEPARATING…" to "6 STEMS READY".
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QtTest>

#include "copilot/extensions/phase12_controller_ext.h"
#include "design/k_pressable.h"
#include "real_engine_loader.h"
#include "test_registry.h"
#include "test_support.h"
#include "widgets/layouts/layout_kit.h"
#include "widgets/layouts/waveforms_stems_layout.h"
#include "widgets/waveform/layer_waveform_strip.h"
#include "workspace_rig.h"

using namespace kavrel::app;
using kavrel::app::test::WorkspaceRig;
using kavrel::design::KPressable;
using kavrel::widgets::StemLaneArea;
using kavrel::widgets::WaveformsStemsLayout;

namespace stems_test {

// Checks the waveforms-and-stems layout in a window of its own, over the controller of a
// WorkspaceRig. The size given to the host decides whether the mixer shows and how tall the lanes
// get, while solo, mute and separation are driven through the lanes' buttons and the deck's key.
// Results are read both from the controller's deck state and from what the widgets show. The rig
// must be declared before the host, so that the controller outlives the layout.
struct StemsHost {
  StemsHost(WorkspaceRig& rig, QSize size) {
    kavrel::design::KavrelDesign::install(&window, kavrel::design::KavrelPalette::obsidian(), 1.0);
    layout = new WaveformsStemsLayout(*rig.controller, &window);
    window.resize(size);
    // The window has no layout manager, so resizing it leaves the child as it was; the layout
    // needs the same size set by hand.
    layout->resize(size);
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    QApplication::processEvents();
  }
  // Tells a key that doesn't exist from one that exists but is hidden. isVisible() is also false
  // while a parent is hidden, so the answer means something only after the window has been shown.
  // The cast relies on the key's plate being a QLabel.
  QString keyText(KavrelDeckId deck) {
    auto* key = layout->findChild<KPressable*>(QStringLiteral("stem_separate_") + deckLetter(deck));
    if (!key) return QStringLiteral("<missing>");
    if (!key->isVisible()) return QStringLiteral("<hidden>");
    return static_cast<QLabel*>(key->plate())->text();
  }
  QWidget window;
  WaveformsStemsLayout* layout;
};

class WaveformsStemsLayoutTest : public QObject {
  Q_OBJECT
 private slots:
  void laneHeightsAndScrolling() {
    struct Row {
      double area, lane;
      bool scrolls;
    };
    // The height is (area - 25) / 6, kept between 44 and 72. An area of 397 gives 62; 600 gives
    // 95.8, cut to 72; 288 gives 43.8, raised to 44. Scrolling begins below 288. Zero and
    // infinity, where no real height is known, are treated as 300 and don't scroll.
    for (const Row& r : {Row{288, 44, false}, Row{287, 44, true}, Row{600, 72, false}, Row{397, 62, false},
                         Row{0, (300 - 25) / 6.0, false}, Row{qInf(), (300 - 25) / 6.0, false}}) {
      QCOMPARE(StemLaneArea::laneHeightFor(r.area), r.lane);
      QVERIFY2(StemLaneArea::scrollsFor(r.area) == r.scrolls, qPrintable(QString::number(r.area)));
    }
  }

  void mixerNeedsItsWidthAndHeight() {
    WorkspaceRig rig(QSize(1440, 900), false);
    // Both side insets are added to the width, so the rows can state the content size the rule
    // looks at. Nothing is added to the height.
    const int insets = 2 * static_cast<int>(WaveformsStemsLayout::kInset);
    struct Row {
      QSize content;
      bool mixer;
    };
    // One pixel short in either direction is enough to lose the mixer: 1099 wide or 535 high
    // fails, 1100 by 536 passes.
    for (const Row& r : {Row{{1099, 536}, false}, Row{{1100, 535}, false}, Row{{1100, 536}, true}}) {
      StemsHost host(rig, r.content + QSize(insets, 0));
      QVERIFY2((host.layout->mixer() != nullptr) == r.mixer, qPrintable(QString::number(r.content.width())));
      const QWidget* a = host.layout->column(KavrelDeckId::a);
      const QWidget* b = host.layout->column(KavrelDeckId::b);
      const int left = a->mapTo(host.layout, QPoint()).x(), right = b->mapTo(host.layout, QPoint()).x() + b->width();
      // With or without the mixer, the columns reach to 8 px from both edges. The right edge and
      // the gap between the columns may be 1 px off, for rounding.
      QCOMPARE(left, 8);
      QVERIFY(std::abs(right - (host.layout->width() - 8)) <= 1);
      if (!r.mixer) QVERIFY(std::abs(b->mapTo(host.layout, QPoint()).x() - (a->mapTo(host.layout, QPoint()).x() + a->width()) - 8) <= 1);
    }
    // With the mixer, the lanes of a tall band reach their upper clamp and stay in a plain column.
    StemsHost tall(rig, QSize(1440, 900));
    StemLaneArea* lanes = tall.layout->column(KavrelDeckId::a)->lanes();
    QCOMPARE(lanes->laneHeight(), 72.0);
    QVERIFY(!lanes->scrolls());
    QVERIFY(tall.layout->findChild<QWidget*>(QStringLiteral("stem_lane_A_vocals")));
    QVERIFY(tall.layout->findChild<QWidget*>(QStringLiteral("stem_lane_B_keys")));
  }

  void soloMutesTheOthers() {
    WorkspaceRig rig(QSize(1440, 900), false);
    KavrelController& c = *rig.controller;
    StemsHost host(rig, QSize(1440, 900));
    QCOMPARE(host.keyText(KavrelDeckId::a), QStringLiteral("<hidden>"));  // nothing loaded
    QCOMPARE(host.layout->findChild<kavrel::widgets::SectionText*>(QStringLiteral("stem_column_title_A"))->text(),
             QStringLiteral("No Track Loaded"));

    // A gain other than 1 is set first, so the 1.0 expected after the solo shows that soloing
    // raises the lane to full gain.
    c.setStemGain(KavrelDeckId::a, KavrelStemRole::bass, 0.4);
    auto* bass = host.layout->findChild<LayerWaveformStrip*>(QStringLiteral("stem_lane_A_bass"));
    QVERIFY(bass);
    // The lane's own "S" key.
    auto press = [](LayerWaveformStrip* lane, const QString& text) {
      // Clicks the buttons whose text matches. If none matches, nothing happens here and the
      // checks that follow have to catch it.
      for (StemButton* b : lane->findChildren<StemButton*>())
        if (b->text() == text) b->click();
      QApplication::processEvents();
    };
    press(bass, QStringLiteral("S"));
    // Read again after later presses, so it has to refer to the controller's live state and not to
    // a copy.
    const KavrelDeckState& d = c.deck(KavrelDeckId::a);
    for (int i = 0; i < 6; ++i) {
      // Index 2 is the bass, in the order vocals, drums, bass, melody, guitar, keys. The other
      // five are muted and also have their gain set to 0.
      QCOMPARE(d.stemMuted[static_cast<std::size_t>(i)], i != 2);
      QCOMPARE(d.stemGains[static_cast<std::size_t>(i)], i == 2 ? 1.0 : 0.0);
    }
    QVERIFY(bass->spec().solo);
    QVERIFY(!host.layout->findChild<LayerWaveformStrip*>(QStringLiteral("stem_lane_A_vocals"))->spec().solo);

    // Soloing it again changes nothing; muting it leaves no lane soloed.
    press(bass, QStringLiteral("S"));
    // Solo is not a toggle: a second press keeps the bass at full gain and unmuted.
    QCOMPARE(d.stemGains[2], 1.0);
    QVERIFY(!d.stemMuted[2]);
    press(bass, QStringLiteral("M"));
    QVERIFY(d.stemMuted[2]);
    for (const char* role : {"vocals", "drums", "bass", "melody", "guitar", "keys"})
      QVERIFY(!host.layout->findChild<LayerWaveformStrip*>(QStringLiteral("stem_lane_A_") + QLatin1String(role))->spec().solo);
  }

  void separationKeyFollowsARealSeparation() {
    // The first argument says the stems are ready, the second that a separation is running. Both
    // states give a reason that blocks the key; with neither, the reason is empty. These checks
    // come before the skip because they need no engine.
    QCOMPARE(kavrel::widgets::stemSeparationKey(false, true).reason, QStringLiteral("Separating stems"));
    QCOMPARE(kavrel::widgets::stemSeparationKey(true, false).reason, QStringLiteral("6 stems already separated"));
    QVERIFY(kavrel::widgets::stemSeparationKey(false, false).reason.isEmpty());
    if (!QFileInfo::exists(kavrel::app::test::realEngineLibraryPath())) QSKIP("the engine library is not built");

    WorkspaceRig rig(QSize(1440, 900), false);
    KavrelController& c = *rig.controller;
    KavrelTrack track = rig.track(QStringLiteral("tone"));
    // Matches the two seconds of tone generated below.
    track.durationS = 2;
    QProcess sox;
    // Writes a stereo 220 Hz sine of 2 s at 44100 Hz to the track's path, since the rig's track
    // names a file without creating it. This must finish before the track is loaded.
    sox.start(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"), QStringLiteral("-c"),
                                      QStringLiteral("2"), track.assetPath, QStringLiteral("synth"), QStringLiteral("2"),
                                      QStringLiteral("sine"), QStringLiteral("220")});
    QVERIFY(sox.waitForFinished(20000) && sox.exitCode() == 0);
    c.loadTrack(KavrelDeckId::a, track);
    StemsHost host(rig, QSize(1440, 900));
    QCOMPARE(host.keyText(KavrelDeckId::a), QStringLiteral("SEPARATE 6 STEMS"));
    auto* key = host.layout->findChild<KPressable*>(QStringLiteral("stem_separate_A"));
    QVERIFY(!key->isBlocked());
    key->activate();
    QApplication::processEvents();
    QCOMPARE(host.keyText(KavrelDeckId::a), QStringLiteral("SEPARATING…"));
    // While the separation runs the key is blocked, so it can't be started a second time from
    // here.
    QVERIFY(key->isBlocked());
    QCOMPARE(key->reason(), QStringLiteral("Separating stems"));
    // Keeps processing events while it waits, which lets the result reach the key; gives up after
    // 60 s.
    QTRY_COMPARE_WITH_TIMEOUT(host.keyText(KavrelDeckId::a), QStringLiteral("6 STEMS READY"), 60000);
    QVERIFY(key->isBlocked());
    QCOMPARE(key->reason(), QStringLiteral("6 stems already separated"));
    QCOMPARE(static_cast<kavrel::widgets::LayoutPlate*>(key->plate())->palette().color(QPalette::WindowText),
             kavrel::widgets::kLayoutAmber);
  }
};

KAVREL_TEST_SUITE(WaveformsStemsLayoutTest)

}  // namespace stems_test

#include "waveforms_stems_layout_test.moc"
