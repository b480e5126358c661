// The touch layout over a real controller: which cards show in the compact and desktop forms,
// the chips' lit states by identity key, the drawer's sliders, the mixer panel, the jog, and that
// telemetry reaches only the readouts.
#include <QLabel>
#include <QSlider>
#include <QtTest>

#include "design/k_pressable.h"
#include "ffi/mixer_bindings.h"
#include "state/mixer_controller.h"
#include "test_registry.h"
#include "widgets/hardware/kavrel_crossfader.h"
#include "widgets/layouts/touch_layout.h"
#include "widgets/sections/section_parts.h"
#include "workspace_rig.h"

using namespace kavrel::app;
using kavrel::app::test::WorkspaceRig;
using kavrel::design::KPressable;
using kavrel::widgets::TouchLayout;

namespace touch_test {

// Drives the touch layout against the rig's real controller, in a window separate from the rig's
// own workspace. Tests act through controller calls or by activating chips found by object name,
// process events so that the layout catches up, then read back texts, lit chips and build counts.
// The layout works on the rig's controller, so a test has to declare the rig before the host to
// let the controller outlive it. Lookups flush deferred deletes first, so a pointer from an
// earlier lookup stays usable just as long as no rebuild has replaced its widget.
struct TouchHost {
  TouchHost(WorkspaceRig& rig, bool desktop, QSize size) {
    // Installed before the layout is created, so that the theme is already in place while the
    // cards are built.
    kavrel::design::KavrelDesign::install(&window, kavrel::design::KavrelPalette::obsidian(), 1.0);
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    touch = new TouchLayout(*rig.controller, desktop, &window);
    column->addWidget(touch);
    window.resize(size);
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    // Lets layout work queued by showing the window finish, so that tests start from settled
    // geometry.
    QApplication::processEvents();
  }
  template <class W = QWidget>
  W* find(const QString& name) {
    // Widgets replaced in a rebuild and handed to deleteLater would still be in the tree under the
    // same name. Without this flush findChild could return the old one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return touch->findChild<W*>(name);
  }
  // Reads the text shown under a name. A pressable has no text of its own here, so the search
  // moves on to its plate, which may be a SectionText or a QLabel. A missing widget or one of
  // another kind yields a marker text, so a failed comparison names the problem instead of
  // dereferencing null.
  QString text(const QString& name) {
    QWidget* w = find(name);
    if (!w) return QStringLiteral("<missing>");
    if (auto* k = qobject_cast<KPressable*>(w)) w = k->plate();
    if (auto* t = qobject_cast<kavrel::widgets::SectionText*>(w)) return t->text();
    auto* l = qobject_cast<QLabel*>(w);
    return l ? l->text() : QStringLiteral("<not a label>");
  }
  // The chips among `names` that are lit.
  QStringList lit(const QStringList& names) {
    QStringList out;
    for (const QString& n : names) {
      auto* k = find<KPressable>(n);
      // A chip that is missing, or that reports no selected state, counts as unlit. An empty
      // result therefore doesn't prove that the chips exist. The result keeps the order of
      // `names`, which the list comparisons rely on.
      if (k && k->selectedState().value_or(false)) out << n;
    }
    return out;
  }
  // Activates the chip directly, without a mouse event, then processes events so that the layout
  // reflects the change on return. QVERIFY2 leaves just this helper when the chip is missing: the
  // test is marked failed, but the caller carries on with its next statement.
  void tap(const QString& name) {
    auto* k = find<KPressable>(name);
    QVERIFY2(k, qPrintable(name));
    k->activate();
    QApplication::processEvents();
  }
  // Owns `touch` as its child widget, so the layout goes when the host does and needs no delete.
  QWidget window;
  TouchLayout* touch;
};

// Replaces the rig's default single cue at 0 s, so a test decides how many cue slots are filled.
KavrelTrack trackWithCues(WorkspaceRig& rig, const QString& id, std::vector<double> cues) {
  KavrelTrack t = rig.track(id);
  t.cuePointsS = std::move(cues);
  return t;
}

class TouchLayoutTest : public QObject {
  Q_OBJECT
 private slots:
  void texts() {
    using kavrel::widgets::touchEqText;
    using kavrel::widgets::touchPitchText;
    using kavrel::widgets::touchSyncLit;
    // The text is the ratio's distance from 1 in percent, (1.2 - 1) × 100 = 20, with one decimal.
    // The sign is written for zero and positive values too.
    QCOMPARE(touchPitchText(1.2), QStringLiteral("+20.0%"));
    QCOMPARE(touchPitchText(1.0), QStringLiteral("+0.0%"));
    QCOMPARE(touchPitchText(0.95), QStringLiteral("-5.0%"));
    QCOMPARE(touchEqText(0), QStringLiteral("+0.0dB"));
    QCOMPARE(touchEqText(-12.5), QStringLiteral("-12.5dB"));
    struct Row {
      double bpm, master;
      bool lit;
    };
    // The rows bracket the tolerance from both sides of the master: 0.04 BPM away is lit, 0.06 BPM
    // away is not.
    for (const Row& r : {Row{127.96, 128.0, true}, Row{127.94, 128.0, false}, Row{128.04, 128.0, true},
                         Row{128.06, 128.0, false}})
      QVERIFY2(touchSyncLit(r.bpm, 1.0, r.master) == r.lit, qPrintable(QString::number(r.bpm)));
    // The tempo ratio counts.
    QVERIFY(touchSyncLit(100, 1.28, 128));
  }

