// The top bar in both forms: every key's operation, the lit rules, the tempo readouts, the two
// wide layouts either side of 1520 px, the engine chip's output menu over the simulated engine,
// the Bluetooth key and the restyling only on a visible change.
#include <QAction>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QDialog>
#include <QWheelEvent>
#include <QtTest>

#include <functional>

#include "design/menu_text.h"
#include "../native_bindings/test_registry.h"
#include "design/engine_status_chip.h"
#include "design/k_tooltip.h"
#include "top_bar_rig.h"
#include "widgets/deck/quantize_control.h"
#include "widgets/top_bar/engine_chip_menu.h"

using namespace kavrel::app;
using kavrel::app::test::BleRunner;
using kavrel::app::test::TopBarRig;
using kavrel::widgets::EngineChipMenu;
using kavrel::widgets::TopBar;
using kavrel::widgets::TopBarEdge;
using kavrel::widgets::TopBarKey;

namespace {

// One key and what its press must change: `read` is taken before and after the click; the
// values must differ and, when `expected` is valid, the value after must equal it.
struct KeyCase {
  // Object name of the widget, searched for in the whole window.
  const char* key;
  // Runs twice for each case, so a reader with a side effect must cope with being called before
  // the click as well.
  std::function<QVariant(TopBarRig&)> read;
  // Left invalid, it asks only that the value changes.
  QVariant expected = {};
};

const KavrelControllerState& st(TopBarRig& r) { return r.controller->state(); }

// The cases share one rig and run in order, so each starts from the state the earlier clicks left
// behind. A failed check returns from this helper only; the calling slot goes on with its next
// statement.
void runCases(TopBarRig& rig, const std::vector<KeyCase>& cases) {
  for (const KeyCase& c : cases) {
    QWidget* w = rig.find(QString::fromLatin1(c.key));
    QVERIFY2(w, c.key);
    // A key scrolled out of the row exists but has an empty visible region, and a click on it
    // would prove nothing about what a user can reach.
    QVERIFY2(!w->visibleRegion().isEmpty(), c.key);
    const QVariant before = c.read(rig);
    TopBarRig::click(w);
    const QVariant after = c.read(rig);
    // This is checked even when an expected value is given: a value that was already right before
    // the click would otherwise pass with a dead key.
    QVERIFY2(before != after, qPrintable(QStringLiteral("%1: still %2").arg(c.key, before.toString())));
    if (c.expected.isValid())
      QVERIFY2(after == c.expected, qPrintable(QStringLiteral("%1: %2").arg(c.key, after.toString())));
  }
}

QStringList menuTexts(QMenu* menu) {
  QStringList out;
  // Separators become "---", so that a comparison of the list also covers where they stand.
  for (QAction* a : menu->actions()) out << (a->isSeparator() ? QStringLiteral("---") : kavrel::design::shownMenuText(a));
  return out;
}

// Whether `key` stands whole in the row's visible part and under neither end shown.
bool clearOfTheEnds(TopBarRig& rig, QWidget* key) {
  TopBar* bar = rig.bar;
  // The key sits inside the scrolled row, so its own position says nothing about the bar. Mapping
  // it into the bar's coordinates takes the scroll offset into account and makes it comparable
  // with the view and the ends.
  const QRect at(key->mapTo(bar, QPoint(0, 0)), key->size());
  QWidget* view = bar->scrollRow()->viewport();
  // The whole rectangle must fit; a key cut by a single pixel fails.
  if (!QRect(view->mapTo(bar, QPoint(0, 0)), view->size()).contains(at)) return false;
  for (bool right : {false, true})
    if (bar->edge(right)->isVisible() && bar->edge(right)->geometry().intersects(at)) return false;
  return true;
}

// Gives the first action with this shown text, or null when there is none; check the menu's
// contents before using the result directly.
QAction* actionNamed(QMenu* menu, const QString& text) {
  for (QAction* a : menu->actions())
    if (kavrel::design::shownMenuText(a) == text) return a;
  return nullptr;
}

}  // namespace

