// The crate studio on real widgets over the controller's own crate service: its tabs and ways to
// close, manual crates, the AI fill of a crate with its ticks, the idea cards and the hand-over
// to AI set planning, and the library pane's ways in.
#include <QtTest>

#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>

#include "crates/crate_curator_service.h"
#include "discovery_rig.h"
#include "hardware/hardware_controller.h"
#include "test_registry.h"
#include "widgets/dock/dock_kit.h"
#include "widgets/library/crate_browser.h"
#include "widgets/library/track_row.h"
#include "widgets/library_dialogs/crate_studio_dialog.h"

using namespace kavrel::app;
using kavrel::app::test::DialogRig;
using kavrel::widgets::library::AiCrateAssistantDialog;

namespace crate_studio_test {

// Twelve club tracks: six peak-time ones (energy 0.85) and six warm-up ones (energy 0.45).
std::vector<KavrelTrack> clubLibrary() {
  std::vector<KavrelTrack> tracks = test::numberedTracks(12);
  // Tempo splits at the same index as energy: tracks 0 to 5 run at 128 BPM, 6 to 11 at 118. A
  // crate seeded with tracks 0 and 1 therefore still has four close matches outside it, 2 to 5,
  // for the AI fill to find.
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    tracks[i].energy = i < 6 ? 0.85 : 0.45;
    tracks[i].bpm = i < 6 ? 128 : 118;
    tracks[i].artist = QStringLiteral("Artist %1").arg(i);
    tracks[i].durationS = 300;
  }
  return tracks;
}

// One opened dialog together with a spy on its closed signal, so a test can act on it and then ask
// whether it went away. It keeps a reference to the rig, which must outlive it; several can be
// opened in turn on one rig.
struct Studio {
  DialogRig& rig;
  // Becomes null by itself once the dialog is deleted, which isClosed relies on.
  QPointer<AiCrateAssistantDialog> dialog;
  std::unique_ptr<QSignalSpy> closed;
  Studio(DialogRig& r, int tab) : rig(r) {
    dialog = AiCrateAssistantDialog::show(rig.window.get(), *rig.controller, tab);
    // The spy can be built only once the dialog exists, hence the pointer member. It is attached
    // before settling, so a close during the first event rounds would be counted too.
    closed = std::make_unique<QSignalSpy>(dialog.data(), &AiCrateAssistantDialog::closed);
    rig.settle();
  }
  CrateCuratorService& crates() { return CrateCuratorService::of(*rig.controller); }
  // A plate that reports no selected state counts as unselected.
  bool selected(const QString& key) { return rig.plate(key)->selectedState().value_or(false); }
  // QVERIFY leaves the function it stands in with a bare return, so this helper has to return
  // void. A failure here ends type(), not the test slot that called it.
  void type(const QString& text) {
    auto* field = rig.find<QLineEdit>(QStringLiteral("new_crate_name_field"));
    QVERIFY(field);
    field->setText(text);
  }
  // A missing label and an empty one both read as an empty string, so comparing with QString()
  // means "no status shown" either way.
  QString status() {
    auto* label = rig.find<QLabel>(QStringLiteral("crate_assistant_status"));
    return label ? label->text() : QString();
  }
  // Settles first, so a deferred deletion has run before the pointer is read. Both halves count:
  // the dialog is gone, and closed was emitted exactly once, not twice by two ways of closing.
  bool isClosed() {
    rig.settle();
    return dialog.isNull() && closed->count() == 1;
  }
};