  void compactFocusAndDualView() {
    WorkspaceRig rig(QSize(1440, 900), false);
    KavrelController& c = *rig.controller;
    // There is just a toggle for this flag, so it is flipped only when set; the test then starts
    // in the focus view whatever the initial state was.
    if (c.state().mobileDualDeckView) c.toggleMobileDualDeckView();
    c.setMobileFocusedDeck(KavrelDeckId::c);  // not visible in two-deck mode
    TouchHost host(rig, false, QSize(414, 896));
    QVERIFY(host.touch->focusMode());
    // With C focused but not available, the layout falls back to deck A rather than showing no
    // card.
    QCOMPARE(host.touch->shownDecks(), std::vector<KavrelDeckId>{KavrelDeckId::a});
    // The focus view shows the drawer without any tap, and the toggle's text carries the minus of
    // an open drawer.
    QVERIFY(host.find(QStringLiteral("touch_mixer_drawer_A")));
    QCOMPARE(host.text(QStringLiteral("touch_mixer_toggle_A")), QStringLiteral("EQ/FX -"));
    QCOMPARE(host.text(QStringLiteral("touch_view_dual_btn")), QStringLiteral("Dual A+B"));
    QVERIFY(!host.find(QStringLiteral("touch_focus_deck_C")));

    // In focus mode the toggle only changes the open-drawer set; it shows with the dual view.
    host.tap(QStringLiteral("touch_mixer_toggle_A"));
    // The drawer stays visible after the tap; the effect of the tap is seen below, where the dual
    // view shows A's drawer but not B's.
    QVERIFY(host.find(QStringLiteral("touch_mixer_drawer_A")));
    host.tap(QStringLiteral("touch_view_dual_btn"));
    QVERIFY(c.state().mobileDualDeckView);
    QCOMPARE(host.touch->shownDecks(), (std::vector<KavrelDeckId>{KavrelDeckId::a, KavrelDeckId::b}));
    QVERIFY(host.find(QStringLiteral("touch_mixer_drawer_A")));
    QVERIFY(!host.find(QStringLiteral("touch_mixer_drawer_B")));
    QVERIFY(!host.touch->twoColumns());  // 414 px: one column

    // Deck B's chip focuses B and leaves the dual view.
    host.tap(QStringLiteral("touch_focus_deck_B"));
    QVERIFY(!c.state().mobileDualDeckView);
    QCOMPARE(host.touch->shownDecks(), std::vector<KavrelDeckId>{KavrelDeckId::b});
    QCOMPARE(host.lit({QStringLiteral("touch_focus_deck_A"), QStringLiteral("touch_focus_deck_B"),
                       QStringLiteral("touch_view_dual_btn")}),
             QStringList{QStringLiteral("touch_focus_deck_B")});

    // Four decks in the dual view from 600 px: rows C A and B D.
    host.tap(QStringLiteral("touch_4deck_quick_btn"));
    host.tap(QStringLiteral("touch_view_dual_btn"));
    // The same chip changes its text with the deck count: "Dual A+B" with two decks, "All 4" with
    // four.
    QCOMPARE(host.text(QStringLiteral("touch_view_dual_btn")), QStringLiteral("All 4"));
    host.window.resize(1024, 1366);
    QApplication::processEvents();
    QCOMPARE(host.touch->shownDecks(),
             (std::vector<KavrelDeckId>{KavrelDeckId::c, KavrelDeckId::a, KavrelDeckId::b, KavrelDeckId::d}));
    QVERIFY(host.touch->twoColumns());
    // The cards are looked up after the resize has settled, because a rebuild on the way to two
    // columns could replace them.
    QWidget* cardC = host.find(QStringLiteral("touch_deck_card_C"));
    QWidget* cardA = host.find(QStringLiteral("touch_deck_card_A"));
    QWidget* cardB = host.find(QStringLiteral("touch_deck_card_B"));
    // Mapping each corner into the layout's coordinates makes the positions comparable whatever
    // widgets the cards are nested in.
    const QPoint c0 = cardC->mapTo(host.touch, QPoint()), a0 = cardA->mapTo(host.touch, QPoint()),
                 b0 = cardB->mapTo(host.touch, QPoint());
    // C and A share the first row with A on the right; B starts the second row, directly under C.
    QCOMPARE(c0.y(), a0.y());
    QVERIFY(a0.x() > c0.x());
    QVERIFY(b0.y() > c0.y());
    QCOMPARE(b0.x(), c0.x());
    // The drawer opened earlier is still open after all these rebuilds.
    QVERIFY(host.find(QStringLiteral("touch_mixer_drawer_A")));

    // LOAD in the compact form goes to the library tab.
    host.tap(QStringLiteral("touch_load_B"));
    QCOMPARE(c.state().mobileTab, KavrelMobileTab::library);
  }

