// The compact navigation (bottom bar, more hub, section header) and the left studio rail over the
// controller: which tab shows selected, what taps and Back do, the hub's tiles, card and column
// rule, and the rail's width animation with its label threshold.

#include <QScrollArea>
#include <QVariantAnimation>

#include "controller/controller_catalog.h"
#include "../command_palette/ui_rig.h"
#include "../account/account_rig.h"
#include "widgets/navigation/left_studio_rail.h"
#include "widgets/navigation/mobile_navigation.h"
#include "widgets/navigation/nav_kit.h"

namespace kavrel::app::test {

using widgets::CompactSectionHeaderBar;
using widgets::LeftStudioRail;
using widgets::MobileBottomNavBar;
using widgets::MobileMoreHub;
using widgets::NavKey;

namespace {

// The bar, the header and the hub in one compact column.
struct CompactRig : UiRig {
  // The base UiRig is built before this body runs, which is why the controller can be dereferenced
  // here. The three widgets are children of the column, so the rig's pointers to them own nothing.
  // At the default width of 700 the hub's grids get 700 - 32 = 668 units, which is above the 620
  // where they change to three columns.
  explicit CompactRig(QSize size = QSize(700, 1100)) {
    auto* column = new QWidget();
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    header = new CompactSectionHeaderBar(*controller, column);
    hub = new MobileMoreHub(*controller, column);
    bar = new MobileBottomNavBar(*controller, column);
    layout->addWidget(header);
    // The stretch of 1 gives the hub the height left over, so the bar can keep the 54 units that
    // barCarriesTheFiveTabKeys checks.
    layout->addWidget(hub, 1);
    layout->addWidget(bar);
    show(column, size);
  }
  NavKey* key(const QString& name) const { return find<NavKey>(name); }
  CompactSectionHeaderBar* header = nullptr;
  MobileMoreHub* hub = nullptr;
  MobileBottomNavBar* bar = nullptr;
};

// The rail at the left of a wider host. The stretch after it takes up the rest of the 600 units,
// so the rail's width() reads its own width and not the host's.
struct RailRig : UiRig {
  RailRig() {
    auto* host = new QWidget();
    auto* layout = new QHBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    rail = new LeftStudioRail(*controller, host);
    layout->addWidget(rail);
    layout->addStretch(1);
    show(host, QSize(600, 500));
  }
  // Moves the running width animation to `ms` after its start.
  void at(int ms) {
    // setCurrentTime updates the animated value at once, without waiting for the clock. The events
    // processed after it let the layout apply the new width before a test reads it.
    rail->widthAnimation()->setCurrentTime(ms);
    QApplication::processEvents();
  }
  LeftStudioRail* rail = nullptr;
};

}  // namespace

// QtTest runs the private slots as tests and takes the rows of a test from the slot of the same
// name ending in _data. Each test builds its own rig, so controller state set in one does not
// carry over to the next.
class NavigationTest : public QObject {
  Q_OBJECT
 private slots:
  // The enums travel as int columns and are cast back in the test. In the perform section the
  // expected tab is the stored mobile tab; in the other sections listed it is more, whatever tab
  // is stored.
  void selectedTabFollowsSectionAndTab_data() {
    QTest::addColumn<int>("section");
    QTest::addColumn<int>("tab");
    QTest::addColumn<int>("selected");
    const int perform = static_cast<int>(KavrelStudioSection::perform);
    QTest::newRow("perform shows the mobile tab") << perform << int(KavrelMobileTab::autoDj) << int(KavrelMobileTab::autoDj);
    QTest::newRow("perform with more") << perform << int(KavrelMobileTab::more) << int(KavrelMobileTab::more);
    // The stored tab is library here, so an answer of more can come from the section alone.
    QTest::newRow("studio shows more") << int(KavrelStudioSection::studio) << int(KavrelMobileTab::library)
                                       << int(KavrelMobileTab::more);
    QTest::newRow("settings shows more") << int(KavrelStudioSection::settings) << int(KavrelMobileTab::aiStudio)
                                         << int(KavrelMobileTab::more);
  }
  void selectedTabFollowsSectionAndTab() {
    QFETCH(int, section);
    QFETCH(int, tab);
    QFETCH(int, selected);
    UiRig rig;
    // The section is set last, so the one the row names holds when the tab is read, whatever
    // setting the tab does to it.
    rig.controller->setMobileTab(static_cast<KavrelMobileTab>(tab));
    rig.controller->setActiveSection(static_cast<KavrelStudioSection>(section));
    // selectedTab is static and works from the controller, so this test builds no bar.
    QCOMPARE(int(MobileBottomNavBar::selectedTab(*rig.controller)), selected);
  }

