// The command palette over the controller: filtering of commands and tracks, the command brain's
// plate and Enter, every command's action, the deck buttons, closing by a tap outside, and a
// 10,000-track library that costs no widgets.

#include <QFileInfo>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>

#include <cmath>
#include <functional>

#include "controller/controller_catalog.h"
#include "crates/tools/pro_library_edit_service.h"
#include "performance/pro_dj_deck_fx_service.h"
#include "performance/routines/routine_pack_service.h"
#include "theme/kavrel_theme.h"
#include "controller/library_maintenance_service.h"
#include "copilot/assistance_copilot_service.h"
#include "ui_rig.h"
#include "widgets/modals/command_palette_dialog.h"
#include "widgets/pro_suite/pro_dj_suite_dialog.h"
#include "widgets/navigation/nav_kit.h"

namespace kavrel::app::test {

using widgets::CommandPaletteDialog;
using widgets::CommandPaletteModel;
using widgets::PaletteRowKind;

namespace {

// Puts an open palette over a controller with a chosen library. The library and the open state are
// set before the dialog is built, so the dialog finds both in place when it first fills its list.
struct PaletteRig : UiRig {
  explicit PaletteRig(std::vector<KavrelTrack> library = {}, QSize size = QSize(900, 700)) {
    controller->catalog().replaceTracks(std::move(library));
    controller->openCommandPalette();
    host = new QWidget();
    palette = new CommandPaletteDialog(*controller, host);
    show(host, size);
  }
  // Types into the search field as a user would.
  void type(const QString& text) {
    // Both the field and the controller's query are emptied first, so the keys build exactly the
    // given text. Each key is a separate edit, so the filter runs on the partial texts as well.
    palette->input()->clear();
    controller->setCommandPaletteQuery(QString());
    QTest::keyClicks(palette->input(), text);
    QApplication::processEvents();
  }
  // The ids of the listed tracks in row order. A track row does not carry the id but its position
  // in the catalog's list, so the id is looked up there; headings and command rows are passed over
  // by their kind.
  QStringList trackIds() const {
    QStringList out;
    const CommandPaletteModel* m = palette->model();
    for (int r = 0; r < m->rowCount(); ++r) {
      const QModelIndex i = m->index(r);
      if (static_cast<PaletteRowKind>(i.data(CommandPaletteModel::kKindRole).toInt()) == PaletteRowKind::track)
        out << controller->catalog().crateTracks()[static_cast<std::size_t>(i.data(CommandPaletteModel::kIndexRole).toInt())].id;
    }
    return out;
  }
  // Finds the first row with exactly this display text, be it a heading or a command. An invalid
  // index means it is not listed.
  QModelIndex rowWithText(const QString& text) const {
    const CommandPaletteModel* m = palette->model();
    for (int r = 0; r < m->rowCount(); ++r)
      if (m->index(r).data().toString() == text) return m->index(r);
    return {};
  }
  // Same lookup as trackIds(), but returns the row. The index belongs to the current listing, so
  // ask again after the query changes.
  QModelIndex trackRow(const QString& id) const {
    const CommandPaletteModel* m = palette->model();
    for (int r = 0; r < m->rowCount(); ++r) {
      const QModelIndex i = m->index(r);
      if (static_cast<PaletteRowKind>(i.data(CommandPaletteModel::kKindRole).toInt()) == PaletteRowKind::track &&
          controller->catalog().crateTracks()[static_cast<std::size_t>(i.data(CommandPaletteModel::kIndexRole).toInt())].id == id)
        return i;
    }
    return {};
  }
  // Clicks `at` (viewport coordinates) of the list, after scrolling `row` into view.
  void clickList(const QModelIndex& row, const std::function<QPoint(const QRect&)>& at) {
    QAbstractItemView* list = palette->list();
    // Scrolling comes first because a row outside the viewport has no place to click. The
    // rectangle handed to the callback is the one after scrolling.
    list->scrollTo(row);
    QApplication::processEvents();
    const QPoint pos = at(list->visualRect(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, pos);
    QApplication::processEvents();
  }
  QWidget* host = nullptr;
  // Becomes null by itself if the dialog is deleted, for example together with its host.
  QPointer<CommandPaletteDialog> palette;
};

// Each track has a job: t1 has "deck" in the title and t2 in the artist, t3 has a fractional tempo
// and its own key, and t4, t5 and t6 have tempos that count as unknown: zero, too high and not a
// number.
std::vector<KavrelTrack> smallLibrary() {
  return {UiRig::track(QStringLiteral("t1"), QStringLiteral("Deck Shoes"), QStringLiteral("Arlo"), 124),
          UiRig::track(QStringLiteral("t2"), QStringLiteral("Night Drive"), QStringLiteral("Deckard"), 126),
          UiRig::track(QStringLiteral("t3"), QStringLiteral("Warehouse"), QStringLiteral("Kimi"), 128.4, QStringLiteral("5A")),
          UiRig::track(QStringLiteral("t4"), QStringLiteral("Zero Grid"), QStringLiteral("Nobody"), 0),
          UiRig::track(QStringLiteral("t5"), QStringLiteral("Too Fast"), QStringLiteral("Max"), 250),
          UiRig::track(QStringLiteral("t6"), QStringLiteral("Broken Tag"), QStringLiteral("Nan"), std::nan(""))};
}

// The labels in the order the palette lists them. everyCommandRowRunsItsActionAndCloses pairs them
// by position with its checks and tags, so a new command has to go into all three lists at the
// same place.
const QStringList kAllLabels = {
    QStringLiteral("Open streaming services (not live yet)"),
    QStringLiteral("Turn Quantize ON (1B beatgrid alignment)"),
    QStringLiteral("Set Quantize Beatgrid: 1 Beat (1B)"),
    QStringLiteral("Set Quantize Beatgrid: 1/4 Beat"),
    QStringLiteral("Set Quantize Beatgrid: 1/2 Beat"),
    QStringLiteral("Set Quantize Beatgrid: 1/8 Beat"),
    QStringLiteral("Open Club USB / CDJ-3000 Sync Manager"),
    QStringLiteral("Toggle Daylight High-Contrast Theme"),
    QStringLiteral("Toggle 4-Deck C/A/B/D Mode"),
    QStringLiteral("Open Dual-Screen Club Visualizer"),
    QStringLiteral("Open 10-Second MIDI Learn Wizard"),
    QStringLiteral("Switch to AI Studio Layout"),
    QStringLiteral("Capture SNAPSHOT Diagnostics Bundle"),
    QStringLiteral("Open Pro DJ Suite — 35 Sound FX, Color FX, Release & Merge FX"),
    QStringLiteral("Open Pro DJ Suite — Groove Circuit & Sampler Sequencer"),
    QStringLiteral("Open Pro DJ Suite — Mixer Pro, Mic DSP, Booth, Headroom & DVS"),
    QStringLiteral("Open Pro DJ Suite — Memory Cues, Saved/Active Loops & Track Edit Mode"),
    QStringLiteral("Open Pro DJ Suite — DMX / Art-Net 4 / WLED Live Lighting Mode"),
    QStringLiteral("Open Pro DJ Suite — Live Video Mixer, Transitions & Overlays"),
    QStringLiteral("Open Pro DJ Suite — Library History, My Tag, Backup & LAN Tracklist"),
    QStringLiteral("Open Pro DJ Suite — Audio Interface, Buffer/Rate, Pad Editor & Shortcuts"),
    QStringLiteral("Key Sync Deck A to Master Deck"),
    QStringLiteral("Toggle Vinyl / CDJ Jog Mode (Deck A)"),
    QStringLiteral("Create Full DJ Library Backup Snapshot")};

}  // namespace

class CommandPaletteTest : public QObject {
  Q_OBJECT
 private slots:
  // Qt Test runs the slot of the same name without _data once for each row added here.
  void filtersCommandsAndTracks_data() {
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QStringList>("tracks");
    const QStringList deckCommands{QStringLiteral("Toggle 4-Deck C/A/B/D Mode"), QStringLiteral("Key Sync Deck A to Master Deck"),
                                   QStringLiteral("Toggle Vinyl / CDJ Jog Mode (Deck A)")};
    const QStringList all{"t1", "t2", "t3", "t4", "t5", "t6"};
    QTest::newRow("deck: three commands in order, title and artist matches") << "deck" << deckCommands << QStringList{"t1", "t2"};
    QTest::newRow("case and spaces do not matter") << "  DECK " << deckCommands << QStringList{"t1", "t2"};
    // The formatted tempo 128.40 contains the query. No command label contains 128, so the command
    // list is empty.
    QTest::newRow("128 finds a 128.xx BPM track by its BPM alone") << "128" << QStringList{} << QStringList{"t3"};
    QTest::newRow("128.40 matches the two-decimal BPM") << "128.40" << QStringList{} << QStringList{"t3"};
    // A tempo of 250 is shown as a dash, so its digits are not in the text that is searched.
    QTest::newRow("BPM 250 is not searchable") << "250" << QStringList{} << QStringList{};
    QTest::newRow("empty lists everything") << "" << kAllLabels << all;
    QTest::newRow("blank lists everything") << "   " << kAllLabels << all;
  }
  void filtersCommandsAndTracks() {
    QFETCH(QString, query);
    QFETCH(QStringList, commands);
    QFETCH(QStringList, tracks);
    PaletteRig rig(smallLibrary());
    rig.type(query);
    // The query is stored as typed, blanks included; trimming is left to the filter.
    QCOMPARE(rig.state().commandPaletteQuery, query);
    QCOMPARE(rig.palette->listedCommands(), commands);
    QCOMPARE(rig.trackIds(), tracks);
    QVERIFY(rig.rowWithText(QStringLiteral("Commands")).isValid());
    QVERIFY(rig.rowWithText(QStringLiteral("Search Tracks (%1)").arg(tracks.size())).isValid());
    // Text the brain cannot read still shows as one clause it rejects; blank text shows no plate.
    const QString clause = query.trimmed();
    if (clause.isEmpty())
      QVERIFY(rig.palette->executePlate()->isHidden());
    else
      QCOMPARE(rig.palette->executePlate()->clauses(), QStringList{"Unrecognized clause: \"" + clause + "\""});
  }