  void cardChipsFollowTheDeck() {
    WorkspaceRig rig(QSize(1440, 900), false);
    KavrelController& c = *rig.controller;
    c.loadTrack(KavrelDeckId::a, trackWithCues(rig, QStringLiteral("a"), {4, 40}));
    TouchHost host(rig, true, QSize(1024, 1366));
    // The desktop form has neither the focus mode nor the header bar, even though the controller
    // is the same.
    QVERIFY(!host.touch->focusMode());
    QVERIFY(!host.find(QStringLiteral("touch_header_bar")));
    QCOMPARE(host.text(QStringLiteral("touch_title_A")), QStringLiteral("Deck A · a"));
    QCOMPARE(host.text(QStringLiteral("touch_title_B")), QStringLiteral("Deck B · Tap Load to pick track"));

    const QStringList cues{QStringLiteral("touch_hotcue_A_0"), QStringLiteral("touch_hotcue_A_1"),
                           QStringLiteral("touch_hotcue_A_2"), QStringLiteral("touch_hotcue_A_3")};
    // Two cue points, at 4 s and 40 s, fill slots 0 and 1; slots 2 and 3 stay dark.
    QCOMPARE(host.lit(cues), (QStringList{cues[0], cues[1]}));

    const QStringList loops{QStringLiteral("touch_loop_A_1"), QStringLiteral("touch_loop_A_2"),
                            QStringLiteral("touch_loop_A_4"), QStringLiteral("touch_loop_A_8")};
    // A direct reference into the deck's state. Writing through it doesn't go through a controller
    // method, so the loop below has to announce the change itself.
    KavrelLoopRegion& loop = c.deckForServices(KavrelDeckId::a).loop;
    // A loop of 4 beats lights the chip for 4. A loop of 3 beats matches no chip and lights none,
    // so the nearest length doesn't count.
    for (const auto& [beats, expected] : {std::pair{4.0, QStringList{loops[2]}}, std::pair{3.0, QStringList{}}}) {
      loop.active = true;
      loop.lengthBeats = beats;
      // Raising the tick by one gives it a new value, which makes the layout read the loop again.
      c.frameTicks().set(c.frameTicks().value() + 1);
      QApplication::processEvents();
      QCOMPARE(host.lit(loops), expected);
    }

    // CUE: not at position 0, lit once paused past it, not while playing.
    QVERIFY(host.lit({QStringLiteral("touch_cue_A")}).isEmpty());
    c.seekDeck(KavrelDeckId::a, 12);
    QApplication::processEvents();
    QCOMPARE(host.lit({QStringLiteral("touch_cue_A")}).size(), 1);

    // SYNC at the master tempo, not 1 % away from it.
    c.setTempoRatio(KavrelDeckId::a, c.state().masterBpm / c.deck(KavrelDeckId::a).bpm);
    QApplication::processEvents();
    QCOMPARE(host.lit({QStringLiteral("touch_sync_A")}).size(), 1);
    c.setTempoRatio(KavrelDeckId::a, c.deck(KavrelDeckId::a).tempoRatio * 1.01);
    QApplication::processEvents();
    QVERIFY(host.lit({QStringLiteral("touch_sync_A")}).isEmpty());

    // Stems: muting the drum stem clears its chip; ACAP lights only ACAP.
    host.tap(QStringLiteral("touch_stem_A_1"));
    // A stem chip is lit while its stem is not muted, so the tap darkens chip 1 and leaves chip 0
    // lit.
    QVERIFY(c.deck(KavrelDeckId::a).stemMuted[1]);
    QCOMPARE(host.lit({QStringLiteral("touch_stem_A_0"), QStringLiteral("touch_stem_A_1")}),
             QStringList{QStringLiteral("touch_stem_A_0")});
    host.tap(QStringLiteral("touch_acap_A"));
    QCOMPARE(host.lit({QStringLiteral("touch_acap_A"), QStringLiteral("touch_inst_A")}),
             QStringList{QStringLiteral("touch_acap_A")});

    // LOAD in the desktop form opens the music discovery dialog.
    host.tap(QStringLiteral("touch_load_A"));
    QVERIFY(c.state().musicDiscoveryOpen);
  }