// Each slot builds its own rigs, so controller and bar state start fresh. The Bluetooth runner and
// the focus highlight are reached through process-wide instances and carry over from slot to slot.
class TopBarTest : public QObject {
  Q_OBJECT
 private slots:
  void wideKeysRunTheirOperation() {
    TopBarRig rig(/*compact=*/false, 1600);
    // Spread groups mean that the whole row fits, so every key below can be clicked without
    // scrolling.
    QVERIFY(rig.bar->spreadsGroups());
    // The order matters. The bar starts in the proBooth layout, so that key comes last of the
    // four, when pressing it is a change again. The tempo goes from 124.0 down to 123.5 and back
    // up to 124.0; swapping the two keys would break both expected values.
    runCases(rig, {
        {"topbar_layout_stage_btn", [](TopBarRig& r) { return int(st(r).layoutMode); }, int(KavrelLayoutMode::stage)},
        {"topbar_layout_aiStudio_btn", [](TopBarRig& r) { return int(st(r).layoutMode); }, int(KavrelLayoutMode::aiStudio)},
        {"topbar_layout_touch_btn", [](TopBarRig& r) { return int(st(r).layoutMode); }, int(KavrelLayoutMode::touch)},
        {"topbar_layout_proBooth_btn", [](TopBarRig& r) { return int(st(r).layoutMode); }, int(KavrelLayoutMode::proBooth)},
        {"topbar_ai_set_btn", [](TopBarRig& r) { return st(r).setArchitectOpen; }, true},
        {"topbar_library_expand_btn", [](TopBarRig& r) { return r.controller->hardware().libraryExpanded(); }, true},
        {"topbar_four_deck_btn", [](TopBarRig& r) { return st(r).fourDeck; }, true},
        {"topbar_daylight_btn", [](TopBarRig& r) { return st(r).daylightTheme; }, true},
        {"topbar_external_btn", [](TopBarRig& r) { return st(r).dualScreenOn; }, true},
        {"topbar_club_usb_btn", [](TopBarRig& r) { return st(r).clubUsbManagerOpen; }, true},
        {"topbar_midi_learn_btn", [](TopBarRig& r) { return st(r).midiLearnOpen; }, true},
        {"topbar_bluetooth_midi_btn",
         [](TopBarRig& r) {
           // The pairing dialog opened over the window; it is closed again for the keys after it.
           auto* dialog = r.bar->window()->findChild<QDialog*>(QStringLiteral("bt_dialog"));
           // Before the click there is no dialog and the reader gives false; after it, the dialog
           // is found and closed. From then on the pointer is only compared with null.
           if (dialog) dialog->reject();
           return dialog != nullptr;
         },
         true},
        {"topbar_onboarding_btn", [](TopBarRig& r) { return st(r).onboardingOpen; }, true},
        {"topbar_command_palette_btn", [](TopBarRig& r) { return st(r).commandPaletteOpen; }, true},
        {"master_bpm_down_btn", [](TopBarRig& r) { return st(r).masterBpm; }, 123.5},
        {"master_bpm_up_btn", [](TopBarRig& r) { return st(r).masterBpm; }, 124.0},
        {"master_tap_tempo_btn", [](TopBarRig& r) { return qsizetype(r.controller->tapTimesMicros().size()); }, qsizetype(1)},
        {"topbar_quantize_btn", [](TopBarRig& r) { return r.routineChanges; }, 1},
        {"ableton_link_btn", [](TopBarRig& r) { return r.controller->statusNotice().value_or(QString()); },
         QStringLiteral("Ableton Link unavailable — pending Ableton Link SDK licence & network session")},
        {"topbar_stream_btn", [](TopBarRig& r) { return r.controller->streaming().hubOpen(); }, true},
    });
    // The division key opens the quantize division menu.
    rig.bar->quantize()->menuKey()->activate();
    // The menu is looked up as a child of the quantize control, so it must still exist once
    // activate() has returned.
    QVERIFY(rig.bar->quantize()->findChild<QMenu*>(QStringLiteral("quantize_division_menu")));
    QCOMPARE(rig.bar->quantize()->menuKey()->objectName(), QStringLiteral("topbar_quantize_div_btn"));
  }