  void barCarriesTheFiveTabKeys() {
    CompactRig rig;
    QCOMPARE(rig.bar->objectName(), QStringLiteral("mobile_bottom_nav"));
    QCOMPARE(rig.bar->height(), 54);
    const QStringList names{"decks", "library", "autoDj", "aiStudio", "more"};
    // Starting at -1 lets the first key sit at x = 0. After that each key must start right of the
    // one before it, which fixes the order of the names as well as their presence.
    int left = -1;
    for (const QString& name : names) {
      NavKey* key = rig.key(QStringLiteral("mobile_nav_") + name);
      QVERIFY2(key, qPrintable(name));
      QVERIFY(key->x() > left);
      left = key->x();
      // At the rig's 700 units a fifth is 140; one unit either way is allowed for the layout's
      // rounding.
      QVERIFY(std::abs(key->width() - rig.bar->width() / 5) <= 1);
    }
  }

  void tabTapsSelectPerformAndTheTab() {
    CompactRig rig;
    // Starting outside perform makes the tap change the section as well as the tab.
    rig.controller->setActiveSection(KavrelStudioSection::studio);
    QCOMPARE(MobileBottomNavBar::selectedTab(*rig.controller), KavrelMobileTab::more);
    click(rig.key(QStringLiteral("mobile_nav_decks")));
    QCOMPARE(rig.state().activeSection, KavrelStudioSection::perform);
    QCOMPARE(rig.state().mobileTab, KavrelMobileTab::decks);

    // A second round from another section, with decks still stored as the tab, so library has to
    // come from this tap.
    rig.controller->setActiveSection(KavrelStudioSection::vocalBooth);
    click(rig.key(QStringLiteral("mobile_nav_library")));
    QCOMPARE(rig.state().activeSection, KavrelStudioSection::perform);
    QCOMPARE(rig.state().mobileTab, KavrelMobileTab::library);
    QCOMPARE(MobileBottomNavBar::selectedTab(*rig.controller), KavrelMobileTab::library);
  }

  void backReturnsToTheHub() {
    CompactRig rig;
    // The rig shows the hub whatever tab is stored, so the tile can be clicked straight away. The
    // test never selects the more tab itself: finding it stored at the end is the result of the
    // tile and Back.
    click(rig.key(QStringLiteral("more_remix_lab_tile")));
    QCOMPARE(rig.state().activeSection, KavrelStudioSection::remixLab);
    QCOMPARE(rig.header->title(), QStringLiteral("Remix Lab"));
    click(rig.key(QStringLiteral("mobile_section_back_btn")));
    QCOMPARE(rig.state().activeSection, KavrelStudioSection::perform);
    QCOMPARE(rig.state().mobileTab, KavrelMobileTab::more);
    QCOMPARE(MobileBottomNavBar::selectedTab(*rig.controller), KavrelMobileTab::more);
  }

  void autoDjDotFollowsAutoDjOnAnyTab() {
    CompactRig rig;
    QVERIFY(!rig.bar->autoDjDotShown());
    rig.controller->setAutoDjStatus(true, KavrelDeckId::a, false);
    QVERIFY(rig.bar->autoDjDotShown());
    // Moving to a tab other than autoDj while auto-DJ runs must leave the dot on: it follows the
    // auto-DJ status, not the selected tab.
    rig.controller->setMobileTab(KavrelMobileTab::library);
    QVERIFY(rig.bar->autoDjDotShown());
    rig.controller->setAutoDjStatus(false, KavrelDeckId::a, false);
    QVERIFY(!rig.bar->autoDjDotShown());
  }

