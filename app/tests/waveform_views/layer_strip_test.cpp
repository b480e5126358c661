// Stem layer strips and the AI LAYER bar over the controller.
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QtTest>

#include "../native_bindings/test_registry.h"
#include "design/k_pressable.h"
#include "theme/kavrel_theme.h"
#include "views_rig.h"
#include "widgets/waveform/layer_waveform_strip.h"

using namespace kavrel::app;
using kavrel::app::test::ViewsRig;

class LayerStripTest : public QObject {
  Q_OBJECT
 private slots:
  void stemLaneTellsWhyItIsEmpty() {
    ViewsRig rig;
    LayerStripSpec spec;
    spec.label = QStringLiteral("Vocal");
    spec.deck = KavrelDeckId::a;
    LayerWaveformStrip strip(*rig.controller, spec);
    strip.resize(800, 56);
    strip.show();
    QVERIFY(!strip.laneMessage());  // no track: the centre line alone
    QVERIFY(!strip.stemLane());
    const KavrelTrack t = rig.track(QStringLiteral("song"), 12);
    rig.views->separating.insert(t.id);
    rig.load(KavrelDeckId::a, t);
    QCOMPARE(strip.laneMessage(), std::make_optional(QStringLiteral("Separating stems…")));
    rig.views->separating.clear();
    rig.controller->seekDeck(KavrelDeckId::a, 2.0);
    QCOMPARE(strip.laneMessage(), std::make_optional(QStringLiteral("Stems not separated for this track")));
    // With a separated stem: its own waveform, centred on the deck position before any telemetry.
    KavrelTrack stem = rig.track(QStringLiteral("song__stem_vocals"), 12);
    rig.views->stemTracks[t.id] = stem;
    rig.controller->seekDeck(KavrelDeckId::a, 3.0);
    QVERIFY(strip.stemLane());
    QCOMPARE(strip.stemLane()->playheadSeconds(), 3.0);
    QTRY_VERIFY_WITH_TIMEOUT(strip.stemLane()->state().kind == WaveformState::Kind::ready, 30000);
    // Muted: slider at 0 and the lane paused even while the deck plays.
    rig.setPlayhead(KavrelDeckId::a, 4, true);
    QCOMPARE(strip.stemLane()->view()->shade(), TransportShade::playing);
    spec.muted = true;
    strip.setSpec(spec);
    QCOMPARE(strip.sliderValue(), 0.0);
    QCOMPARE(strip.stemLane()->view()->shade(), TransportShade::paused);
  }

  void controlsAndColours() {
    ViewsRig rig;
    LayerStripSpec spec;
    spec.role = KavrelStemRole::bass;
    spec.gain = 2.0;
    double gain = -1;
    int mutes = 0, solos = 0;
    spec.onGain = [&](double g) { gain = g; };
    spec.onMute = [&] { ++mutes; };
    spec.onSolo = [&] { ++solos; };
    LayerWaveformStrip strip(*rig.controller, spec);
    QCOMPARE(strip.sliderValue(), 1.5);
    QCOMPARE(strip.colour(), 0xFF7CA7E3u);
    QCOMPARE(strip.borderWidth(), 1.0);
    spec.solo = true;
    spec.daylight = true;
    strip.setSpec(spec);
    QCOMPARE(strip.borderWidth(), 1.2);
    QCOMPARE(strip.colour(), 0xFF3B5993u);
    spec.roleIndex = 9;  // outside the list: the first colour
    strip.setSpec(spec);
    QCOMPARE(strip.colour(), 0xFF675B12u);
    strip.resize(800, 56);
    strip.show();
    QTest::mouseClick(strip.findChildren<StemButton*>()[0], Qt::LeftButton);
    QTest::mouseClick(strip.findChildren<StemButton*>()[1], Qt::LeftButton);
    QCOMPARE(mutes, 1);
    QCOMPARE(solos, 1);
    auto* slider = strip.findChild<QSlider*>();
    emit slider->sliderMoved(750);
    QCOMPARE(gain, 0.75);
  }

