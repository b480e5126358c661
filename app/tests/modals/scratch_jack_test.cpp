// The scratch pads over the real engine on a private JACK server (dummy driver): a capture from a
// sox-made track on deck A stores the engine's level waveform, posts its notice, and the strip
// draws the bars in the deck colour.
#include <QProcess>
#include <QtTest>

#include "deck_tools_rig.h"
#include "devices/jack_harness.h"
#include "real_engine_controller.h"
#include "temp_home.h"
#include "theme/kavrel_theme.h"
#include "widgets/modals/scratch_pads_popover.h"

using namespace kavrel::app;
using kavrel::widgets::ScratchPadsPopover;
using kavrel::widgets::ScratchStrip;
using D = KavrelDeckId;

namespace scratch_jack_test {

// Six seconds of a tone that swells and fades, so that the levels differ along the loop.
bool soxSwell(const QString& path) {
  QProcess p;
  p.start(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"), QStringLiteral("-c"),
                                  QStringLiteral("2"), QStringLiteral("-b"), QStringLiteral("16"), path, QStringLiteral("synth"),
                                  QStringLiteral("6"), QStringLiteral("sine"), QStringLiteral("220"), QStringLiteral("tremolo"),
                                  QStringLiteral("1.5"), QStringLiteral("90"), QStringLiteral("gain"), QStringLiteral("-3")});
  return p.waitForFinished(30000) && p.exitCode() == 0;
}

class ScratchJackTest : public QObject {
  Q_OBJECT
 private slots:
  void captureFromTheRealEngineDrawsBars() {
    kavrel::test::JackServer server(2);
    QVERIFY2(server.start(), server.failure().c_str());
    kavrel::app::test::TempHome home;
    kavrel::test_support::TempDir dir("kavrel-scratch-jack");
    const QString wav = QString::fromStdString((dir / "swell.wav").string());
    QVERIFY(soxSwell(wav));
    kavrel::app::test::RealEngineController rig;
    rig.start(QString::fromStdString(dir.path.string()));
    if (QTest::currentTestFailed()) return;
    KavrelController& c = *rig.controller;
    KavrelTrack t;
    t.id = QStringLiteral("swell");
    t.assetPath = wav;
    t.title = QStringLiteral("Swell");
    t.bpm = 120;
    t.durationS = 6;
    c.loadTrack(D::a, t);
    QTRY_VERIFY_WITH_TIMEOUT(!c.bindings().isDeckSwapPending(0), 8000);

    QWidget window;
    kavrel::design::KavrelDesign::install(&window, kavrel::design::KavrelPalette::obsidian(), 1.0);
    window.resize(700, 600);
    c.toggleScratchPopover();
    auto* popover = new ScratchPadsPopover(c, &window);
    popover->setGeometry(window.rect());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    ScratchStrip* strip = popover->strip(D::a);
    QVERIFY(strip->waveform().empty());
    kavrel::app::test::click(popover->findChild<QWidget*>(QStringLiteral("capture_scratch_A")));
    QCOMPARE(c.statusNotice().value_or(QString()), QStringLiteral("Captured 4.0s scratch slip loop from Deck A"));
    QVERIFY(!strip->waveform().empty());
    QCOMPARE(strip->waveform(), c.deck(D::a).scratchWaveform);

    // The bars: deck-coloured pixels around the strip's middle, none of them in the hint's place
    // at the left edge only.
    const QImage shot = strip->grab().toImage();
    const QColor deck = kavrel::theme::KavrelTheme::deckColor(0, false);
    int coloured = 0, columns = 0;
    for (int x = 0; x < shot.width(); ++x) {
      bool hit = false;
      for (int y = 2; y < shot.height() - 2; ++y) {
        const QColor px = shot.pixelColor(x, y);
        if (std::abs(px.red() - deck.red()) + std::abs(px.green() - deck.green()) + std::abs(px.blue() - deck.blue()) < 90) {
          ++coloured;
          hit = true;
        }
      }
      columns += hit ? 1 : 0;
    }
    QVERIFY2(columns > shot.width() / 3, qPrintable(QStringLiteral("%1 of %2 columns").arg(columns).arg(shot.width())));
    QVERIFY(coloured > 0);
  }
};

KAVREL_TEST_SUITE(ScratchJackTest)

}  // namespace scratch_jack_test

#include "scratch_jack_test.moc"