  void trackRowsShowTitleArtistAndBpmLine() {
    PaletteRig rig(smallLibrary());
    // Reads the second line of a track's row. An unlisted id gives an empty text, which fails the
    // comparison.
    const auto detail = [&](const QString& id) { return rig.trackRow(id).data(CommandPaletteModel::kDetailRole).toString(); };
    QCOMPARE(rig.trackRow(QStringLiteral("t3")).data().toString(), QStringLiteral("Warehouse — Kimi"));
    QCOMPARE(detail(QStringLiteral("t3")), QStringLiteral("128.40 BPM · 5A"));
    QCOMPARE(detail(QStringLiteral("t4")), QStringLiteral("— BPM · 8A"));
    QCOMPARE(detail(QStringLiteral("t5")), QStringLiteral("— BPM · 8A"));
    QCOMPARE(detail(QStringLiteral("t6")), QStringLiteral("— BPM · 8A"));
    // Both ends of the range belong to it: 40 and 240 are written with two decimals, while 39.99
    // and 240.01 already give the dash.
    QCOMPARE(widgets::formattedBpm(40), QStringLiteral("40.00"));
    QCOMPARE(widgets::formattedBpm(240), QStringLiteral("240.00"));
    QCOMPARE(widgets::formattedBpm(39.99), QStringLiteral("—"));
    QCOMPARE(widgets::formattedBpm(240.01), QStringLiteral("—"));
  }