class CrateStudioTest : public QObject {
  Q_OBJECT
 private slots:
  void tabsAndClosing() {
    DialogRig rig(clubLibrary());
    // Tab 7 lies outside the two known tabs: neither tab plate is selected, yet the manage page is
    // shown. The page is thus the ideas for 0 and the crates for 1 and 7, while the plates need an
    // exact match.
    const struct {
      int tab;
      bool aiSelected;
      bool manageSelected;
      bool manageShown;
    } cases[] = {{0, true, false, false}, {1, false, true, true}, {7, false, false, true}};
    for (const auto& c : cases) {
      Studio s(rig, c.tab);
      QCOMPARE(s.selected(QStringLiteral("crate_assistant_tab_ai")), c.aiSelected);
      QCOMPARE(s.selected(QStringLiteral("crate_assistant_tab_manage")), c.manageSelected);
      QCOMPARE(rig.find(QStringLiteral("crate_assistant_manage")) != nullptr, c.manageShown);
      QCOMPARE(rig.find(QStringLiteral("crate_assistant_ideas")) != nullptr, !c.manageShown);
      // The size limits are measured on the card, a widget inside the dialog, not on the dialog
      // itself, whose area also takes the presses outside the card.
      QVERIFY(rig.find(QStringLiteral("ai_crate_assistant_dialog"))->width() <= AiCrateAssistantDialog::kMaxWidth);
      QVERIFY(rig.find(QStringLiteral("ai_crate_assistant_dialog"))->height() <= AiCrateAssistantDialog::kMaxHeight);
      rig.tap(QStringLiteral("ai_crate_assistant_close_btn"));
      QVERIFY(s.isClosed());
    }
    // A press outside the card and Escape close it too; a press on the card does not.
    Studio barrier(rig, 0);
    // This point is in the card's own coordinates, while the next press at (2, 2) is in the
    // dialog's, near its corner and clear of the card.
    QTest::mouseClick(rig.find(QStringLiteral("ai_crate_assistant_dialog")), Qt::LeftButton, {}, QPoint(40, 40));
    QVERIFY(!barrier.dialog.isNull());
    QTest::mouseClick(barrier.dialog, Qt::LeftButton, {}, QPoint(2, 2));
    QVERIFY(barrier.isClosed());
    Studio escape(rig, 1);
    QTest::keyClick(escape.dialog, Qt::Key_Escape);
    QVERIFY(escape.isClosed());
  }

  void manualCrateTrimsAndKeepsTheColour() {
    DialogRig rig(clubLibrary());
    Studio s(rig, 1);
    QVERIFY(rig.find(QStringLiteral("manage_crates_empty")));
    // Picked before any name is typed; slot 3 has to survive both the refused submit and the
    // successful one.
    rig.tap(QStringLiteral("new_crate_color_3"));
    QCOMPARE(s.dialog->newCrateColorSlot(), 3);
    // A blank name does nothing.
    s.type(QStringLiteral("   "));
    rig.tap(QStringLiteral("create_crate_submit_btn"));
    QVERIFY(s.crates().crates().empty());
    QCOMPARE(s.status(), QString());

    // The outer spaces must go from the stored name and from the status line, while the space
    // between the words stays.
    s.type(QStringLiteral("  Rooftop Warmup  "));
    rig.tap(QStringLiteral("create_crate_submit_btn"));
    rig.settle();
    QCOMPARE(s.crates().crates().size(), std::size_t(1));
    const DjCrate crate = s.crates().crates().front();
    QCOMPARE(crate.name, QStringLiteral("Rooftop Warmup"));
    QCOMPARE(crate.colorSlot, 3);
    // After a creation the name field is emptied but the colour stays for the next crate, in the
    // dialog's value and on the swatch alike.
    QCOMPARE(rig.find<QLineEdit>(QStringLiteral("new_crate_name_field"))->text(), QString());
    QCOMPARE(s.dialog->newCrateColorSlot(), 3);
    QVERIFY(s.selected(QStringLiteral("new_crate_color_3")));
    QCOMPARE(s.status(), QStringLiteral("Created manual crate \"Rooftop Warmup\". Sort songs into it from the Library or click AI "
                                        "Suggest Matching Songs."));
    QVERIFY(rig.find(QStringLiteral("manage_crate_row_") + crate.id));
    QCOMPARE(rig.plate(QStringLiteral("crate_assistant_tab_manage"))->semanticLabel(), QStringLiteral("My Crates & AI Fill (1)"));
  }