  void fourDeckTileTogglesAndJumpsToDecksEachTime() {
    CompactRig rig;
    rig.controller->setMobileTab(KavrelMobileTab::more);
    // This is the fourth tile of the second grid. hubTilesCarryTheirKeysTextsAndActions lists the
    // three before it and leaves this one to this test, as its texts change with the deck count.
    auto* grid = rig.hub->grid(1);
    QCOMPARE(grid->tiles()[3].title, QStringLiteral("Enable 4-Deck"));
    QCOMPARE(grid->tiles()[3].subtitle, QStringLiteral("Switch from 2-Deck to 4-Deck"));
    click(rig.key(QStringLiteral("more_four_deck_tile")));
    QVERIFY(rig.state().fourDeck);
    QCOMPARE(rig.state().mobileTab, KavrelMobileTab::decks);
    // The tiles are asked for again after the tap, from the same grid object, since title and
    // subtitle follow the fourDeck state.
    QCOMPARE(grid->tiles()[3].title, QStringLiteral("4-Deck Active"));
    QCOMPARE(grid->tiles()[3].subtitle, QStringLiteral("Decks C / A / B / D"));
    // The first tap left the tab on decks. Without going back to more, the last check would pass
    // even if switching four decks off did not jump.
    rig.controller->setMobileTab(KavrelMobileTab::more);
    click(rig.key(QStringLiteral("more_four_deck_tile")));
    QVERIFY(!rig.state().fourDeck);
    QCOMPARE(rig.state().mobileTab, KavrelMobileTab::decks);
  }

  // 619 and 620 are the two sides of the threshold; 300 shows that a narrow grid still keeps two
  // columns and does not drop to one.
  void gridsTakeThreeColumnsFrom620Units_data() {
    QTest::addColumn<int>("gridWidth");
    QTest::addColumn<int>("columns");
    QTest::newRow("619") << 619 << 2;
    QTest::newRow("620") << 620 << 3;
    QTest::newRow("narrow") << 300 << 2;
  }
  void gridsTakeThreeColumnsFrom620Units() {
    QFETCH(int, gridWidth);
    QFETCH(int, columns);
    // The hub pads its content by 16 units on each side.
    CompactRig rig(QSize(gridWidth + 32, 1100));
    for (int g = 0; g < 3; ++g) {
      auto* grid = rig.hub->grid(g);
      QCOMPARE(grid->width(), gridWidth);
      QCOMPARE(grid->columns(), columns);
      // Tiles sit in `columns` columns, 8 units apart.
      const int tileW = static_cast<int>((gridWidth - (columns - 1) * 8.0) / columns);
      // For 619 units this is (619 - 8) / 2 = 305, and for 620 it is (620 - 16) / 3 = 201 after
      // truncation. The one unit of tolerance covers how the grid shares out the remainder.
      QVERIFY(std::abs(grid->tileKey(0)->width() - tileW) <= 1);
      QCOMPARE(grid->tileKey(1)->y(), 0);
      // Counting from 0, tile number `columns` is the first of the second row, so it is back at x
      // = 0 and lower down. This needs at least four tiles in a grid when there are three columns.
      QCOMPARE(grid->tileKey(columns)->x(), 0);
      QVERIFY(grid->tileKey(columns)->y() > 0);
    }
  }