  // Built from the plain rig, because the query has to be in the controller before the dialog is
  // created; PaletteRig creates it with an empty one.
  void openingSeedsAndFocusesTheField() {
    UiRig rig;
    rig.controller->openCommandPalette();
    rig.controller->setCommandPaletteQuery(QStringLiteral("house"));
    auto* host = new QWidget();
    auto* palette = new CommandPaletteDialog(*rig.controller, host);
    rig.show(host, QSize(800, 600));
    // A field gets the keyboard focus only in an active window, and activation may take a while,
    // hence the retrying check for the focus.
    rig.window->activateWindow();
    QCOMPARE(palette->input()->text(), QStringLiteral("house"));
    QTRY_VERIFY(palette->input()->hasFocus());
    // The overlay covers its parent; the panel stays within 560 × 480.
    QCOMPARE(palette->geometry(), host->rect());
    QCOMPARE(palette->objectName(), QStringLiteral("command_palette_overlay"));
    QVERIFY(palette->panel()->width() <= 560 && palette->panel()->height() <= 480);
    // The overlay has to follow its parent when the window grows, or a strip at the edge would
    // stay uncovered.
    rig.window->resize(1200, 900);
    QApplication::processEvents();
    QCOMPARE(palette->geometry(), host->rect());
  }

  void brainPlateCountsClausesAndEnterRunsIt() {
    PaletteRig rig(smallLibrary());
    AssistanceCoPilotService& coPilot = AssistanceCoPilotService::of(*rig.controller);
    // Starts in a mode other than the one the command sets, so that the change to manual can be
    // seen.
    coPilot.storeMode(AssistanceMode::coPilot);
    auto* plate = rig.palette->executePlate();
    QCOMPARE(plate->objectName(), QStringLiteral("command_brain_execute_btn"));
    QCOMPARE(plate->semanticLabel(), QStringLiteral("Execute Command Brain"));

    rig.type(QStringLiteral("sync b to a"));
    QVERIFY(!plate->isHidden());
    QCOMPARE(plate->text(), QStringLiteral("RUN COMMAND BRAIN (1 CLAUSE) · ENTER"));
    QCOMPARE(plate->clauses(), QStringList{QStringLiteral("Sync B → A (BEAT)")});

    rig.type(QStringLiteral("sync b to a and manual mode"));
    // The word "and" separates two clauses; the plate counts them and uses the plural.
    QCOMPARE(plate->text(), QStringLiteral("RUN COMMAND BRAIN (2 CLAUSES) · ENTER"));
    QCOMPARE(plate->clauses(), (QStringList{QStringLiteral("Sync B → A (BEAT)"), QStringLiteral("Assistance → MANUAL")}));

    QTest::keyClick(rig.palette->input(), Qt::Key_Return);
    // The mode is set by the second clause, so Enter went on past the first one.
    QCOMPARE(coPilot.mode, AssistanceMode::manual);
    QVERIFY(!rig.state().commandPaletteOpen);
    // Closing also empties the query, so the next opening starts with the full list.
    QCOMPARE(rig.state().commandPaletteQuery, QString());
  }

