// The pro booth over a real controller: the mixer keeps its full face in the default window
// sizes, the pad-room proportions, the expanded auto-DJ and library arrangements, and that only
// the four layout flags rebuild the whole booth.
#include <QtTest>

#include <cmath>

#include "hardware/hardware_controller.h"
#include "performance/routines/routine_pack_service.h"
#include "test_registry.h"
#include "widgets/layouts/pro_booth_layout.h"
#include "widgets/mixer/mixer_view.h"
#include "workspace_rig.h"

using namespace kavrel::app;
using kavrel::app::test::WorkspaceRig;
using kavrel::widgets::MixerView;
using kavrel::widgets::ProBoothConsole;
using kavrel::widgets::ProBoothLayout;

namespace pro_booth_test {

// A console of its own, sized exactly, beside the rig's workspace.
struct ConsoleHost {
  explicit ConsoleHost(KavrelController& c, QSize size) {
    kavrel::design::KavrelDesign::install(&window, kavrel::design::KavrelPalette::obsidian(), 1.0);
    console = new ProBoothConsole(c, &window);
    console->setGeometry(QRect(QPoint(0, 0), size));
    window.resize(size);
    window.show();
    QApplication::processEvents();
  }
  QWidget* region(const QString& name) const { return console->findChild<QWidget*>(QStringLiteral("repaint:") + name); }
  QWidget window;
  ProBoothConsole* console;
};

class ProBoothLayoutTest : public QObject {
  Q_OBJECT
 private slots:
  // The default booth shows the mixer's face, not the too-small notice, in both themes.
  void mixerShowsInDefaultWindows_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("daylight");
    QTest::newRow("1440 x 900") << QSize(1440, 900) << false;
    QTest::newRow("1920 x 1080") << QSize(1920, 1080) << false;
    QTest::newRow("1440 x 900, daylight") << QSize(1440, 900) << true;
    QTest::newRow("1920 x 1080, daylight") << QSize(1920, 1080) << true;
  }
  void mixerShowsInDefaultWindows() {
    QFETCH(QSize, size);
    QFETCH(bool, daylight);
    WorkspaceRig rig(size);
    rig.controller->setDaylightTheme(daylight);
    QApplication::processEvents();
    auto* booth = rig.find<ProBoothLayout>(QStringLiteral("ProBoothLayout"));
    QVERIFY(booth && booth->isVisible());
    auto* mixer = rig.find<MixerView>(QStringLiteral("mixer.view"));
    QVERIFY(mixer && mixer->isVisible());
    QVERIFY(mixer->height() >= MixerView::kDesignHeight);
    QVERIFY(!mixer->currentLayout().tooSmall);
    QVERIFY(!rig.find(QStringLiteral("mixer.tooSmall")) || !rig.find(QStringLiteral("mixer.tooSmall"))->isVisible());
    // The mixer spans the console's height; the strips sit either side of it.
    QWidget* a = rig.find(QStringLiteral("repaint:deck.A"));
    QWidget* b = rig.find(QStringLiteral("repaint:deck.B"));
    QWidget* region = rig.find(QStringLiteral("repaint:mixer"));
    QVERIFY(a && b && region);
    QCOMPARE(region->height(), booth->console()->height());
    QVERIFY(a->geometry().right() < region->x() && region->geometry().right() < b->x());
  }

  // Pad room: two decks, below 680 px, and deck A or B in a pad mode that needs the room.
  void padRoomProportions_data() {
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("padsB");
    QTest::addColumn<bool>("fourDeck");
    QTest::addColumn<int>("flex");
    const int word = int(ExtendedPadMode::wordPads), hot = int(ExtendedPadMode::hotCue);
    QTest::newRow("679, word pads on B") << 679 << word << false << 58;
    QTest::newRow("680, word pads on B") << 680 << word << false << 54;
    QTest::newRow("679, four decks") << 679 << word << true << 54;
    QTest::newRow("679, hot cues") << 679 << hot << false << 54;
    QTest::newRow("600, sampler on B") << 600 << int(ExtendedPadMode::sampler) << false << 58;
  }
  void padRoomProportions() {
    QFETCH(int, height);
    QFETCH(int, padsB);
    QFETCH(bool, fourDeck);
    QFETCH(int, flex);
    WorkspaceRig rig(QSize(1440, 900), false);
    rig.controller->setFourDeckMode(fourDeck);
    RoutinePackService::of(*rig.controller).setExtendedPadMode(KavrelDeckId::b, ExtendedPadMode(padsB));
    ConsoleHost host(*rig.controller, QSize(1400, height));
    QWidget* deckB = host.region(QStringLiteral("deck.B"));
    QVERIFY(deckB);
    QCOMPARE(deckB->height(), int(std::lround((height - 6) * flex / 100.0)));
    QCOMPARE(host.region(QStringLiteral("library"))->y(), deckB->height() + 6);
  }