  void aiBarFollowsItsSelectedValues() {
    ViewsRig rig;
    AiLiveLayerScope bar(*rig.controller, false);
    bar.resize(900, 32);
    bar.show();
    QCOMPARE(bar.statusText(), QStringLiteral("AI ACTIONS · CLUB"));
    QCOMPARE(bar.focusDeck(), KavrelDeckId::a);
    const int builds = bar.builds();
    rig.controller->seekDeck(KavrelDeckId::a, 1);  // nothing the bar selects
    rig.controller->setWaveformHeightFraction(0.3);
    QCoreApplication::processEvents();
    QCOMPARE(bar.builds(), builds);
    auto* mashups = bar.findChild<kavrel::design::KPressable*>(QStringLiteral("ai_layer_bar_toggle_mashups"));
    QVERIFY(mashups);
    QCOMPARE(mashups->semanticLabel(), QStringLiteral("Toggle AI Layer MASHUPS"));
    QCOMPARE(mashups->toggled(), std::make_optional(false));
    mashups->activate();
    QVERIFY(rig.controller->state().aiPerformerLayers[3]);
    QCOMPARE(bar.builds(), builds + 1);
    QCOMPARE(mashups->toggled(), std::make_optional(true));
    // The director's status wins while it holds a control of deck A or B.
    auto* director = dynamic_cast<AiActionDirector*>(rig.controller->aiActionDirector());
    QVERIFY(director);
    QVERIFY(director->setAiFader(KavrelDeckId::b, 0.7));
    director->setStatusText(QStringLiteral("MIX COMPLETE · Deck B ON AIR"));
    bar.refreshStatus();
    QCOMPARE(bar.statusText(), QStringLiteral("MIX COMPLETE · Deck B ON AIR"));
    QCOMPARE(bar.statusColour(), kavrel::theme::KavrelTheme::deckColor(2, false));
  }

  // At the first window's width (1440) every toggle is as wide as its name and the plate's inner
  // space, off and on (the name is bolder while on); in a bar too narrow for them the toggles keep
  // those widths and their row scrolls, so the last one can be brought into view whole.
  void aiLayerTogglesKeepTheWidthOfTheirNames() {
    ViewsRig rig;
    QWidget window;
    auto* bar = new AiLiveLayerScope(*rig.controller, false, &window);
    const auto toggle = [&](const char* name) {
      return bar->findChild<kavrel::design::KPressable*>(QStringLiteral("ai_layer_bar_toggle_") +
                                                         QString::fromLatin1(name).toLower());
    };
    const auto fit = [&](bool on) {
      for (const char* name : AiLiveLayerScope::kLayerNames) {
        const QFont font = kavrel::theme::KavrelTheme::monoReadout(Qt::white, 7.8, on ? 800 : 600).font();
        const double needed = QFontMetricsF(font).horizontalAdvance(QString::fromLatin1(name)) + 10;
        QVERIFY2(toggle(name)->width() >= needed,
                 qPrintable(QStringLiteral("%1 %2: %3 wide, its name needs %4")
                                .arg(QString::fromLatin1(name), on ? "on" : "off")
                                .arg(toggle(name)->width())
                                .arg(needed)));
      }
    };
    bar->setGeometry(0, 0, 1440, 32);
    window.resize(1440, 32);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();
    fit(false);
    for (int i = 0; i < 5; ++i) rig.controller->toggleAiPerformerLayer(i);
    QCoreApplication::processEvents();
    fit(true);
    QCOMPARE(bar->toggleScroll()->horizontalScrollBar()->maximum(), 0);

    bar->setGeometry(0, 0, 200, 32);
    QCoreApplication::processEvents();
    fit(true);
    QScrollArea* row = bar->toggleScroll();
    QVERIFY(row->horizontalScrollBar()->maximum() > 0);
    row->ensureWidgetVisible(toggle("FX"), 0, 0);
    const QRect fx(toggle("FX")->mapTo(row->viewport(), QPoint(0, 0)), toggle("FX")->size());
    QVERIFY2(row->viewport()->rect().contains(fx), "FX scrolled into view");
  }
};

KAVREL_TEST_SUITE(LayerStripTest)
#include "layer_strip_test.moc"