  void plateRunsTheBrainToo() {
    PaletteRig rig;
    // A track on deck A: full AI has something to play (with nothing, AUTO stays off).
    rig.controller->loadTrack(KavrelDeckId::a,
                              UiRig::track(QStringLiteral("a1"), QStringLiteral("One"), QStringLiteral("Artist"), 124));
    AssistanceCoPilotService& coPilot = AssistanceCoPilotService::of(*rig.controller);
    // Starts in manual so that the switch to full AI proves the click on the plate ran the
    // command, just as Enter does.
    coPilot.storeMode(AssistanceMode::manual);
    rig.type(QStringLiteral("full ai"));
    click(rig.palette->executePlate());
    QCOMPARE(coPilot.mode, AssistanceMode::fullAi);
    QVERIFY(!rig.state().commandPaletteOpen);
  }

  // Blank text gives the brain nothing to run. Enter must then neither close the palette nor touch
  // the typed blanks.
  void enterWithoutClausesKeepsThePaletteOpen() {
    PaletteRig rig(smallLibrary());
    rig.type(QStringLiteral("   "));
    QTest::keyClick(rig.palette->input(), Qt::Key_Return);
    QVERIFY(rig.state().commandPaletteOpen);
    QCOMPARE(rig.state().commandPaletteQuery, QStringLiteral("   "));
    QVERIFY(rig.palette->executePlate()->isHidden());
  }

  // A command with a clause the brain cannot read is rejected whole: the mode stays, and the
  // palette closes as after any run.
  void anUnreadClauseRejectsTheWholeCommand() {
    PaletteRig rig(smallLibrary());
    AssistanceCoPilotService& coPilot = AssistanceCoPilotService::of(*rig.controller);
    coPilot.storeMode(AssistanceMode::coPilot);
    rig.type(QStringLiteral("manual mode; deck"));
    // The semicolon splits the text into a clause that could run by itself and one that cannot be
    // read. The two clauses show that the first was recognised as separate and still held back.
    QCOMPARE(rig.palette->executePlate()->clauses().size(), 2);
    QTest::keyClick(rig.palette->input(), Qt::Key_Return);
    QCOMPARE(coPilot.mode, AssistanceMode::coPilot);
    QVERIFY(!rig.state().commandPaletteOpen);
  }

  void quantizeToggleLabelFollowsTheDecks() {
    PaletteRig rig;
    RoutinePackService& r = RoutinePackService::of(*rig.controller);
    // Sets the division of each deck together with its quantize flag, since a deck quantizes when
    // its value is above 0, then sends the change signal by hand because the fields were written
    // directly.
    const auto show = [&](std::array<double, 4> beats) {
      r.deckQuantizeBeats = beats;
      for (KavrelDeckId d : {KavrelDeckId::a, KavrelDeckId::b, KavrelDeckId::c, KavrelDeckId::d})
        rig.controller->deckForServices(d).quantizeOn = beats[std::size_t(deckIndex(d))] > 0;
      emit r.changed();
    };
    // With no deck quantizing, the label offers the division used last, here a quarter beat.
    r.lastQuantizeBeats = 0.25;
    show({0, 0, 0, 0});
    // The toggle is the second command in the list. If the list were shorter, value(1) would give
    // an empty text instead of crashing.
    QCOMPARE(rig.palette->listedCommands().value(1), QStringLiteral("Turn Quantize ON (1/4 beatgrid alignment)"));
    // The first quantizing deck in A..D order names the division.
    show({0, 0.5, 2, 0});
    // Deck A is off, B has 0.5 and C has 2, so B decides and the label reads 1/2.
    QCOMPARE(rig.palette->listedCommands().value(1), QStringLiteral("Turn Quantize OFF (currently 1/2)"));
  }