  void compactKeysRunTheirOperation() {
    TopBarRig rig(/*compact=*/true, 900);
    QCOMPARE(rig.bar->height(), TopBar::kCompactHeight);
    // The brand key leads to the perform section and the decks tab. Both are moved away first so
    // that the press has something to change, and the reader joins the two numbers in one string
    // so that a key resetting only one of them fails.
    rig.controller->setMobileTab(KavrelMobileTab::library);
    rig.controller->setActiveSection(KavrelStudioSection::studio);
    runCases(rig, {
        {"topbar_brand_btn",
         [](TopBarRig& r) { return QStringLiteral("%1/%2").arg(int(st(r).activeSection)).arg(int(st(r).mobileTab)); },
         QStringLiteral("%1/%2").arg(int(KavrelStudioSection::perform)).arg(int(KavrelMobileTab::decks))},
        {"master_tap_tempo_btn", [](TopBarRig& r) { return qsizetype(r.controller->tapTimesMicros().size()); }, qsizetype(1)},
        {"mobile_topbar_quantize_btn", [](TopBarRig& r) { return r.routineChanges; }, 1},
        {"mobile_topbar_ai_set_btn", [](TopBarRig& r) { return st(r).setArchitectOpen; }, true},
        {"mobile_topbar_music_btn", [](TopBarRig& r) { return st(r).musicDiscoveryOpen; }, true},
        {"topbar_stream_btn", [](TopBarRig& r) { return r.controller->streaming().hubOpen(); }, true},
        {"mobile_topbar_theme_btn", [](TopBarRig& r) { return st(r).daylightTheme; }, true},
        {"topbar_profile_btn", [](TopBarRig& r) { return st(r).onboardingOpen; }, true},
    });
    // The compact form has the quantize key but no division key, so the lookup must find nothing.
    QVERIFY(!rig.find(QStringLiteral("topbar_quantize_div_btn")));
  }

  void labelsFollowTheirState() {
    TopBarRig rig(/*compact=*/false, 1600);
    TopBarKey* library = rig.key(QStringLiteral("topbar_library_expand_btn"));
    QCOMPARE(library->semanticLabel(), QStringLiteral("Expand Library View"));
    QCOMPARE(library->face().text, QStringLiteral("LIBRARY"));
    rig.controller->hardware().toggleLibraryExpanded();
    // No events are run between the controller call and this check: the key must have its new
    // label and face by the time the call returns. The later state changes in this slot rely on
    // the same.
    QCOMPARE(library->semanticLabel(), QStringLiteral("Exit Full View Library"));
    QCOMPARE(library->face().text, QStringLiteral("EXIT FULL"));
    QCOMPARE(library->face().fill, rig.bar->consolePalette().amber);

    TopBarKey* fourDeck = rig.key(QStringLiteral("topbar_four_deck_btn"));
    QCOMPARE(fourDeck->face().text, QStringLiteral("4-Deck"));
    // The optional tells a toggle that is off (false) from a key that is no toggle at all (no
    // value).
    QCOMPARE(fourDeck->toggled(), std::optional<bool>(false));
    rig.controller->toggleFourDeck();
    QCOMPARE(fourDeck->face().text, QStringLiteral("4-Deck C/A/B/D"));
    QCOMPARE(fourDeck->toggled(), std::optional<bool>(true));
    QCOMPARE(fourDeck->face().iconColour, rig.bar->consolePalette().deckC);

    // The stage name is part of this label, so a long name widens the key and with it its group.
    QCOMPARE(rig.key(QStringLiteral("topbar_onboarding_btn"))->face().text,
             QStringLiteral("Onboarding · ") + rig.controller->stageName());
    QCOMPARE(rig.key(QStringLiteral("topbar_ai_set_btn"))->semanticLabel(), QStringLiteral("Build AI Set or Playlist"));
    QCOMPARE(rig.key(QStringLiteral("topbar_stream_btn"))->toolTip(), QStringLiteral("Streaming services"));

    // The theme flips every console colour role.
    TopBarKey* selected = rig.key(QStringLiteral("topbar_layout_proBooth_btn"));
    // The selected key's text is near white in the dark theme and near black in daylight, while an
    // unselected key turns grey. Checking one of each shows that the two roles stay apart after
    // the switch.
    QCOMPARE(selected->face().textColour, QColor(0xF2, 0xF1, 0xEC));
    QCOMPARE(selected->selectedState(), std::optional<bool>(true));
    rig.controller->toggleTheme();
    QCOMPARE(selected->face().textColour, QColor(0x14, 0x16, 0x19));
    QCOMPARE(rig.key(QStringLiteral("topbar_layout_stage_btn"))->face().textColour, QColor(0x56, 0x5C, 0x66));
  }