  void aiFillTicksAddsAndCloses() {
    DialogRig rig(clubLibrary());
    CrateCuratorService& crates = CrateCuratorService::of(*rig.controller);
    // Two crates for two paths: an empty one gives the fill nothing to match against, a seeded one
    // does.
    const DjCrate empty = crates.createCrate(QStringLiteral("Empty"));
    NewCrate seeded;
    seeded.initialTracks = {rig.tracks()[0], rig.tracks()[1]};
    const DjCrate peak = crates.createCrate(QStringLiteral("Peak"), seeded);
    Studio s(rig, 1);

    rig.tap(QStringLiteral("ai_fill_crate_") + empty.id);
    QCOMPARE(s.status(), QStringLiteral("Add at least 1 song to this crate first so AI can match its BPM, key, genre, and energy."));
    QVERIFY(!rig.find(QStringLiteral("ai_fill_suggestions_panel")));

    rig.tap(QStringLiteral("ai_fill_crate_") + peak.id);
    // A fill that finds songs also clears the refusal left by the empty crate.
    QCOMPARE(s.status(), QString());
    QVERIFY(rig.find(QStringLiteral("ai_fill_suggestions_panel")));
    const QStringList rows = rig.keys(QStringLiteral("ai_fill_row_"));
    QVERIFY2(rows.size() >= 2, qPrintable(rows.join(u',')));
    // Suggestions start ticked, so the button's count equals the number of rows until one is
    // tapped.
    for (const QString& row : rows) QVERIFY(rig.plate(row)->toggled().value_or(false));
    QCOMPARE(rig.plate(QStringLiteral("ai_fill_apply_selected_btn"))->semanticLabel(), QStringLiteral("Add %1 Selected").arg(rows.size()));

    // Every row unticked: "Add 0 Selected", without effect.
    for (const QString& row : rows) rig.tap(row);
    auto* add = rig.plate(QStringLiteral("ai_fill_apply_selected_btn"));
    QCOMPARE(add->semanticLabel(), QStringLiteral("Add 0 Selected"));
    QVERIFY(add->isBlocked());
    // The button is blocked at zero, so this tap must leave the panel open and the crate
    // unchanged.
    rig.tap(QStringLiteral("ai_fill_apply_selected_btn"));
    QVERIFY(rig.find(QStringLiteral("ai_fill_suggestions_panel")));

    // Two rows are ticked again from nothing: the selection is 2, and the crate goes from its 2
    // seed tracks to 4.
    rig.tap(rows[0]);
    rig.tap(rows[1]);
    QCOMPARE(s.dialog->fillSelection().size(), 2);
    rig.tap(QStringLiteral("ai_fill_apply_selected_btn"));
    QCOMPARE(s.status(), QStringLiteral("Added 2 AI-matched songs to crate."));
    QVERIFY(!rig.find(QStringLiteral("ai_fill_suggestions_panel")));
    QCOMPARE(crates.crateById(peak.id)->trackIds.size(), 4);
    for (const QString& row : rows.mid(0, 2))
      QVERIFY(crates.isTrackInCrate(peak.id, *std::find_if(rig.tracks().begin(), rig.tracks().end(), [&](const KavrelTrack& t) {
        // A row's key is the prefix followed by the track id, so the key leads back to the track
        // whose membership is checked.
        return row == QStringLiteral("ai_fill_row_") + t.id;
      })));

    // Deleting the crate whose fill is on show drops the panel with it.
    rig.tap(QStringLiteral("ai_fill_crate_") + peak.id);
    QVERIFY(rig.find(QStringLiteral("ai_fill_suggestions_panel")));
    rig.tap(QStringLiteral("manage_crate_delete_") + peak.id);
    QVERIFY(!crates.crateById(peak.id));
    QVERIFY(!rig.find(QStringLiteral("ai_fill_suggestions_panel")));
    // The dialog's stored suggestion must go as well as the panel, or it would still refer to a
    // deleted crate.
    QVERIFY(!s.dialog->fillSuggestion());
  }