  void drawerSlidersAndMixerPanel() {
    WorkspaceRig rig(QSize(1440, 900), false);
    KavrelController& c = *rig.controller;
    c.loadTrack(KavrelDeckId::a, rig.track(QStringLiteral("a")));
    TouchHost host(rig, true, QSize(1024, 1366));
    // Outside the focus view a drawer starts closed and depends on its toggle alone.
    QVERIFY(!host.find(QStringLiteral("touch_mixer_drawer_A")));
    host.tap(QStringLiteral("touch_mixer_toggle_A"));
    QVERIFY(host.find(QStringLiteral("touch_mixer_drawer_A")));
    QCOMPARE(host.text(QStringLiteral("touch_mixer_toggle_A")), QStringLiteral("EQ/FX -"));
    // Effect slots are numbered from 0 in the object name and from 1 in the text, so slot 2 reads
    // FX3.
    QCOMPARE(host.text(QStringLiteral("touch_fx_A_2")), QStringLiteral("FX3: Phaser"));

    // A ratio beyond the slider's range pins the slider to its end and shows the real value.
    c.setTempoRatio(KavrelDeckId::a, 1.2);
    QApplication::processEvents();
    auto* pitch = host.find<kavrel::widgets::SectionSlider>(QStringLiteral("touch_slider_A_pitch_slider"));
    QVERIFY(pitch);
    QCOMPARE(pitch->value(), pitch->maximum());
    QCOMPARE(host.text(QStringLiteral("touch_slider_A_pitch_value")), QStringLiteral("+20.0%"));
    // Taken after the controller's own tempo change has settled, so the later comparison covers
    // just the slider move.
    const int cardBuilds = host.touch->cardBuilds(KavrelDeckId::a);
    // The pitch slider works in tempo ratios, not percent: 1.04 reaches the deck as that ratio and
    // reads as +4.0%.
    pitch->moveTo(1.04);
    QApplication::processEvents();
    QVERIFY(std::abs(c.deck(KavrelDeckId::a).tempoRatio - 1.04) < 1e-3);
    QCOMPARE(host.text(QStringLiteral("touch_slider_A_pitch_value")), QStringLiteral("+4.0%"));
    // The slider under the finger stays: moving it does not rebuild the card.
    QCOMPARE(host.find<kavrel::widgets::SectionSlider>(QStringLiteral("touch_slider_A_pitch_slider")), pitch);
    QCOMPARE(host.touch->cardBuilds(KavrelDeckId::a), cardBuilds);

    host.find<kavrel::widgets::SectionSlider>(QStringLiteral("touch_slider_A_hi_slider"))->moveTo(-6);
    QApplication::processEvents();
    // The EQ slider works in decibels; subtracting -6 leaves the distance from the requested
    // value, for which 0.05 dB is allowed.
    QVERIFY(std::abs(c.mixer().requested(KavrelDeckId::a).eqHighDb - -6) < 0.05);

    // The EQ chip names the mode a tap sets on all four decks.
    MixerController& mixer = c.mixer();
    // The decks start in different modes on purpose. Deck B already has the classic mode, so a tap
    // that flipped each deck separately would move B to stems and fail the loop below.
    mixer.setEqMode(KavrelDeckId::a, KavrelEqMode::stemEq);
    mixer.setEqMode(KavrelDeckId::b, KavrelEqMode::classicIsolator);
    QApplication::processEvents();
    QCOMPARE(host.text(QStringLiteral("touch_eq_mode_btn")), QStringLiteral("Classic EQ"));
    host.tap(QStringLiteral("touch_eq_mode_btn"));
    for (KavrelDeckId d : {KavrelDeckId::a, KavrelDeckId::b, KavrelDeckId::c, KavrelDeckId::d})
      QCOMPARE(mixer.requested(d).eqMode, KavrelEqMode::classicIsolator);
    QCOMPARE(host.text(QStringLiteral("touch_eq_mode_btn")), QStringLiteral("Stems EQ"));

    QCOMPARE(host.text(QStringLiteral("touch_xfader_fusion_btn")), QStringLiteral("FX: OFF"));
    host.tap(QStringLiteral("touch_xfader_fusion_btn"));
    QCOMPARE(host.text(QStringLiteral("touch_xfader_fusion_btn")), QStringLiteral("FX: RISER"));
    QCOMPARE(host.text(QStringLiteral("touch_lufs_label")), QStringLiteral("-- LUFS"));

    // The crossfader follows the mixer's crossfader without a panel rebuild; its marker shows only
    // while the automatic DJ is on.
    const int panelBuilds = host.touch->mixerBuilds();
    mixer.setCrossfader(0.8);
    QApplication::processEvents();
    auto* fader = host.find<kavrel::widgets::KavrelCrossfader>(QStringLiteral("touch_crossfader"));
    QVERIFY(fader);
    // Two checks: the widget agrees with the mixer's published position, and that position is the
    // 0.8 that was set.
    QCOMPARE(fader->value(), mixer.crossfader().value().position);
    QVERIFY(std::abs(fader->value() - 0.8) < 1e-6);
    QCOMPARE(host.touch->mixerBuilds(), panelBuilds);
    QCOMPARE(fader->painter().showMarker, c.state().autoDjOn);
    QVERIFY(host.find(QStringLiteral("repaint:library")));
  }