  void aiSetIsSolidOnlyInTheWideFormWhileTheArchitectIsOpen() {
    for (bool compact : {false, true}) {
      // Both forms get the same width, so a difference in the fill comes from the form alone.
      TopBarRig rig(compact, 1600);
      TopBarKey* key = rig.key(compact ? QStringLiteral("mobile_topbar_ai_set_btn") : QStringLiteral("topbar_ai_set_btn"));
      const QColor amber = rig.bar->consolePalette().amber;
      const QColor closedFill = key->face().fill;
      // Were the closed fill amber already, the comparison after opening could not tell a lit key
      // from an unlit one.
      QVERIFY(closedFill != amber);
      rig.controller->openSetArchitect();
      // Compares two truths: the wide key must be amber (true and true), the compact one must not
      // be (false and false).
      QCOMPARE(key->face().fill == amber, !compact);
      // Not being amber is not enough for the compact key; its fill has to stay exactly as it was.
      if (compact) QCOMPARE(key->face().fill, closedFill);
      rig.controller->closeSetArchitect();
      QCOMPARE(key->face().fill, closedFill);
    }
  }

  void recordKeyFollowsTheRecorder() {
    for (bool compact : {false, true}) {
      TopBarRig rig(compact, 1600);
      TopBarKey* rec = rig.key(QStringLiteral("master_rec_btn"));
      const QColor red(0xE5, 0x48, 0x4D);
      // Nothing recorded yet: unlit.
      QCOMPARE(rec->face().text, QStringLiteral("REC"));
      QCOMPARE(rec->face().textColour, rig.bar->consolePalette().muted);
      TopBarRig::click(rec);
      // Waits in the event loop for the recorder to start; if it never does, the failure message
      // carries the recorder's own notice.
      QTRY_VERIFY2(rig.controller->recording().isRecording(),
                   qPrintable(rig.controller->recording().notice().value_or(QStringLiteral("no notice"))));
      QCOMPARE(rec->face().text, QStringLiteral("● REC"));
      QCOMPARE(rec->face().textColour, red);
      // The forms show recording differently: a red border on the usual bay fill when compact, a
      // translucent red fill when wide.
      if (compact) {
        QCOMPARE(rec->face().border, red);
        QCOMPARE(rec->face().fill, rig.bar->consolePalette().bay);
      } else {
        // rgb() drops the alpha, so this compares the hue alone and the next line checks the
        // opacity.
        QCOMPARE(rec->face().fill.rgb(), red.rgb());
        // The tolerance leaves room for rounding to 8 bits: 0.24 may be held as 61/255, about
        // 0.2392.
        QVERIFY(std::abs(rec->face().fill.alphaF() - 0.24) < 0.005);
      }
      // The same key stops the recording, and its text must go back once the recorder has stopped.
      TopBarRig::click(rec);
      QTRY_VERIFY(!rig.controller->recording().isRecording());
      QCOMPARE(rec->face().text, QStringLiteral("REC"));
    }
  }

  void tempoReadsTwoDecimalsWideAndOneCompact() {
    // The two rigs live side by side with a controller each, so the nudges on the wide one leave
    // the compact one alone.
    TopBarRig wide(false, 1600);
    TopBarRig compact(true, 900);
    auto* readout = wide.find<kavrel::widgets::TopBarText>(QStringLiteral("master_bpm_readout"));
    QVERIFY(readout);
    QCOMPARE(readout->text(), QStringLiteral("124.00"));
    QCOMPARE(compact.key(QStringLiteral("master_tap_tempo_btn"))->face().text, QStringLiteral("124.0"));
    QCOMPARE(compact.key(QStringLiteral("master_tap_tempo_btn"))->face().text2, QStringLiteral("TAP"));
    wide.controller->nudgeMasterBpm(0.5);
    QCOMPARE(readout->text(), QStringLiteral("124.50"));
    // The tempo stops at its upper limit: 124.5 plus 1000 gives 200, not 1124.5.
    wide.controller->nudgeMasterBpm(1000);
    QCOMPARE(readout->text(), QStringLiteral("200.00"));
    // Halves round away from zero.
    QCOMPARE(TopBar::tempoText(124.25, true), QStringLiteral("124.3"));
    // 124.25 and 124.125 are exact in binary and so true halves. Rounding halves to even would
    // give 124.2 and 124.12 instead.
    QCOMPARE(TopBar::tempoText(124.125, false), QStringLiteral("124.13"));
    // The carry runs through to the whole number: 127.96 becomes 128.0, not 127.10 or 127.9.
    QCOMPARE(TopBar::tempoText(127.96, true), QStringLiteral("128.0"));
  }