  void hubTilesCarryTheirKeysTextsAndActions() {
    CompactRig rig;
    // Two of the expected subtitles depend on this setup: the two tracks give "2 tracks indexed"
    // and the split mono routing gives "Split Mono Cue".
    rig.controller->catalog().replaceTracks(std::vector<KavrelTrack>{UiRig::track("a", "A", "x", 120), UiRig::track("b", "B", "y", 122)});
    rig.controller->setAudioRouting(KavrelAudioRouting::splitMono);
    struct Tile {
      const char* key;
      const char* title;
      const char* subtitle;
      // Run after the tile is clicked; returns whether the tap had its effect on the rig.
      std::function<bool(CompactRig&)> done;
    };
    // The outer position is the hub's grid number and the inner one the tile's place in it, so
    // rows must stay in the hub's order. Tiles after the listed ones are not compared.
    const std::vector<std::vector<Tile>> grids = {
        {{"more_auto_discover_tile", "Auto-Discover Music", "2 tracks indexed", [](CompactRig& r) { return r.state().musicDiscoveryOpen; }},
         {"more_add_folder_tile", "Pick Music Folder", "macOS Files picker",
          [](CompactRig& r) { return r.picks->contains("folder"); }},
         {"more_add_files_tile", "Import Audio Files", "MP3, WAV, FLAC, M4A, AIFF",
          [](CompactRig& r) { return r.picks->contains("files"); }},
         {"more_streaming_hub_tile", "Streaming services", "Not live yet",
          [](CompactRig& r) { return r.controller->streaming().hubOpen(); }}},
        {{"more_pattern_studio_tile", "Pattern Studio", "4-Voice × 16-Step Drum Synth",
          [](CompactRig& r) { return r.state().activeSection == KavrelStudioSection::studio; }},
         {"more_remix_lab_tile", "Remix Lab & X/Y FX", "4-Slot Capture + Stem Strips",
          [](CompactRig& r) { return r.state().activeSection == KavrelStudioSection::remixLab; }},
         {"more_vocal_booth_tile", "Vocal Booth & Karaoke", "1-Click Vocal Mute + DMX",
          [](CompactRig& r) { return r.state().activeSection == KavrelStudioSection::vocalBooth; }}},
        {{"more_club_usb_tile", "Club USB Export", "CDJ-3000 & Engine DJ", [](CompactRig& r) { return r.state().clubUsbManagerOpen; }},
         {"more_midi_learn_tile", "MIDI Learn", "Controller mapping", [](CompactRig& r) { return r.state().midiLearnOpen; }},
         {"more_scratch_pads_tile", "Scratch & DVS Pads", "4.0s Capture + Sticker Lock",
          [](CompactRig& r) { return r.state().scratchPopoverOpen; }},
         {"more_dual_screen_tile", "External Visualizer", "Club Visuals & Karaoke Out", [](CompactRig& r) { return r.state().dualScreenOn; }},
         {"more_command_palette_tile", "Quick Search / Cmd+K", "Jump to any track or tool",
          [](CompactRig& r) { return r.state().commandPaletteOpen; }},
         {"more_settings_tile", "Audio & Booth Settings", "Split Mono Cue",
          [](CompactRig& r) { return r.state().activeSection == KavrelStudioSection::settings; }}},
    };
    for (std::size_t g = 0; g < grids.size(); ++g) {
      const auto& tiles = rig.hub->grid(static_cast<int>(g))->tiles();
      for (std::size_t i = 0; i < grids[g].size(); ++i) {
        const Tile& want = grids[g][i];
        QCOMPARE(tiles[i].key, QString::fromUtf8(want.key));
        QCOMPARE(tiles[i].title, QString::fromUtf8(want.title));
        QCOMPARE(tiles[i].subtitle, QString::fromUtf8(want.subtitle));
        NavKey* key = rig.key(QString::fromUtf8(want.key));
        QVERIFY2(key, want.key);
        // The hub scrolls, so a lower tile can be outside the visible part. It is scrolled into
        // view and the events are processed first, so that the click finds it in its final place.
        rig.hub->ensureWidgetVisible(key);
        QApplication::processEvents();
        click(key);
        QVERIFY2(want.done(rig), want.key);
        // Back to perform, so that a following tile that opens a section has to change it. Panels
        // opened by earlier tiles stay open; each row checks its own flag.
        rig.controller->setActiveSection(KavrelStudioSection::perform);
      }
    }
  }

  void profileCardReadsTheAccount() {
    // Declared before the rig and therefore destroyed after it, so the server outlives the
    // controller that signs in to it.
    kavrel::app::test::SignInServer server;
    CompactRig rig;
    QCOMPARE(rig.hub->stageNameText(), QStringLiteral("Resident DJ"));
    QCOMPARE(rig.hub->accountLine(), QStringLiteral("Offline Session"));
    // isHidden reads the button's own hidden flag, so the answer does not depend on its parents
    // being shown or on the scroll position.
    QVERIFY(rig.key(QStringLiteral("more_signout_btn"))->isHidden());
    click(rig.key(QStringLiteral("more_account_profile_btn")));
    QVERIFY(rig.state().onboardingOpen);
    click(rig.key(QStringLiteral("more_launch_wizard_btn")));
    QVERIFY(rig.controller->onboardingWizardRequested());

    // The stage name is stored before signing in and the card is read afterwards, when both name
    // and address must have replaced the offline texts.
    rig.fakes->settingValues.insert(QStringLiteral("app.stageName"), QStringLiteral("DJ Kavrel"));
    QVERIFY(kavrel::app::test::SignInServer::signIn(*rig.controller, QStringLiteral("dj@example.org")));
    QCOMPARE(rig.hub->stageNameText(), QStringLiteral("DJ Kavrel"));
    QCOMPARE(rig.hub->accountLine(), QStringLiteral("dj@example.org"));
    // The same pointer is used after signing out: the button is hidden and shown again, not
    // deleted and rebuilt.
    NavKey* signOut = rig.key(QStringLiteral("more_signout_btn"));
    QVERIFY(!signOut->isHidden());
    click(signOut);
    QVERIFY(!rig.controller->accountEmail());
    QCOMPARE(rig.hub->accountLine(), QStringLiteral("Offline Session"));
    QVERIFY(signOut->isHidden());
  }