  void jogScratchesAndTelemetryReachesOnlyTheReadouts() {
    WorkspaceRig rig(QSize(1440, 900), false);
    KavrelController& c = *rig.controller;
    c.loadTrack(KavrelDeckId::a, rig.track(QStringLiteral("a")));
    c.loadTrack(KavrelDeckId::b, rig.track(QStringLiteral("b")));
    TouchHost host(rig, true, QSize(1024, 1366));

    // A 100 px drag hands the platter's turn, 100 × 0.045, to the scratch.
    QWidget* jog = host.find(QStringLiteral("touch_jog_A"));
    QVERIFY(jog);
    const double angle = c.deck(KavrelDeckId::a).platterAngleDeg;
    // Starts 50 px left of the centre at mid height, so the 100 px drag ends 50 px right of it
    // without leaving the middle row.
    const QPoint from(jog->width() / 2 - 50, jog->height() / 2);
    QTest::mousePress(jog, Qt::LeftButton, {}, from);
    // The press alone marks the deck as touched, before any movement; the release below clears it.
    QVERIFY(c.deck(KavrelDeckId::a).scratchTouch);
    QTest::mouseMove(jog, from + QPoint(100, 0));
    // The drag gives 100 × 0.045 = 4.5, and the platter turns 18 degrees for each unit: 81 degrees
    // in all.
    QCOMPARE(c.deck(KavrelDeckId::a).platterAngleDeg, angle + 18 * 4.5);
    QTest::mouseRelease(jog, Qt::LeftButton, {}, from + QPoint(100, 0));
    QVERIFY(!c.deck(KavrelDeckId::a).scratchTouch);

    c.togglePlayPause(KavrelDeckId::a);
    c.togglePlayPause(KavrelDeckId::b);
    // Rebuilds caused by starting playback have to finish before the counts are taken, or they
    // would be blamed on the telemetry.
    QApplication::processEvents();
    const int a = host.touch->cardBuilds(KavrelDeckId::a), b = host.touch->cardBuilds(KavrelDeckId::b);
    const int cards = host.touch->cardsBuilds(), mixer = host.touch->mixerBuilds();
    // Plays 120 frames by hand, since the rig's ticker is off. The position runs from 20 s to 20 +
    // 119 × 0.5 = 79.5 s, inside the 240 s track.
    for (int i = 0; i < 120; ++i) {
      c.seekDeck(KavrelDeckId::a, 20 + i * 0.5);
      c.frameTicks().set(c.frameTicks().value() + 1);
    }
    // Runs whatever the frames have queued; a rebuild still pending would otherwise escape the
    // counts.
    QApplication::processEvents();
    QCOMPARE(host.touch->cardBuilds(KavrelDeckId::a), a);
    QCOMPARE(host.touch->cardBuilds(KavrelDeckId::b), b);
    QCOMPARE(host.touch->cardsBuilds(), cards);
    QCOMPARE(host.touch->mixerBuilds(), mixer);
    // The readout stays at the track's 124 BPM because the tempo ratio was not touched.
    QCOMPARE(host.text(QStringLiteral("touch_bpm_A")), QStringLiteral("124.00"));
    QCOMPARE(host.text(QStringLiteral("touch_remaining_A")), QStringLiteral("--:--"));
  }
};

KAVREL_TEST_SUITE(TouchLayoutTest)

}  // namespace touch_test

#include "touch_layout_test.moc"