  void groupsScrollUpTo1520AndSpreadAbove() {
    // 1520 is the last width that scrolls and 1521 the first that spreads, so the slot tests both
    // sides of the limit.
    TopBarRig rig(false, 1520);
    // The rig stops pumping after 50 ticks whether or not the engine came up, so that is settled
    // here before any width is measured.
    QVERIFY(rig.controller->engineSession().status().is<EngineRunning>());
    QCOMPARE(rig.bar->height(), TopBar::kWideHeight);
    QWidget* g[3] = {rig.bar->group(0), rig.bar->group(1), rig.bar->group(2)};
    const int content = g[0]->width() + g[1]->width() + g[2]->width();
    // The three groups must fit between the paddings at 1521 px, or the bar could not spread them
    // there at all.
    QVERIFY2(content <= 1521 - 2 * TopBar::kEdgePadding, qPrintable(QString::number(content)));
    QVERIFY(!rig.bar->spreadsGroups());
    QCOMPARE(g[0]->x(), TopBar::kEdgePadding);
    // QRect::right() is the last pixel inside, x + width - 1, so the 1 leads to the first free
    // pixel and the 5 is the gap. A group at x 10 with width 100 ends at 109, and the next one
    // starts at 115.
    QCOMPARE(g[1]->x(), g[0]->geometry().right() + 1 + 5);
    QCOMPARE(g[2]->x(), g[1]->geometry().right() + 1 + 4);

    rig.resize(1521);
    QVERIFY(rig.bar->spreadsGroups());
    QCOMPARE(g[0]->x(), TopBar::kEdgePadding);
    // Spread out, the last group ends exactly one padding before the bar's right edge.
    QCOMPARE(g[2]->geometry().right() + 1, 1521 - TopBar::kEdgePadding);
    const int left = g[1]->x() - (g[0]->geometry().right() + 1);
    const int right = g[2]->x() - (g[1]->geometry().right() + 1);
    // The free space is split in two; an odd amount, say 101 px, can only give 50 and 51, hence
    // the tolerance of one pixel.
    QVERIFY2(left > 0 && std::abs(left - right) <= 1, qPrintable(QStringLiteral("%1 vs %2").arg(left).arg(right)));
    // With the groups spread, the row is as wide as the bar and has nothing to scroll.
    QCOMPARE(rig.bar->scrollRow()->widget()->width(), 1521);

    // Narrow: the row is wider than the bar and scrolls to reach the master section.
    rig.resize(900);
    QVERIFY(!rig.bar->spreadsGroups());
    QScrollArea* scroll = rig.bar->scrollRow();
    QVERIFY(scroll->widget()->width() > 900);
    QVERIFY(scroll->horizontalScrollBar()->maximum() > 0);
    // The master group starts wholly out of view, so seeing its record key afterwards is due to
    // the scrolling.
    QVERIFY(g[2]->visibleRegion().isEmpty());
    scroll->ensureWidgetVisible(rig.find(QStringLiteral("master_rec_btn")));
    TopBarRig::settle();
    QVERIFY(!rig.find(QStringLiteral("master_rec_btn"))->visibleRegion().isEmpty());

    // A longer label widens its group and the groups after it move along.
    rig.resize(1520);
    // Taken at 1520 px, where groups follow each other at fixed gaps; in the spread layout a wider
    // middle group would not push the last one along.
    const int masterX = g[2]->x();
    rig.controller->toggleFourDeck();
    TopBarRig::settle();
    QVERIFY(g[2]->x() > masterX);
    QCOMPARE(g[2]->x(), g[1]->geometry().right() + 1 + 4);

    // Groups too wide for the bar never overlap: above 1520 px they scroll in a row too.
    rig.controller->updateStageName(QString(60, QLatin1Char('W')));
    // The 60-letter stage name sits in the onboarding key's label. The width of 1600 alone would
    // allow spreading, so the bar must also compare the groups' own width with the room it has.
    rig.resize(1600);
    QVERIFY(!rig.bar->spreadsGroups());
    QCOMPARE(g[2]->x(), g[1]->geometry().right() + 1 + 4);
    QVERIFY(scroll->widget()->width() > 1600);
  }