  void expandedAutoDjPutsAllDecksOverTheDock() {
    WorkspaceRig rig(QSize(1440, 900), false);
    KavrelController& c = *rig.controller;
    c.setFourDeckMode(true);
    c.toggleAutoDjExpandedWorkspace();
    ConsoleHost host(c, QSize(1600, 700));
    QVERIFY(!host.region(QStringLiteral("library")));
    QWidget* mixer = host.region(QStringLiteral("mixer"));
    int lastRight = -1;
    for (const char* deck : {"deck.C", "deck.A", "deck.B", "deck.D"}) {
      QWidget* strip = host.region(QLatin1String(deck));
      QVERIFY2(strip, deck);
      QVERIFY(strip->x() > lastRight && strip->geometry().right() < mixer->x());
      lastRight = strip->geometry().right();
    }
    QCOMPARE(mixer->geometry().right(), 1599);
    QCOMPARE(mixer->height(), 700);
  }

  // The booth in the workspace: the expanded library replaces the console, and only the four
  // flags rebuild the whole booth.
  void boothRebuildsOnlyOnItsFlags() {
    WorkspaceRig rig(QSize(1440, 900));
    KavrelController& c = *rig.controller;
    auto* booth = rig.find<ProBoothLayout>(QStringLiteral("ProBoothLayout"));
    QVERIFY(booth);
    const int builds = booth->rebuildCount();
    c.setCrossfaderFusion(KavrelCrossfaderFusion::echoOut);
    c.setSamplerMasterLevel(0.3);
    QApplication::processEvents();
    QCOMPARE(booth->rebuildCount(), builds);

    c.hardware().setLibraryExpanded(true);
    QApplication::processEvents();
    QCOMPARE(booth->rebuildCount(), builds);
    QVERIFY(booth->console()->libraryAlone());
    QVERIFY(!rig.find(QStringLiteral("repaint:mixer")) && !rig.find(QStringLiteral("repaint:deck.A")));
    // The library fills the console below the strip of the fusion's result.
    QVERIFY(booth->console()->noticeInset() > 0);
    QCOMPARE(rig.find(QStringLiteral("repaint:library"))->geometry(),
             booth->console()->rect().adjusted(0, booth->console()->noticeInset(), 0, 0));
    c.hardware().setLibraryExpanded(false);
    QApplication::processEvents();
    QVERIFY(rig.find(QStringLiteral("repaint:mixer")) && rig.find(QStringLiteral("repaint:deck.A")));

    // The hardware's and the routines' other notifications keep the console's views: each view
    // follows them itself, and a pad mode that needs room below the decks only moves them.
    ProBoothConsole* console = booth->console();
    const int consoleBuilds = console->rebuildCount();
    QWidget* deckA = rig.find(QStringLiteral("repaint:deck.A"));
    c.hardware().setShowSamplesAndStems(true);
    RoutinePackService::of(c).setExtendedPadMode(KavrelDeckId::a, ExtendedPadMode::sampler);
    QApplication::processEvents();
    QCOMPARE(console->rebuildCount(), consoleBuilds);
    QCOMPARE(rig.find(QStringLiteral("repaint:deck.A")), deckA);
    c.hardware().setLibraryExpanded(true);
    QApplication::processEvents();
    QCOMPARE(console->rebuildCount(), consoleBuilds + 1);
    c.hardware().setLibraryExpanded(false);
    QApplication::processEvents();

    c.toggleTheme();
    QApplication::processEvents();
    QCOMPARE(booth->rebuildCount(), builds + 1);
    c.setSeparateStemsMode(true);
    QApplication::processEvents();
    QCOMPARE(booth->rebuildCount(), builds + 2);
    QVERIFY(!booth->console());
    QVERIFY(rig.find(QStringLiteral("waveforms_stems_layout")));
  }
};

KAVREL_TEST_SUITE(ProBoothLayoutTest)

}  // namespace pro_booth_test

#include "pro_booth_layout_test.moc"