  void everyCommandRowRunsItsActionAndCloses() {
    using Check = std::function<bool(PaletteRig&)>;
    // For commands that end in a service call: the rig's services keep a list of calls, and the
    // expected line must be in it. The text is captured by value, as the check runs long after
    // this helper has returned.
    const auto wsCalled = [](const QString& line) {
      return Check([line](PaletteRig& r) { return r.services->calls.contains(line); });
    };
    // The pro DJ suite opens over the palette's window at the tab.
    const auto suiteAt = [](int tab) {
      return Check([tab](PaletteRig& r) {
        const kavrel::widgets::ProDjSuiteDialog* suite = kavrel::widgets::ProDjSuiteDialog::openOver(r.host);
        return suite != nullptr && suite->tabIndex() == tab;
      });
    };
    // Without an engine the routine pack service turns the decks' quantize flags on itself.
    const auto quantizedAt = [](double beats) {
      // Holds only if all four decks have both the flag and the same division; one deck left
      // behind fails the command.
      return Check([beats](PaletteRig& r) {
        const RoutinePackService& q = RoutinePackService::of(*r.controller);
        for (KavrelDeckId d : {KavrelDeckId::a, KavrelDeckId::b, KavrelDeckId::c, KavrelDeckId::d})
          if (!r.controller->deck(d).quantizeOn || q.deckQuantizeBeats[std::size_t(deckIndex(d))] != beats) return false;
        return true;
      });
    };
    // Pairs each label with what must be true after its row was clicked. The checks read the state
    // the command leaves, not how it got there, and each gets the rig whose row was clicked.
    const std::vector<std::pair<QString, Check>> table = {
        {kAllLabels[0], [](PaletteRig& r) { return r.controller->streaming().hubOpen(); }},
        {kAllLabels[1], quantizedAt(1)},
        {kAllLabels[2], quantizedAt(1)},
        {kAllLabels[3], quantizedAt(0.25)},
        {kAllLabels[4], quantizedAt(0.5)},
        {kAllLabels[5], quantizedAt(0.125)},
        {kAllLabels[6], [](PaletteRig& r) { return r.state().clubUsbManagerOpen; }},
        {kAllLabels[7], [](PaletteRig& r) { return r.state().daylightTheme; }},
        {kAllLabels[8], [](PaletteRig& r) { return r.state().fourDeck; }},
        {kAllLabels[9], [](PaletteRig& r) { return r.state().dualScreenOn; }},
        {kAllLabels[10], [](PaletteRig& r) { return r.state().midiLearnOpen; }},
        {kAllLabels[11], [](PaletteRig& r) { return r.state().layoutMode == KavrelLayoutMode::aiStudio; }},
        {kAllLabels[12], wsCalled(QStringLiteral("diagnostics.captureSnapshot"))},
        {kAllLabels[13], suiteAt(0)},
        {kAllLabels[14], suiteAt(1)},
        {kAllLabels[15], suiteAt(2)},
        {kAllLabels[16], suiteAt(3)},
        {kAllLabels[17], suiteAt(4)},
        {kAllLabels[18], suiteAt(5)},
        {kAllLabels[19], suiteAt(6)},
        {kAllLabels[20], suiteAt(7)},
        // Deck A (8A) to its master B (10A): two semitones up, key lock on.
        {kAllLabels[21], [](PaletteRig& r) {
           return RoutinePackService::of(*r.controller).deckKeyShift[0] == 2 && r.controller->deck(KavrelDeckId::a).keyLock;
         }},
        {kAllLabels[22], [](PaletteRig& r) { return !ProDjDeckFxService::of(*r.controller).vinylMode[0]; }},
        {kAllLabels[23], [](PaletteRig& r) {
           // The message carries the path of the backup. It must begin in the rig's own home
           // folder, and cutting off the leading words leaves the path, which must name an
           // existing file.
           const QString& status = ProLibraryEditService::of(*r.controller).statusMessage;
           const QString saved = QStringLiteral("Library backup saved: ");
           return status.startsWith(saved + r.home.root() + QStringLiteral("/.kavreldj/backups/")) &&
                  QFileInfo(status.mid(saved.size())).isFile();
         }},
    };
    // The short tags at the right of the rows, in the order of kAllLabels.
    const QStringList tags{"Stream", "Shift+Q", "Q 1B",  "Q 1/4",  "Q 1/2", "Q 1/8",  "USB",    "Theme",
                           "4-Deck", "Ext",     "MIDI",  "AI",     "Diag",  "Cmd+P",  "Groove", "Mixer",
                           "Edit",   "DMX",     "Video", "LibPro", "Audio", "KeySync", "Vinyl", "Backup"};
    // Each command gets a new rig. Many of them toggle something or open a dialog, so with a
    // shared rig one row's result would change the start of the next.
    for (std::size_t i = 0; i < table.size(); ++i) {
      const auto& [label, check] = table[i];
      PaletteRig rig(smallLibrary());
      // Key sync is the one command that needs tracks: deck A in 8A and deck B in 10A as the
      // master.
      if (i == 21) {
        KavrelTrack own, master;
        own.id = QStringLiteral("own");
        own.camelotKey = QStringLiteral("8A");
        master.id = QStringLiteral("master");
        master.camelotKey = QStringLiteral("10A");
        rig.controller->loadTrack(KavrelDeckId::a, own);
        rig.controller->loadTrack(KavrelDeckId::b, master);
        // The lock must be off beforehand, or the check could not see the command turn it on. It
        // is toggled only when on, since a blind toggle could switch it on instead.
        if (rig.controller->deck(KavrelDeckId::a).keyLock) rig.controller->toggleKeyLock(KavrelDeckId::a);
      }
      QCOMPARE(rig.palette->listedCommands(), kAllLabels);
      const QModelIndex row = rig.rowWithText(label);
      QVERIFY2(row.isValid(), qPrintable(label));
      QCOMPARE(row.data(CommandPaletteModel::kDetailRole).toString(), tags[static_cast<int>(i)]);
      // The middle of the row is enough for a command; track rows react at their deck buttons
      // instead.
      rig.clickList(row, [](const QRect& r) { return r.center(); });
      QVERIFY2(check(rig), qPrintable(label));
      QVERIFY2(!rig.state().commandPaletteOpen, qPrintable(label));
    }
  }