  // A row with keys beyond an end shows that end: its chevron scrolls the row a page on and it
  // hides at the row's end; the wheel over it scrolls too. A bar whose keys all fit shows none.
  void rowEndsShowWhatLiesBeyond() {
    for (bool compact : {false, true}) {
      // Both widths are too small for the form's keys, which the check on the scroll bar's maximum
      // confirms.
      TopBarRig rig(compact, compact ? 480 : 1280);
      TopBarEdge* left = rig.bar->edge(false);
      TopBarEdge* right = rig.bar->edge(true);
      QScrollArea* row = rig.bar->scrollRow();
      QScrollBar* scroll = row->horizontalScrollBar();
      QVERIFY2(scroll->maximum() > 0, compact ? "compact" : "wide");
      // The row starts at its left end, so only the right side has anything beyond it.
      QVERIFY(!left->isVisible() && right->isVisible());
      QCOMPARE(right->geometry().right(), row->geometry().right());
      QCOMPARE(left->semanticLabel(), QStringLiteral("Scroll top bar left"));
      TopBarKey* rec = rig.key(QStringLiteral("master_rec_btn"));
      // The record key has to start out of reach, or finding it clear after the scrolling would
      // show nothing.
      QVERIFY(!clearOfTheEnds(rig, rec));
      int presses = 0;
      // Ten presses are the bound: an end that never hides then fails the checks below instead of
      // looping for good.
      for (; right->isVisible() && presses < 10; ++presses) {
        const int before = scroll->value();
        TopBarRig::click(right);
        QVERIFY(scroll->value() > before);
        QVERIFY(left->isVisible());
      }
      QVERIFY(presses >= 1);
      QCOMPARE(scroll->value(), scroll->maximum());
      QVERIFY(clearOfTheEnds(rig, rec));
      // Recording widens REC ("● REC"): the row stays at its end and REC clear of it.
      TopBarRig::click(rec);
      QTRY_VERIFY(rig.controller->recording().isRecording());
      TopBarRig::settle();
      // The wider key raises the scroll bar's maximum. A row that kept its old value would now
      // stop short of the end, show the right end again and cover part of the key.
      QCOMPARE(scroll->value(), scroll->maximum());
      QVERIFY(!right->isVisible() && clearOfTheEnds(rig, rec));
      TopBarRig::click(rec);
      QTRY_VERIFY(!rig.controller->recording().isRecording());
      // The wheel over an end scrolls the row back.
      QWheelEvent wheel(QPointF(5, 5), left->mapToGlobal(QPointF(5, 5)), {}, QPoint(0, 240), Qt::NoButton, Qt::NoModifier,
                        Qt::NoScrollPhase, false);
      // An angle delta of 240 is two notches of a usual wheel, turned away from the user. The
      // event goes straight to the end widget, which lies over the row and must pass a vertical
      // turn on as a horizontal scroll.
      QApplication::sendEvent(left, &wheel);
      QVERIFY(scroll->value() < scroll->maximum());
      for (int i = 0; left->isVisible() && i < 10; ++i) TopBarRig::click(left);
      QCOMPARE(scroll->value(), 0);
      QVERIFY(right->isVisible());
    }
    // At 1600 px the wide form spreads its groups, so neither end has anything to point to.
    TopBarRig spread(false, 1600);
    QVERIFY(!spread.bar->edge(false)->isVisible() && !spread.bar->edge(true)->isVisible());
  }

