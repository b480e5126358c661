// The harmonised flow card and the mashup canvas over the studio of a controller without an
// engine: their texts and keys by identifier, the tempo change rules, the ruler and position bar
// arithmetic, and the pills that act only while they have something to do.
#include <QLabel>
#include <QtTest>

#include "design/k_pressable.h"
#include "studio_rig.h"
#include "test_registry.h"
#include "widgets/layouts/studio_harmonize_list_card.h"
#include "widgets/layouts/studio_mashup_canvas.h"

using namespace kavrel::app;
using kavrel::app::test::StudioRig;
using kavrel::design::KPressable;
using kavrel::widgets::StudioHarmonizeListCard;
using kavrel::widgets::StudioMashupCanvas;

namespace views_test {

// Widgets given to deleteLater() by a rebuild stay in the tree until their deferred delete is
// delivered, so that is flushed first; otherwise an outdated widget could be found. No other
// posted events are delivered, so the views must have updated by themselves by now. The search
// covers descendants, not root itself, and root must not be null. Look widgets up again after an
// action instead of keeping pointers.
QWidget* find(QWidget* root, const QString& name) {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return root->findChild<QWidget*>(name);
}

// "<missing>" separates an absent widget from one with empty text. Widgets other than QLabel, such
// as the pills, are read through their "text" property.
QString textOf(QWidget* root, const QString& name) {
  QWidget* w = find(root, name);
  if (w == nullptr) return QStringLiteral("<missing>");
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  return w->property("text").toString();
}

// Null if the name isn't found or belongs to something other than a KPressable.
KPressable* key(QWidget* root, const QString& name) { return qobject_cast<KPressable*>(find(root, name)); }

// A key without a selected state reads as unlit, and so does a missing one. The undo checks also
// call hasOnPressed(), which needs the key to exist.
bool lit(QWidget* root, const QString& name) {
  KPressable* k = key(root, name);
  return k != nullptr && k->selectedState().value_or(false);
}

// Ids run t0, t1 and so on in list order. The key is 8A throughout, so only the tempo differs from
// row to row.
std::vector<KavrelTrack> tracksAt(std::initializer_list<double> bpms) {
  std::vector<KavrelTrack> out;
  int i = 0;
  for (double bpm : bpms) out.push_back(StudioRig::track(QStringLiteral("t%1").arg(i++), bpm, QStringLiteral("8A")));
  return out;
}

class StudioViewsTest : public QObject {
  Q_OBJECT
 private slots:
  void cardListsFourOfAllRowsWithTempoChanges() {
    StudioRig rig(StudioRig::Engine::none, tracksAt({128, 124, 120, 128, 100, 106}));
    StudioHarmonizeListCard card(*rig.controller);
    QVERIFY(!card.isHidden());
    QVERIFY(find(&card, QStringLiteral("studio_harmonize_list_card")) != nullptr);
    // The header counts all six tracks although only rows 0 to 3 are built.
    QCOMPARE(textOf(&card, QStringLiteral("harmonize_header")), QStringLiteral("HARMONIZED FLOW (6 TRACKS)"));
    QCOMPARE(textOf(&card, QStringLiteral("harmonize_legend")), QStringLiteral("KEY · EN · TRANS · BPM · Δ%"));
    QVERIFY(find(&card, QStringLiteral("harmonize_row_3")) != nullptr);
    QVERIFY(find(&card, QStringLiteral("harmonize_row_4")) == nullptr);

    // The parts inside a row have the same names in other rows, so they must be searched for from
    // the row and not from the card.
    auto row = [&](int i) { return find(&card, QStringLiteral("harmonize_row_%1").arg(i)); };
    QCOMPARE(textOf(row(0), QStringLiteral("title")), QStringLiteral("1. t0 title"));
    // The opening row has no predecessor to compare with, so it shows a dash and not "+0%".
    QCOMPARE(textOf(row(0), QStringLiteral("change")), QStringLiteral("—"));
    QCOMPARE(textOf(row(0), QStringLiteral("relation")), QStringLiteral("="));
    QCOMPARE(find(row(0), QStringLiteral("relation"))->toolTip(), QStringLiteral("Opening track"));
    QCOMPARE(textOf(row(0), QStringLiteral("key")), QStringLiteral("8A"));
    QCOMPARE(textOf(row(0), QStringLiteral("bpm")), QStringLiteral("128"));
    // 124 / 128 - 1 is -3.125 %: no warning.
    QCOMPARE(textOf(row(1), QStringLiteral("change")), QStringLiteral("-3%"));
    QVERIFY(find(row(1), QStringLiteral("warning")) == nullptr);
    // 120 to 128 is +6.67 %: a large jump.
    QCOMPARE(textOf(row(3), QStringLiteral("change")), QStringLiteral("+7%"));
    // The tooltip keeps one decimal where the row text rounds to a whole percent: 128 / 120 - 1 is
    // 6.7 here and +7% there.
    QCOMPARE(find(row(3), QStringLiteral("warning"))->toolTip(), QStringLiteral("Large tempo jump (6.7%)"));
  }