  void scopeToggleAndHandOver() {
    DialogRig rig(clubLibrary());
    CrateCuratorService& crates = CrateCuratorService::of(*rig.controller);
    const DjCrate crate = crates.createCrate(QStringLiteral("Sunset"));
    Studio s(rig, 1);
    // No badge while the scope is empty; the toggle below brings it up with the crate's name.
    QVERIFY(!rig.find(QStringLiteral("ai_crate_assistant_scope_badge")));
    QCOMPARE(rig.plate(QStringLiteral("manage_crate_ai_set_") + crate.id)->semanticLabel(), QStringLiteral("Use in AI Set"));
    rig.tap(QStringLiteral("manage_crate_ai_set_") + crate.id);
    QCOMPARE(rig.find<QLabel>(QStringLiteral("ai_crate_assistant_scope_badge"))->text(), QStringLiteral("AI Set: Sunset"));
    QCOMPARE(rig.plate(QStringLiteral("manage_crate_ai_set_") + crate.id)->semanticLabel(), QStringLiteral("✓ In AI Set"));

    rig.tap(QStringLiteral("manage_crate_browse_") + crate.id);
    QVERIFY(s.isClosed());
    QCOMPARE(crates.activeCrateId(), std::optional<QString>(crate.id));

    crates.createCrate(QStringLiteral("Other"));
    // Crates are listed newest first, so front() is "Other" and it joins the scope. Building a set
    // from "Sunset" must then leave that one id; merely adding to the scope would keep "Other" in
    // it.
    crates.toggleAiSetScope(QStringLiteral("crate:") + crates.crates().front().id);
    // Browsing closed the first dialog, so the next way out needs a freshly opened one.
    Studio again(rig, 1);
    rig.tap(QStringLiteral("manage_crate_build_set_") + crate.id);
    QVERIFY(again.isClosed());
    QCOMPARE(crates.aiSetScopeIds(), QStringList{QStringLiteral("crate:") + crate.id});
    QVERIFY(rig.controller->state().setArchitectOpen);
    QCOMPARE(rig.controller->state().setArchitectTab, 2);
  }

  void ideaCards() {
    DialogRig rig(clubLibrary());
    Studio s(rig, 0);
    CrateCuratorService& crates = s.crates();
    // A copy, so the ids, names and count stay usable for comparison after the service's own list
    // shrinks.
    const std::vector<AiCrateSuggestion> ideas = crates.suggestions();
    QVERIFY(ideas.size() >= 2);
    QCOMPARE(rig.plate(QStringLiteral("crate_assistant_tab_ai"))->semanticLabel(), QStringLiteral("AI Crate Ideas (%1)").arg(ideas.size()));
    // Gives -1 when the card has no preview row, which keeps a missing row apart from a row with
    // no chips.
    const auto chips = [&](const QString& id) {
      auto* row = rig.find<kavrel::widgets::DockWrap>(QStringLiteral("ai_crate_previews_") + id);
      return row ? int(row->items().size()) : -1;
    };
    // A card previews at most five tracks.
    QCOMPARE(chips(ideas[0].id), std::min(5, int(ideas[0].trackIds.size())));

    // Ids that left the library are skipped, and no later id takes their place.
    const QString gone = ideas[0].trackIds[0];
    std::vector<KavrelTrack> kept;
    for (const KavrelTrack& t : rig.tracks())
      if (t.id != gone) kept.push_back(t);
    rig.controller->catalog().replaceTracks(kept);
    rig.tap(QStringLiteral("crate_assistant_tab_ai"));
    // The first five ids are taken before missing ones are dropped: an idea with 6 ids goes from 5
    // chips to 4, not back to 5.
    QCOMPARE(chips(ideas[0].id), std::min(5, int(ideas[0].trackIds.size())) - 1);

    // Create Crate: the card leaves, the counts move by one.
    rig.tap(QStringLiteral("ai_crate_apply_") + ideas[0].id);
    QVERIFY(!rig.find(QStringLiteral("ai_crate_idea_") + ideas[0].id));
    QCOMPARE(rig.plate(QStringLiteral("crate_assistant_tab_ai"))->semanticLabel(), QStringLiteral("AI Crate Ideas (%1)").arg(ideas.size() - 1));
    QCOMPARE(rig.plate(QStringLiteral("crate_assistant_tab_manage"))->semanticLabel(), QStringLiteral("My Crates & AI Fill (1)"));
    // Checked only up to the bracket, so the number of songs that follows is left open.
    QVERIFY(s.status().startsWith(QStringLiteral("Created crate \"") + ideas[0].name + QStringLiteral("\" (")));

    // Dismissing the rest leaves the note; Regenerate brings them back without a status change,
    // Re-Analyze with one.
    for (const AiCrateSuggestion& idea : crates.suggestions()) rig.tap(QStringLiteral("ai_crate_dismiss_") + idea.id);
    QVERIFY(rig.find(QStringLiteral("ai_crate_ideas_empty")));
    // Kept to show that Regenerate leaves the status from the crate creation in place.
    const QString before = s.status();
    rig.tap(QStringLiteral("ai_crate_regenerate_btn"));
    QVERIFY(!rig.find(QStringLiteral("ai_crate_ideas_empty")));
    QCOMPARE(s.status(), before);
    rig.tap(QStringLiteral("crate_assistant_refresh_btn"));
    // 11 because one of the twelve tracks was taken out of the catalog above.
    QCOMPARE(s.status(), QStringLiteral("Analyzed 11 library items and refreshed AI crate suggestions."));

    // Create & Build AI Set: closes, one scope on the new crate, the set architect at tab 2.
    crates.toggleAiSetScope(QStringLiteral("crate:") + crates.crates().front().id);
    // Copied before the tap, since applying the idea takes it out of the list and its name is
    // compared afterwards.
    const AiCrateSuggestion next = crates.suggestions().front();
    rig.tap(QStringLiteral("ai_crate_apply_and_set_") + next.id);
    QVERIFY(s.isClosed());
    QCOMPARE(crates.crates().front().name, next.name);
    QCOMPARE(crates.aiSetScopeIds(), QStringList{QStringLiteral("crate:") + crates.crates().front().id});
    QVERIFY(rig.controller->state().setArchitectOpen);
    QCOMPARE(rig.controller->state().setArchitectTab, 2);
  }