  // Every key of the row the keyboard moves to comes into view clear of the ends (also one that
  // stood in view but under an end), with its focus ring; going back scrolls back.
  void focusedKeyComesIntoView() {
    for (bool compact : {false, true}) {
      TopBarRig rig(compact, compact ? 480 : 1280);
      // The ring is asked for in keyboard mode, because focus set from code does not by itself say
      // that the keyboard is in use.
      kavrel::design::FocusHighlight::instance()->setMode(kavrel::design::FocusHighlight::Mode::keyboard);
      QList<kavrel::design::KPressable*> keys;
      for (auto* k : rig.bar->scrollRow()->widget()->findChildren<kavrel::design::KPressable*>())
        if (k->focusPolicy() & Qt::TabFocus) keys << k;
      // An empty or short list would let the loops below pass without testing much.
      QVERIFY(keys.size() >= (compact ? 5 : 20));
      for (bool forward : {true, false}) {
        for (qsizetype i = 0; i < keys.size(); ++i) {
          // The second pass walks the same list from its end: with 20 keys, i = 0 picks index 19
          // and i = 19 picks index 0.
          kavrel::design::KPressable* k = keys[forward ? i : keys.size() - 1 - i];
          k->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
          TopBarRig::settle();
          // Being visible is not enough; a focused key half under a shown end fails too.
          QVERIFY2(k->hasFocus() && clearOfTheEnds(rig, k), qPrintable(k->objectName()));
        }
      }
      // The backward pass ends on the first key. The row must then be back at its very start, not
      // just far enough for that key to show.
      QVERIFY2(rig.bar->scrollRow()->horizontalScrollBar()->value() == 0, qPrintable(keys.front()->objectName() + QString::number(rig.bar->scrollRow()->horizontalScrollBar()->value())));
      TopBarKey* rec = rig.key(QStringLiteral("master_rec_btn"));
      rec->setFocus(Qt::TabFocusReason);
      QVERIFY(rec->findChild<kavrel::design::KFocusFrame*>()->isFocused());
      rec->clearFocus();
      QVERIFY(!rec->findChild<kavrel::design::KFocusFrame*>()->isFocused());
    }
  }

  void engineMenuListsTheSessionDevicesAndRestarts() {
    TopBarRig rig(false, 1600);
    EngineSessionController& session = rig.controller->engineSession();
    // The device list may arrive only after some events have run, so this waits for it; the
    // expected menu is built from it.
    QTRY_VERIFY(!session.audioDevices().isEmpty());
    auto* chip = rig.find<kavrel::design::EngineStatusChip>(QStringLiteral("audio_engine_status_btn"));
    QVERIFY(chip);
    chip->tap();
    QMenu* menu = rig.bar->engineChip()->menu();
    QVERIFY(menu);
    QStringList expected;
    for (const AudioDeviceSummary& d : session.audioDevices())
      expected << (d.id == session.selectedDeviceId() ? QStringLiteral("✓ ") : QString()) + d.name + QStringLiteral(" (") +
                      d.transport + QLatin1Char(')');
    expected << QStringLiteral("---") << QStringLiteral("Restart Audio Engine");
    QCOMPARE(menuTexts(menu), expected);
    // Ties the list to the simulated engine's first device, since the expectation above is built
    // from the same session and would follow it anywhere.
    QVERIFY(menuTexts(menu).first().startsWith(QStringLiteral("✓ MacBook Pro Speakers (")));
    // Each action carries the device id as its data, so a choice does not depend on the text
    // shown.
    QCOMPARE(menu->actions().first()->data().toString(), session.audioDevices().first().id);
    QCOMPARE(menu->actions().last()->data().toString(), QString::fromLatin1(EngineChipMenu::kRestartValue));

    // The comparison above has shown that this entry exists, so the lookup cannot give null here.
    actionNamed(menu, QStringLiteral("Restart Audio Engine"))->trigger();
    QCOMPARE(rig.probe->restarts, 1);
    // The restart entry has data of its own as well; it must not be passed on as if it were a
    // device id.
    QVERIFY(rig.probe->selected.isEmpty());
    menu->close();
    TopBarRig::settle();

    chip->tap();
    // Fetched again after the second tap instead of keeping the old pointer, as the first menu was
    // closed and events have run since.
    menu = rig.bar->engineChip()->menu();
    menu->actions().first()->trigger();
    // The first device is already the selected one, yet choosing it must still reach the session
    // port, and exactly once.
    QCOMPARE(rig.probe->selected, QStringList{session.audioDevices().first().id});
    QCOMPARE(rig.probe->restarts, 1);
    menu->close();
  }

  void engineMenuWithoutDevicesHoldsOnlyTheRestart() {
    TopBarRig rig(true, 900, /*hideDevices=*/true);
    QVERIFY(rig.controller->engineSession().audioDevices().isEmpty());
    auto* chip = rig.find<kavrel::design::EngineStatusChip>(QStringLiteral("audio_engine_status_btn"));
    QVERIFY(chip);
    // A real mouse click in the middle of the chip, where the slot above calls tap() directly;
    // both must open the menu.
    TopBarRig::click(chip);
    QMenu* menu = rig.bar->engineChip()->menu();
    QVERIFY(menu);
    // The separator stays even with no device above it, so the restart is the second entry.
    QCOMPARE(menuTexts(menu), (QStringList{QStringLiteral("---"), QStringLiteral("Restart Audio Engine")}));
    menu->actions().last()->trigger();
    QCOMPARE(rig.probe->restarts, 1);
    menu->close();
  }