  // The limit is exclusive, and the order of the arithmetic matters at this edge. In doubles (106
  // / 100 - 1) x 100 comes out slightly above 6 and would warn, while (106 - 100) / 100 x 100 is
  // exactly 6.
  void exactlySixPercentIsNoJumpAndNoRowsTakeNoRoom() {
    StudioRig six(StudioRig::Engine::none, tracksAt({100, 106}));
    StudioHarmonizeListCard card(*six.controller);
    QWidget* second = find(&card, QStringLiteral("harmonize_row_1"));
    QCOMPARE(textOf(second, QStringLiteral("change")), QStringLiteral("+6%"));
    QVERIFY(find(second, QStringLiteral("warning")) == nullptr);

    StudioRig none;
    StudioHarmonizeListCard empty(*none.controller);
    // Without rows the card hides itself and doesn't build its inner widget, so it takes no space
    // in a layout.
    QVERIFY(empty.isHidden());
    QVERIFY(find(&empty, QStringLiteral("studio_harmonize_list_card")) == nullptr);
  }

  void cardTextRules() {
    QCOMPARE(StudioHarmonizeListCard::bpmText(127.6), QStringLiteral("128"));
    QCOMPARE(StudioHarmonizeListCard::bpmText(std::nan("")), QStringLiteral("NaN"));
    QCOMPARE(StudioHarmonizeListCard::changeText(0, false), QStringLiteral("+0%"));
    // A negative jump keeps its sign and one decimal; a positive one is written without a plus,
    // unlike the change text.
    QCOMPARE(StudioHarmonizeListCard::jumpWarningText(-8.04), QStringLiteral("Large tempo jump (-8.0%)"));
    // Three distinct colours show which argument was returned. The key clash red is fixed and
    // comes from none of them.
    const QColor amber(Qt::yellow), deck(Qt::cyan), second(Qt::magenta);
    using K = TransitionRelationKind;
    QCOMPARE(StudioHarmonizeListCard::relationColor(K::keyClash, amber, deck, second), QColor(0xE5, 0x48, 0x4D));
    QCOMPARE(StudioHarmonizeListCard::relationColor(K::moodChange, amber, deck, second), deck);
    QCOMPARE(StudioHarmonizeListCard::relationColor(K::neutral, amber, deck, second), deck);
    QCOMPARE(StudioHarmonizeListCard::relationColor(K::harmonicDrop, amber, deck, second), amber);
    QCOMPARE(StudioHarmonizeListCard::relationColor(K::energyBoost, amber, deck, second), second);
  }