  void deckButtonsLoadTheTrackAndClose_data() {
    QTest::addColumn<int>("deck");
    QTest::newRow("Deck A") << 0;
    QTest::newRow("Deck B") << 1;
  }
  void deckButtonsLoadTheTrackAndClose() {
    QFETCH(int, deck);
    PaletteRig rig(smallLibrary());
    rig.type(QStringLiteral("warehouse"));
    // Fetched after typing, since the filter has changed the rows.
    const QModelIndex row = rig.trackRow(QStringLiteral("t3"));
    QVERIFY(row.isValid());
    // A click on the row beside the buttons loads nothing.
    rig.clickList(row, [](const QRect& r) { return QPoint(r.left() + 20, r.center().y()); });
    QVERIFY(rig.state().commandPaletteOpen);
    // Both decks are checked, so a stray load onto either one would show.
    QVERIFY(!rig.controller->deck(KavrelDeckId::a).track && !rig.controller->deck(KavrelDeckId::b).track);
    // The button's place comes from the delegate's own function, so the test follows when the
    // layout of the row changes. Deck 0 is the A button, deck 1 the B button, at a scale of 1.
    rig.clickList(row, [deck](const QRect& r) { return widgets::CommandPaletteDelegate::deckButtonRect(r, deck, 1.0).center(); });
    const KavrelDeckId target = deck == 0 ? KavrelDeckId::a : KavrelDeckId::b;
    const KavrelDeckId other = deck == 0 ? KavrelDeckId::b : KavrelDeckId::a;
    QVERIFY(rig.controller->deck(target).track);
    QCOMPARE(rig.controller->deck(target).track->id, QStringLiteral("t3"));
    // The other deck must stay empty; this catches buttons that are swapped or a click that loads
    // both.
    QVERIFY(!rig.controller->deck(other).track);
    QVERIFY(!rig.state().commandPaletteOpen);
    QCOMPARE(rig.state().commandPaletteQuery, QString());
  }