  void bluetoothKeyShowsTheConnectedController() {
    TopBarRig rig(false, 1600);
    TopBarKey* bt = rig.key(QStringLiteral("topbar_bluetooth_midi_btn"));
    QCOMPARE(bt->face().text, QStringLiteral("BT"));
    QCOMPARE(bt->face().textColour, rig.bar->consolePalette().muted);
    QCOMPARE(bt->semanticLabel(), QStringLiteral("Pair Bluetooth DJ Controller"));
    QCOMPARE(bt->toolTip(), QStringLiteral("Pair Bluetooth DJ Controller (DDJ-FLX4 / BLE-MIDI)"));
    // send() returns only after the call was delivered, so the key can be checked at once. The key
    // shows just the last part of the controller's name, which keeps it short.
    BleRunner::instance().send(QStringLiteral("onConnected"),
                               {{"id", QStringLiteral("flx")}, {"name", QStringLiteral("Pioneer DDJ-FLX4")}});
    QCOMPARE(bt->face().text, QStringLiteral("BT · FLX4"));
    QCOMPARE(bt->face().textColour, rig.bar->consolePalette().amber);
    // The Bluetooth controller outlives this rig, so the disconnect, with the same id as the
    // connect, also leaves it unconnected for the slots that follow.
    BleRunner::instance().send(QStringLiteral("onDisconnected"), {{"id", QStringLiteral("flx")}});
    QCOMPARE(bt->face().text, QStringLiteral("BT"));
  }

  void scrollingRowShowsTheBarBackdrop() {
    // Between two keys of the scrolling row the bar's own gradient shows, in both forms and themes.
    for (bool compact : {false, true}) {
      for (bool daylight : {false, true}) {
        // Both widths keep the row in its scrolling layout, the wide one because 1400 is below the
        // 1520 limit.
        TopBarRig rig(compact, compact ? 700 : 1400);
        if (daylight) rig.controller->toggleTheme();
        TopBarRig::settle();
        QWidget* k = rig.find(compact ? QStringLiteral("mobile_topbar_ai_set_btn") : QStringLiteral("topbar_ai_set_btn"));
        const QImage shot = rig.bar->grab().toImage();
        // The sample lies two pixels left of the key at half its height, in the gap between keys,
        // where a row painting its own background would hide the gradient.
        const QColor gap = shot.pixelColor(k->mapTo(rig.bar, QPoint(-2, k->height() / 2)));
        const kavrel::theme::ConsoleGradient g = kavrel::theme::topBarGradient(daylight);
        const auto near = [](const QColor& a, const QColor& b) {
          // The differences of the three channels are added up: 8 in each, 24 in all, still
          // passes.
          return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) <= 24;
        };
        // The sampled height may fall anywhere on the gradient, so its top, its bottom and the
        // average of the two all count as a match.
        QVERIFY2(near(gap, g.top) || near(gap, g.bottom) ||
                     near(gap, QColor((g.top.red() + g.bottom.red()) / 2, (g.top.green() + g.bottom.green()) / 2,
                                      (g.top.blue() + g.bottom.blue()) / 2)),
                 qPrintable(gap.name()));
      }
    }
  }

  void restylesOnlyWhenSomethingShownChanged() {
    TopBarRig rig(false, 1600);
    // Building the rig restyles the bar too, so the count is compared with this starting value and
    // not with zero.
    const int before = rig.bar->restyleCount();
    rig.controller->setActiveDockTab(KavrelDockTab::sampler);
    rig.controller->postStatus(StatusNotice{QStringLiteral("hello"), StatusKind::result});
    // Neither the dock tab nor the status text appears in the bar, so these notifications must
    // cost no restyle.
    QCOMPARE(rig.bar->restyleCount(), before);
    rig.controller->nudgeMasterBpm(0.5);
    // The tempo is shown, and one change of it must give exactly one restyle, not one for each
    // notification or key.
    QCOMPARE(rig.bar->restyleCount(), before + 1);
  }
};

KAVREL_TEST_SUITE(TopBarTest)
#include "top_bar_test.moc"