  void rulerAndPositionBarArithmetic() {
    // Six labels split the length into fifths. The bar is seconds x 128 / 240 + 1, rounded and not
    // cut off: 24 s gives 13.8 and shows 14.
    QCOMPARE(StudioMashupCanvas::rulerLabels(60, 128),
             QStringList({"0:00  |1", "0:12  |7", "0:24  |14", "0:36  |20", "0:48  |27", "1:00  |33"}));
    MashupCanvasClip late;
    late.startS = 100;
    late.durationS = 48;
    // An empty project is 60 s long; otherwise the end of the clip counts, here 100 + 48.
    QCOMPARE(StudioMashupCanvas::projectLength({}), 60.0);
    QCOMPARE(StudioMashupCanvas::projectLength({late}), 148.0);
    // 100 / 148 of 1000 is 675.7, and 48 / 148 is the remaining 324.3, so the bar ends exactly at
    // the end of the line.
    const auto [left, width] = StudioMashupCanvas::positionBar(100, 48, 148, 1, 1000);
    QCOMPARE(std::round(left), 676.0);
    QCOMPARE(width, 1000 - left);
    // Past 0.72 of the line: held there, between 0.24 and 0.28 of the line wide.
    QCOMPARE(StudioMashupCanvas::positionBar(140, 1, 148, 1, 1000), std::make_pair(720.0, 240.0));
    QCOMPARE(StudioMashupCanvas::positionBar(140, 200, 148, 4, 1000), std::make_pair(720.0, 280.0));
    // A short line still gives the bar 56 where it fits.
    QCOMPARE(StudioMashupCanvas::positionBar(0, 1, 148, 1, 100).second, 56.0);
    late.clipFx = QStringList{QStringLiteral("Echo")};
    // The bar text gives start and end, not start and duration, and puts the effect names in
    // capitals.
    QCOMPARE(StudioMashupCanvas::barText(late), QStringLiteral("100s → 148s · ECHO"));
    QCOMPARE(StudioMashupCanvas::tempoText(124, -3.125), QStringLiteral("124.0 BPM (-3.1%)"));
    QCOMPARE(StudioMashupCanvas::tempoText(128, 0), QStringLiteral("128.0 BPM (+0.0%)"));
  }

  void emptyCanvasAndZoomBounds() {
    StudioRig rig;
    StudioMashupCanvas canvas(*rig.controller);
    QCOMPARE(canvas.objectName(), QStringLiteral("studio_mashup_canvas"));
    QVERIFY(find(&canvas, QStringLiteral("mashup_empty_text")) != nullptr);
    // The last tick is the default 60 s length. Only the time part is compared, so the bar number
    // doesn't matter here.
    QCOMPARE(textOf(&canvas, QStringLiteral("mashup_ruler_label_5")).left(4), QStringLiteral("1:00"));
    rig.studio().setZoom(0.5);
    QCOMPARE(textOf(&canvas, QStringLiteral("mashup_zoom_readout")), QStringLiteral("50%"));
    // Zoom is at its lower bound, so pressing the key must leave 0.5 unchanged and cost at most
    // one rebuild. Zooming in then adds 0.25.
    const int builds = canvas.rebuildCount();
    key(&canvas, QStringLiteral("mashup_zoom_out_btn"))->activate();
    QCOMPARE(rig.studio().zoom(), 0.5);
    QCOMPARE(textOf(&canvas, QStringLiteral("mashup_zoom_readout")), QStringLiteral("50%"));
    QVERIFY(canvas.rebuildCount() <= builds + 1);
    key(&canvas, QStringLiteral("mashup_zoom_in_btn"))->activate();
    QCOMPARE(textOf(&canvas, QStringLiteral("mashup_zoom_readout")), QStringLiteral("75%"));
    // Nothing to undo: the pill is plain and has no action.
    QVERIFY(!lit(&canvas, QStringLiteral("mashup_undo_btn")));
    QVERIFY(!key(&canvas, QStringLiteral("mashup_undo_btn"))->hasOnPressed());
  }