  void railRowsAndExpandKey() {
    RailRig rig;
    QCOMPARE(rig.rail->objectName(), QStringLiteral("left_studio_rail"));
    QCOMPARE(rig.rail->width(), 48);
    QVERIFY(!rig.rail->labelsShown());
    for (KavrelStudioSection s : kStudioSections) {
      NavKey* row = rig.find<NavKey>(QStringLiteral("rail_section_") + studioSectionName(s));
      QVERIFY(row);
      QCOMPARE(row->height(), 36);
      // The collapsed rail shows no labels, so the tooltip is where the section's label can be
      // read.
      QCOMPARE(row->toolTip(), studioSectionLabel(s));
    }
    click(rig.find<NavKey>(QStringLiteral("rail_section_library")));
    QCOMPARE(rig.state().activeSection, KavrelStudioSection::library);
    // The rail marks the section, whatever the layout.
    rig.controller->setLayoutMode(KavrelLayoutMode::stage);
    QCOMPARE(rig.state().activeSection, KavrelStudioSection::library);
  }

  void aiWingTapMarksPerformAndShowsTheAiStudio() {
    RailRig rig;
    // Starting from settings means that perform has to be set by the tap.
    rig.controller->setActiveSection(KavrelStudioSection::settings);
    click(rig.find<NavKey>(QStringLiteral("rail_section_aiWing")));
    QCOMPARE(rig.state().activeSection, KavrelStudioSection::perform);
    QCOMPARE(rig.state().layoutMode, KavrelLayoutMode::aiStudio);
  }

  void labelsShowFrom108DuringExpandAndVanishAtOnceOnCollapse() {
    RailRig rig;
    click(rig.find<NavKey>(QStringLiteral("left_rail_expand_btn")));
    QVERIFY(rig.state().railExpanded);
    QVariantAnimation* animation = rig.rail->widthAnimation();
    QCOMPARE(animation->duration(), 160);
    // Paused, the animation no longer follows the clock, so its time moves through at() alone and
    // a slow machine cannot shift the widths.
    animation->pause();
    // Linear over 160 ms from 48 to 148: 108 units are reached at 96 ms.
    rig.at(0);
    QCOMPARE(rig.rail->width(), 48);
    QVERIFY(!rig.rail->labelsShown());
    // One millisecond short of the threshold: 48 + 100 × 95 / 160 = 107.375, still below 108.
    rig.at(95);
    QVERIFY(rig.rail->currentWidth() < 108);
    QVERIFY(!rig.rail->labelsShown());
    rig.at(96);
    QVERIFY(rig.rail->currentWidth() >= 108);
    QVERIFY(rig.rail->labelsShown());
    // The end of the duration, where the animation also stops by itself.
    rig.at(160);
    QCOMPARE(rig.rail->width(), 148);
    QVERIFY(rig.rail->labelsShown());

    rig.controller->toggleRailExpanded();
    // The same animation object runs the collapse. The toggle has started it again, so it must be
    // paused again before its time is set by hand.
    animation->pause();
    rig.at(0);
    QCOMPARE(rig.rail->width(), 148);
    // The width is still 148, well above 108, yet the labels are gone: they depend on the
    // direction as well as on the width.
    QVERIFY(!rig.rail->labelsShown());
    rig.at(160);
    QCOMPARE(rig.rail->width(), 48);
  }

  void railExpandedAtStartShowsLabelsWithoutAnimating() {
    UiRig rig;
    // Toggled before the rail exists, so the rail has to take the expanded state from the
    // controller when it is built, with no change to react to.
    rig.controller->toggleRailExpanded();
    auto* rail = new LeftStudioRail(*rig.controller);
    rig.show(rail, QSize(400, 500));
    // Read right after showing, with no animation time set. The rail keeps 148 although it is
    // shown with a width of 400.
    QCOMPARE(rail->width(), 148);
    QVERIFY(rail->labelsShown());
  }
};

KAVREL_TEST_SUITE(NavigationTest)

}  // namespace kavrel::app::test

#include "navigation_test.moc"