  void tapOutsideThePanelClosesInsideDoesNot() {
    PaletteRig rig;
    QWidget* panel = rig.palette->panel();
    // A point near the top edge of the panel. The click must not pass through to the overlay
    // behind it, where it would count as a tap outside.
    QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(panel->width() / 2, 10));
    QVERIFY(rig.state().commandPaletteOpen);
    QTest::mouseClick(rig.palette, Qt::LeftButton, {}, QPoint(5, 5));
    QVERIFY(!rig.state().commandPaletteOpen);
    // The same dialog is opened again through the controller to try the close button, which shows
    // that closing does not use it up.
    rig.controller->openCommandPalette();
    click(rig.palette->closeButton());
    QVERIFY(!rig.state().commandPaletteOpen);
  }

  void largeLibraryFiltersWithoutWidgetsPerTrack() {
    std::vector<KavrelTrack> library;
    library.reserve(10000);
    for (int i = 0; i < 10000; ++i) {
      // The numbers 7, 1007 and so on up to 9007 get this artist, ten tracks in all. They are the
      // ones the query "quant" must find, next to the five commands with Quantize in their label.
      const QString artist = i % 1000 == 7 ? QStringLiteral("Quantic") : QStringLiteral("Artist %1").arg(i % 97);
      library.push_back(UiRig::track(QStringLiteral("big%1").arg(i), QStringLiteral("Track %1").arg(i), artist, 100 + i % 60));
    }
    PaletteRig small(smallLibrary());
    const auto widgetsOf = [](PaletteRig& r) { return r.palette->findChildren<QWidget*>().size(); };
    // The number of child widgets with six tracks is the measure. The same number with 10,000
    // tracks, and after filtering, means that rows are painted and not built as widgets.
    const qsizetype smallCount = widgetsOf(small);

    PaletteRig rig(std::move(library));
    QCOMPARE(rig.palette->listedTrackCount(), 10000);
    QCOMPARE(widgetsOf(rig), smallCount);
    rig.type(QStringLiteral("quant"));
    QCOMPARE(rig.palette->listedCommands(),
             (QStringList{QStringLiteral("Turn Quantize ON (1B beatgrid alignment)"), QStringLiteral("Set Quantize Beatgrid: 1 Beat (1B)"),
                          QStringLiteral("Set Quantize Beatgrid: 1/4 Beat"), QStringLiteral("Set Quantize Beatgrid: 1/2 Beat"),
                          QStringLiteral("Set Quantize Beatgrid: 1/8 Beat")}));
    QCOMPARE(rig.palette->listedTrackCount(), 10);
    QCOMPARE(widgetsOf(rig), smallCount);
    // The last row can be scrolled to and loaded like any other.
    rig.type(QString());
    const QModelIndex last = rig.trackRow(QStringLiteral("big9999"));
    // Far down the list the row must still scroll into view and take a click on its B button.
    rig.clickList(last, [](const QRect& r) { return widgets::CommandPaletteDelegate::deckButtonRect(r, 1, 1.0).center(); });
    QVERIFY(rig.controller->deck(KavrelDeckId::b).track);
    QCOMPARE(rig.controller->deck(KavrelDeckId::b).track->id, QStringLiteral("big9999"));
  }