  void clipEditsUndoAndTemplates() {
    std::vector<KavrelTrack> library;
    // Tempos run from 120 to 125 and the keys alternate between 8A and 9A. That mix lets a
    // template hold both shifted and unshifted clips, which the end of this test requires.
    for (int i = 0; i < 6; ++i) library.push_back(StudioRig::track(QStringLiteral("lib%1").arg(i), 120 + i, i % 2 ? QStringLiteral("9A") : QStringLiteral("8A")));
    StudioRig rig(StudioRig::Engine::none, {StudioRig::track(QStringLiteral("a"), 128, QStringLiteral("8A"))}, library);
    StudioMashupCanvas canvas(*rig.controller);
    QVERIFY(find(&canvas, QStringLiteral("mashup_clip_lane_a")) != nullptr);
    QCOMPARE(textOf(&canvas, QStringLiteral("mashup_clip_title")), QStringLiteral("L1 · Artist a — a title"));

    // Identifiers end in the track id, so "a" here is the playlist track. This edit is also what
    // first makes undo available.
    key(&canvas, QStringLiteral("mashup_echo_btn_a"))->activate();
    QVERIFY(lit(&canvas, QStringLiteral("mashup_echo_btn_a")));
    QVERIFY(lit(&canvas, QStringLiteral("mashup_undo_btn")));
    key(&canvas, QStringLiteral("mashup_stems_btn_a"))->activate();
    QCOMPARE(textOf(&canvas, QStringLiteral("mashup_stems_btn_a")), QStringLiteral("STEMS ON"));
    QVERIFY(find(&canvas, QStringLiteral("mashup_stem_lanes_a")) != nullptr);
    // The 1 at the end is a zero-based stem index and matches stemMuted[1] below. "ON" means the
    // stem is heard.
    QCOMPARE(textOf(&canvas, QStringLiteral("mashup_stem_mute_a_1")), QStringLiteral("ON"));
    key(&canvas, QStringLiteral("mashup_stem_mute_a_1"))->activate();
    QCOMPARE(textOf(&canvas, QStringLiteral("mashup_stem_mute_a_1")), QStringLiteral("MUTED"));
    QVERIFY(rig.studio().clips().front().stemMuted[1]);

    while (rig.studio().canUndo()) key(&canvas, QStringLiteral("mashup_undo_btn"))->activate();
    // The loop looks the key up anew for every press, because an edit may rebuild the canvas. With
    // the history used up the pill loses its light and its action, and redo lights up instead.
    QVERIFY(!lit(&canvas, QStringLiteral("mashup_undo_btn")));
    QVERIFY(!key(&canvas, QStringLiteral("mashup_undo_btn"))->hasOnPressed());
    QVERIFY(lit(&canvas, QStringLiteral("mashup_redo_btn")));
    // Opening the stems is itself an undoable edit, so the lanes vanish again.
    QVERIFY(find(&canvas, QStringLiteral("mashup_stem_lanes_a")) == nullptr);

    const QStringList templates{"mashup_example_first_dance", "mashup_example_set_starter", "mashup_example_event_opener"};
    key(&canvas, templates[0])->activate();
    QCOMPARE(rig.studio().projectName(), QStringLiteral("First Dance Mashup"));
    QVERIFY(lit(&canvas, templates[0]));
    QVERIFY(!lit(&canvas, templates[1]) && !lit(&canvas, templates[2]));
    key(&canvas, templates[2])->activate();
    // Choosing another template moves the highlight, so the first one is no longer lit.
    QVERIFY(!lit(&canvas, templates[0]) && lit(&canvas, templates[2]));

    // A clip moved off its own key shows the master key after an arrow.
    const std::vector<MashupCanvasClip> clips = rig.studio().clips();
    QVERIFY(!clips.empty());
    const auto shifted = std::find_if(clips.begin(), clips.end(), [](const MashupCanvasClip& c) { return c.keyShiftSemitones != 0; });
    QVERIFY(shifted != clips.end());
    QWidget* shiftedCard = find(&canvas, QStringLiteral("mashup_clip_lane_") + shifted->trackId);
    // The badge name repeats on other clips, hence the search inside this lane. A clip in 8A under
    // a master key of 9A would read 8A→9A.
    QCOMPARE(textOf(shiftedCard, QStringLiteral("mashup_key_badge")),
             shifted->camelotKey + QStringLiteral("→") + rig.studio().masterKey());
    const auto plain = std::find_if(clips.begin(), clips.end(), [](const MashupCanvasClip& c) { return c.keyShiftSemitones == 0; });
    QVERIFY(plain != clips.end());
    QCOMPARE(textOf(find(&canvas, QStringLiteral("mashup_clip_lane_") + plain->trackId), QStringLiteral("mashup_key_badge")),
             plain->camelotKey);
  }
};

}  // namespace views_test

using views_test::StudioViewsTest;
// As with the painters, the macro takes the plain name and the .moc include has to follow the
// class.
KAVREL_TEST_SUITE(StudioViewsTest)

#include "studio_views_test.moc"