  // The crates pill of the pane and the crate menu of a row open the ideas; the sidebar's "+ New"
  // the crates.
  void libraryPaneOpensTheStudio() {
    DialogRig rig(clubLibrary());
    // The sidebar, which holds two of the three buttons below, belongs to the expanded library.
    rig.controller->hardware().setLibraryExpanded(true);
    // The window is the parent and so deletes the browser; a child added to a window already on
    // screen stays hidden until show().
    auto* browser = new kavrel::widgets::library::CrateBrowser(*rig.controller, false, rig.window.get());
    browser->resize(rig.window->size());
    browser->show();
    rig.settle();
    const struct {
      const char* key;
      int tab;
    } cases[] = {{"open_ai_crates_btn", 0}, {"sidebar_new_crate_btn", 1}, {"sidebar_ai_crates_btn", 0}};
    for (const auto& c : cases) {
      rig.tap(QLatin1String(c.key));
      auto* studio = rig.window->findChild<AiCrateAssistantDialog*>();
      QVERIFY2(studio, c.key);
      QCOMPARE(studio->activeTab(), c.tab);
      studio->closeDialog();
      // Lets the closed dialog be deleted, so the next findChild cannot return the old one with
      // its old tab.
      rig.settle();
    }
    // The crate menu of a track row: the ideas.
    kavrel::widgets::library::TrackRow::applyCrateChoice(*rig.controller, rig.tracks()[0], QStringLiteral("open_ai_crates"), browser);
    auto* studio = AiCrateAssistantDialog::openOver(browser);
    QVERIFY(studio);
    QCOMPARE(studio->activeTab(), 0);
    // A second opening replaces the first.
    QPointer<AiCrateAssistantDialog> first = studio;
    QVERIFY(AiCrateAssistantDialog::show(browser, *rig.controller, 1));
    rig.settle();
    QVERIFY(!first);
    QCOMPARE(AiCrateAssistantDialog::openOver(browser)->activeTab(), 1);
  }
};

// A namespace-scope object, so its constructor runs at start-up without a call from this suite.
const test::RegisterSuite<CrateStudioTest> registered;

}  // namespace crate_studio_test

#include "crate_studio_test.moc"