  // On a 2,000-track library the listed rows, in order, are exactly the tracks whose lower-cased
  // title or artist, or whose formatted BPM, contains the lower-cased query; and they follow a
  // library whose contents are replaced in place.
  void listedRowsMatchAPlainScan() {
    const QString titles[] = {QStringLiteral("Deep Straße"), QStringLiteral("İstanbul Nights"), QStringLiteral("ΣΟΦΙΑ"),
                              QStringLiteral("Warehouse"), QStringLiteral("deck the halls"), QStringLiteral("")};
    std::vector<KavrelTrack> library;
    for (int i = 0; i < 2000; ++i) {
      // Multiples of 13 get no tempo and other multiples of 17 one that is too high. The rest run
      // from 90 to at most 239 + 0.75 = 239.75, inside the range that is shown, with steps of an
      // eighth for queries such as 128.1.
      const double bpm = i % 13 == 0 ? 0 : i % 17 == 0 ? 250 : 90 + (i % 150) + (i % 7) * 0.125;
      library.push_back(UiRig::track(QStringLiteral("k%1").arg(i), titles[i % 6] + QStringLiteral(" %1").arg(i % 40),
                                     i % 5 ? QStringLiteral("Artist %1").arg(i % 23) : QStringLiteral("DJ Deck"), bpm));
    }
    // The reference: a slow scan that states the matching rule in the simplest way. Blanks around
    // the query are dropped, those inside it count, so "s 3" looks for exactly these three
    // characters.
    const auto expected = [](const std::vector<KavrelTrack>& tracks, const QString& typed) {
      const QString q = typed.trimmed().toLower();
      QStringList ids;
      for (const KavrelTrack& t : tracks)
        if (q.isEmpty() || t.title.toLower().contains(q) || t.artist.toLower().contains(q) ||
            widgets::formattedBpm(t.bpm).contains(q))
          ids << t.id;
      return ids;
    };
    PaletteRig rig(library);
    // STRASSE becomes "strasse" in lower case, which is not contained in "straße", so those titles
    // stay out. The dash finds the tracks whose tempo is shown as a dash.
    const QString queries[] = {QString(), QStringLiteral("deck"), QStringLiteral("12"), QStringLiteral("128.1"),
                               QStringLiteral("STRASSE"), QStringLiteral("straße"), QStringLiteral("i̇stanbul"),
                               QStringLiteral("σοφια"), QStringLiteral("—"), QStringLiteral(" 7 "), QStringLiteral("artist 2"),
                               QStringLiteral("zzz"), QStringLiteral("s 3")};
    for (const QString& q : queries) {  // set as the field's edits set it (some cannot be typed by key)
      rig.controller->setCommandPaletteQuery(q);
      QApplication::processEvents();
      // The field must follow a query set from outside, not just the other way round.
      QCOMPARE(rig.palette->input()->text(), q);
      QCOMPARE(rig.trackIds(), expected(rig.controller->catalog().crateTracks(), q));
    }
    // The same number of tracks with new contents, replaced in the same list object.
    rig.controller->setCommandPaletteQuery(QStringLiteral("renamed deep"));
    QApplication::processEvents();
    // No title starts with the new word yet, so the list is empty before the replacement and the
    // later rows can come only from the new contents.
    QCOMPARE(rig.palette->listedTrackCount(), 0);
    for (KavrelTrack& t : library) t.title = QStringLiteral("Renamed ") + t.title;
    // The buffer's address and size stay the same across the replacement, so a filter that looked
    // at these alone would keep its old rows. Comparing the address afterwards proves that the
    // test really met this case.
    const KavrelTrack* before = rig.controller->catalog().crateTracks().data();
    LibraryMaintenanceService::of(*rig.controller).replaceCrateTracks(library, /*persist=*/false);
    QCOMPARE(rig.controller->catalog().crateTracks().data(), before);
    QApplication::processEvents();
    QCOMPARE(rig.trackIds(), expected(rig.controller->catalog().crateTracks(), QStringLiteral("renamed deep")));
    // The title with "Deep" goes to the numbers divisible by 6, from 0 to 1998, which is 1998 / 6
    // + 1 = 334 tracks.
    QCOMPARE(rig.palette->listedTrackCount(), 334);
  }

  void closingFromOutsideEmptiesTheField() {
    PaletteRig rig;
    rig.type(QStringLiteral("loop"));
    // Closes through the controller, not through the dialog. The dialog lives on, so it has to
    // empty its field and list everything again for the next opening.
    rig.controller->closeCommandPalette();
    QCOMPARE(rig.palette->input()->text(), QString());
    QCOMPARE(rig.palette->listedCommands(), kAllLabels);
  }

  void panelFrameFollowsTheTheme() {
    PaletteRig rig;
    // Reads one pixel of the drawn panel, at the left edge and half way down, where the frame runs
    // away from the corners.
    const auto frameColour = [&] {
      const QImage image = rig.palette->panel()->grab().toImage();
      return image.pixelColor(0, image.height() / 2);
    };
    // Deck index 0 gives the expected colour, and the flag selects the daylight variant. The
    // second comparison must follow the switch without the palette being opened again.
    QCOMPARE(frameColour(), theme::KavrelTheme::deckColor(0, false));
    rig.controller->toggleTheme();
    QVERIFY(rig.state().daylightTheme);
    QCOMPARE(frameColour(), theme::KavrelTheme::deckColor(0, true));
  }

  // Just the count 1 takes the singular; 0 takes the plural like 3.
  void plateTextCountsClauses() {
    QCOMPARE(widgets::brainPlateText(0), QStringLiteral("RUN COMMAND BRAIN (0 CLAUSES) · ENTER"));
    QCOMPARE(widgets::brainPlateText(1), QStringLiteral("RUN COMMAND BRAIN (1 CLAUSE) · ENTER"));
    QCOMPARE(widgets::brainPlateText(3), QStringLiteral("RUN COMMAND BRAIN (3 CLAUSES) · ENTER"));
  }
};

KAVREL_TEST_SUITE(CommandPaletteTest)

}  // namespace kavrel::app::test

#include "command_palette_test.moc"
