/*
 * Paints the ranked tracks as cards and puts real tile widgets only on the rows near the view,
 * moving a small pool of key sets between keyed_ (by row) and spare_. Scrolling, showing, resizing
 * and a new list lead to syncKeys, and paintEvent queues it when it meets a row without keys. The
 * body around the list gets its data from the controller: each notification runs refresh, which
 * restyles the tiles, hands over the ranking and then fits the scroll area to the list's new
 * height. Taps go straight to the controller.
 */
#include "widgets/dock/next_picks_body.h"

#include <QAbstractScrollArea>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <tuple>

#include "controller/kavrel_controller.h"
#include "theme/console_palette.h"
#include "widgets/deck/deck_colours.h"
#include "widgets/dock/dock_bodies.h"
#include "widgets/dock/dock_kit.h"
#include "widgets/dock/pad_tile.h"
#include "widgets/modals/command_palette_dialog.h"

namespace kavrel::widgets {

using app::AssistanceMode;
using app::KavrelController;
using app::KavrelDeckId;
using app::KavrelTrack;

namespace {

constexpr int kCardInsetH = 8;
constexpr int kCardInsetV = 5;
constexpr int kKeyGap = 4;
constexpr int kTextGap = 8;
constexpr double kTitleSize = 11;
constexpr double kDetailSize = 9.5;
constexpr double kBpmWindows[] = {4, 8, 16};
constexpr AssistanceMode kModes[] = {AssistanceMode::manual, AssistanceMode::coPilot, AssistanceMode::fullAi};

// Gives the fixed spelling used in the mode tiles' object names, apart from the text shown on
// them, so a new label does not rename the widgets.
QString modeName(AssistanceMode mode) {
  switch (mode) {
    case AssistanceMode::manual: return QStringLiteral("manual");
    case AssistanceMode::coPilot: return QStringLiteral("coPilot");
    case AssistanceMode::fullAi: return QStringLiteral("fullAi");
  }
  return {};
}

}  // namespace

// ---- NextPicksList ----

NextPicksList::NextPicksList(KavrelController& controller, Colours colours, QWidget* parent)
    : QWidget(parent), controller_(controller), colours_(colours) {
  setObjectName(QStringLiteral("next_picks_list"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // One set of keys from the start: it measures the key column before any row is in view.
  spare_.push_back(takeKeys());
  setFixedHeight(0);
}

// paintEvent does not call this: it draws the BPM and the rest separately to give them different
// colours. A change of wording or separator has to be made in both places.
QString NextPicksList::detailLine(const KavrelTrack& track) {
  return formattedBpm(track.bpm) + QStringLiteral(" · ") + track.camelotKey + QStringLiteral(" · ") + track.genre;
}

// The height is exact, since the rows are uniform: 10 tracks give 10 * 44 = 440 px.
QSize NextPicksList::sizeHint() const { return {200, static_cast<int>(tracks_.size()) * kRowHeight}; }

void NextPicksList::setTracks(std::vector<KavrelTrack> tracks) {
  // An equal list leaves the keys and the painting alone, so a notification that does not change
  // the ranking costs one comparison here.
  if (tracks == tracks_) return;
  const bool resized = tracks.size() != tracks_.size();
  tracks_ = std::move(tracks);
  // Every keyed row shows another track now: its keys are placed again.
  for (auto& [row, keys] : keyed_) {
    keys.row = -1;
    spare_.push_back(keys);
  }
  // The sets are now in spare_ but their tiles are still showing; syncKeys below hides them before
  // it hands them out again.
  keyed_.clear();
  if (resized) {
    // The height changes only after tracks_ and keyed_ are up to date, because a resize can run
    // syncKeys through resizeEvent, and that must already see the new list.
    setFixedHeight(static_cast<int>(tracks_.size()) * kRowHeight);
    updateGeometry();
  }
  update();
  // Called directly because a list of the same length causes no resize, and the keys still have to
  // move to the new tracks.
  syncKeys();
}

// Reuses a spare set or builds a new one, so the number of tiles grows with the rows in view and
// not with the length of the list. The tiles are children of the list, which deletes them.
NextPicksList::RowKeys NextPicksList::takeKeys() {
  if (!spare_.empty()) {
    RowKeys keys = spare_.back();
    spare_.pop_back();
    return keys;
  }
  RowKeys keys;
  auto make = [this](const QString& label, QColor colour, std::function<void(const KavrelTrack&)> act) {
    auto* tile = new PadTile(label, false, colour, colours_.daylight, {}, this);
    tile->setTap([this, tile, act] {
      // The row is read at tap time, because a tile serves different rows during its life. A tile
      // put back in spare_ keeps its last row property, hence the range check against the present
      // list.
      const int row = tile->property("row").toInt();
      if (row < 0 || row >= static_cast<int>(tracks_.size())) return;
      // A copy, not a reference: the controller call may notify, and setTracks would then replace
      // the vector while the track is still in use.
      const KavrelTrack track = tracks_[static_cast<std::size_t>(row)];
      act(track);
    });
    tile->hide();
    return tile;
  };
  KavrelController& c = controller_;
  keys.set = make(QStringLiteral("+ SET"), colours_.amber, [&c](const KavrelTrack& t) { c.enqueueTrackToPlannedSet(t); });
  keys.loadA = make(QStringLiteral("Load A"), colours_.deckA, [&c](const KavrelTrack& t) { c.loadTrack(KavrelDeckId::a, t); });
  keys.loadB = make(QStringLiteral("Load B"), colours_.deckB, [&c](const KavrelTrack& t) { c.loadTrack(KavrelDeckId::b, t); });
  return keys;
}

// Any set will do for measuring, since their labels are the same. The constructor makes the first
// set and sets only move between spare_ and keyed_, so one of the two holds a set; with both
// empty, begin() would not be valid to read.
int NextPicksList::keysWidth() const {
  const RowKeys& k = !spare_.empty() ? spare_.front() : keyed_.begin()->second;
  return k.set->width() + kKeyGap + k.loadA->width() + kKeyGap + k.loadB->width();
}

// Puts a set on a row and shows it. The row must be a valid index into tracks_.
void NextPicksList::placeKeys(RowKeys& keys, int row) {
  keys.row = row;
  const QString& id = tracks_[static_cast<std::size_t>(row)].id;
  // Centres the tile in the card, not in the row with its gap: row 2 gives 2 * 44 + (40 - 30) / 2
  // = 93.
  const int y = row * kRowHeight + (kCardHeight - PadTile::kHeight) / 2;
  // Positions run from the right edge leftwards. In a list 400 px wide with three 64 px tiles,
  // Load B is at 328, Load A at 260 and + SET at 192.
  const int xB = width() - kCardInsetH - keys.loadB->width();
  const int xA = xB - kKeyGap - keys.loadA->width();
  const int xSet = xA - kKeyGap - keys.set->width();
  for (auto [tile, name, x] : {std::tuple{keys.set, QStringLiteral("next_pick_set_"), xSet},
                               std::tuple{keys.loadA, QStringLiteral("next_pick_load_a_"), xA},
                               std::tuple{keys.loadB, QStringLiteral("next_pick_load_b_"), xB}}) {
    // The object name carries the track's id, so it is written anew on each placement along with
    // the row that the tap handler reads.
    tile->setObjectName(name + id);
    tile->setProperty("row", row);
    tile->move(x, y);
    tile->show();
  }
}

void NextPicksList::syncKeys() {
  // Cleared first, so a paint after this run can queue another one.
  syncQueued_ = false;
  const int n = static_cast<int>(tracks_.size());
  // visibleRegion is what the surrounding views leave uncovered, in the list's own coordinates. A
  // hidden list counts as having nothing in view.
  const QRect vis = isVisible() ? visibleRegion().boundingRect() : QRect();
  // This empty range makes the loop below release every keyed row when nothing is in view or there
  // are no tracks.
  int first = 0, last = -1;
  if (!vis.isEmpty() && n > 0) {
    // With y 100 to 299 in view, the rows are 100 / 44 = 2 to 299 / 44 = 6; two more on each side
    // give 0 to 8, cut to the rows that exist.
    first = std::max(0, vis.top() / kRowHeight - kOverscanRows);
    last = std::min(n - 1, vis.bottom() / kRowHeight + kOverscanRows);
  }
  // Rows out of range give back their sets before new rows ask for any, so scrolling reuses tiles
  // instead of building more.
  for (auto it = keyed_.begin(); it != keyed_.end();) {
    if (it->first < first || it->first > last) {
      for (PadTile* t : {it->second.set, it->second.loadA, it->second.loadB}) t->hide();
      it->second.row = -1;
      spare_.push_back(it->second);
      it = keyed_.erase(it);
    } else {
      placeKeys(it->second, it->first);  // the width may have changed
      ++it;
    }
  }
  // Needed for the sets that setTracks moved to spare_ without hiding them.
  for (const RowKeys& keys : spare_)
    for (PadTile* t : {keys.set, keys.loadA, keys.loadB}) t->hide();
  for (int row = first; row <= last; ++row) {
    if (keyed_.count(row)) continue;
    RowKeys keys = takeKeys();
    placeKeys(keys, row);
    keyed_.emplace(row, keys);
  }
}

std::vector<int> NextPicksList::keyedRows() const {
  std::vector<int> rows;
  for (const auto& [row, keys] : keyed_) rows.push_back(row);
  return rows;
}

// Listens to the scroll bars of each scroll area above the list, since scrolling one of them moves
// the list without resizing it. It runs on every show, so followed_ keeps a bar from being
// connected twice; its QPointers turn null when a bar is destroyed.
void NextPicksList::followScrollAreas() {
  for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
    auto* area = qobject_cast<QAbstractScrollArea*>(w);
    if (!area) continue;
    for (QScrollBar* bar : {area->verticalScrollBar(), area->horizontalScrollBar()}) {
      if (std::find(followed_.begin(), followed_.end(), bar) != followed_.end()) continue;
      followed_.emplace_back(bar);
      connect(bar, &QScrollBar::valueChanged, this, &NextPicksList::syncKeys);
    }
  }
}

void NextPicksList::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Done on showing because the list is built without a parent and is placed in its scroll area
  // later.
  followScrollAreas();
  syncKeys();
}

void NextPicksList::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // The keys are aligned to the right edge, so even rows that keep their keys must be placed again
  // at the new width.
  syncKeys();
}

void NextPicksList::paintEvent(QPaintEvent* e) {
  const int n = static_cast<int>(tracks_.size());
  if (n == 0) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Only rows touched by the dirty area are drawn: y 50 to 130 covers rows 1 and 2.
  const int first = std::max(0, e->rect().top() / kRowHeight);
  const int last = std::min(n - 1, e->rect().bottom() / kRowHeight);
  const QFont titleFont = deckSansFont(kTitleSize, 700);
  const QFont detailFont = deckMonoFont(kDetailSize, 500);
  const QFontMetricsF titleFm(titleFont), detailFm(detailFont);
  // The text stops before the keys' column even on a row whose keys are not placed yet, so it does
  // not shift when they appear.
  const double textRight = width() - kCardInsetH - keysWidth() - kTextGap;
  bool missingKeys = false;
  for (int row = first; row <= last; ++row) {
    const KavrelTrack& t = tracks_[static_cast<std::size_t>(row)];
    // The half-pixel inset puts the 1 px border on pixel centres, which keeps it sharp under
    // antialiasing.
    const QRectF card(0.5, row * kRowHeight + 0.5, width() - 1.0, kCardHeight - 1.0);
    QPainterPath path;
    path.addRoundedRect(card, 5, 5);
    p.fillPath(path, colours_.well);
    p.strokePath(path, QPen(colours_.edge, 1));
    const double left = kCardInsetH;
    // In a very narrow dock the keys leave no room; the width then stops at zero instead of going
    // negative.
    const double textWidth = std::max(0.0, textRight - left);
    const double lines = titleFm.height() + 1 + detailFm.height();
    double y = row * kRowHeight + (kCardHeight - lines) / 2;
    p.setFont(titleFont);
    p.setPen(colours_.ink);
    p.drawText(QRectF(left, y, textWidth, titleFm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               titleFm.elidedText(t.title, Qt::ElideRight, textWidth));
    y += titleFm.height() + 1;
    const QString bpm = formattedBpm(t.bpm);
    // The BPM takes its width first, and the key and genre are elided into what remains.
    const double bpmWidth = std::min(textWidth, detailFm.horizontalAdvance(bpm));
    p.setFont(detailFont);
    p.setPen(colours_.deckA);
    p.drawText(QRectF(left, y, bpmWidth + 1, detailFm.height()), Qt::AlignLeft | Qt::AlignVCenter, bpm);
    const double restWidth = std::max(0.0, textWidth - bpmWidth);
    const QString rest = QStringLiteral(" · ") + t.camelotKey + QStringLiteral(" · ") + t.genre;
    p.setPen(colours_.muted);
    p.drawText(QRectF(left + bpmWidth, y, restWidth, detailFm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               detailFm.elidedText(rest, Qt::ElideRight, restWidth));
    if (!keyed_.count(row)) missingKeys = true;
  }
  // A row came into view that has no keys yet (the view around the list moved or grew).
  if (missingKeys && !syncQueued_) {
    // Queued because syncKeys moves and shows child widgets, which should not happen in the middle
    // of painting. The flag keeps several paints from queuing more than one run.
    syncQueued_ = true;
    QMetaObject::invokeMethod(this, &NextPicksList::syncKeys, Qt::QueuedConnection);
  }
}

// ---- NextPicksDockBody ----

NextPicksDockBody::NextPicksDockBody(KavrelController& controller, bool daylight, QColor well, QColor edge, QColor ink,
                                     QColor muted, QColor deckA, QColor deckB, QWidget* parent)
    : QWidget(parent), controller_(controller) {
  setObjectName(QStringLiteral("dock_next_picks_panel"));
  // The tile callbacks capture this reference, which refers to the controller itself and not to a
  // local object, so they stay valid after the constructor. The controller must outlive the body.
  KavrelController& c = controller_;
  // Colours and theme are fixed at construction; PerformanceDock builds a new body when the theme
  // changes.
  const QColor amber = theme::ConsolePalette::of(daylight).amber;

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* row = new QWidget;
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(0);
  // Label and lit state come as functions: they are called once to build the tile and again by the
  // restyle_ entry on each refresh, so a tile stores no state of its own to go stale.
  auto tile = [&](const QString& name, std::function<QString()> label, std::function<bool()> lit, QColor colour,
                  std::function<void()> tap, int gapAfter) {
    auto* t = new PadTile(label(), lit(), colour, daylight, std::move(tap), row);
    t->setObjectName(name);
    h->addWidget(t);
    h->addSpacing(gapAfter);
    restyle_.push_back([t, label, lit, colour, daylight] { t->setLook(label(), lit(), colour, daylight); });
  };

  tile(
      QStringLiteral("next_picks_key_match_btn"),
      [&c] { return c.state().nextPicksHarmonicOnly ? QStringLiteral("KEY MATCH ON") : QStringLiteral("KEY MATCH OFF"); },
      [&c] { return c.state().nextPicksHarmonicOnly; }, amber,
      [&c] { c.setNextPicksFilters(std::nullopt, !c.state().nextPicksHarmonicOnly); }, kKeyGap);
  for (double window : kBpmWindows) {
    const QString text = QStringLiteral("BPM ±%1").arg(static_cast<int>(window));
    tile(
        QStringLiteral("next_picks_bpm_%1_btn").arg(static_cast<int>(window)), [text] { return text; },
        [&c, window] { return std::abs(c.state().nextPicksBpmWindow - window) <= 0.1; }, deckA,
        [&c, window] { c.setNextPicksFilters(window, std::nullopt); }, kKeyGap);
  }
  tile(
      QStringLiteral("next_picks_fresh_btn"), [] { return QStringLiteral("FRESH"); }, [] { return false; }, deckB,
      [&c] { c.planFreshSet(); }, kKeyGap);
  for (AssistanceMode mode : kModes) {
    const QString text = app::assistanceModeLabel(mode);
    tile(
        QStringLiteral("next_picks_mode_") + modeName(mode) + QStringLiteral("_btn"), [text] { return text; },
        [&c, mode] { return c.assistanceMode() == mode; }, mode == AssistanceMode::coPilot ? amber : deckA,
        [&c, mode] { c.setAssistanceMode(mode); }, 3);
  }
  tile(
      QStringLiteral("next_picks_split_drawer_btn"), [] { return QStringLiteral("SPLIT DRAWER"); },
      [&c] { return c.coPilotSplitShown(); }, amber, [&c] { c.toggleCoPilotSplit(); }, 0);
  h->addStretch(1);
  column->addWidget(new HorizontalScroller(row, this));
  column->addSpacing(6);

  // The colours are matched by position to the fields of Colours. Seven of them share one type, so
  // a swapped pair would still compile.
  list_ = new NextPicksList(controller_, {well, edge, ink, muted, amber, deckA, deckB, daylight});
  listScroll_ = new QScrollArea(this);
  listScroll_->setObjectName(QStringLiteral("next_picks_scroll"));
  listScroll_->setFrameShape(QFrame::NoFrame);
  listScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  listScroll_->setWidgetResizable(true);
  listScroll_->setWidget(list_);
  makeDockScrollTransparent(listScroll_);
  column->addWidget(listScroll_);
  // The tracks go in first, because fitListHeight reads the height that setTracks gives the list.
  list_->setTracks(controller_.rankedNextPicks());
  fitListHeight();
  connect(&controller_, &KavrelController::changed, this, &NextPicksDockBody::refresh);
}

void NextPicksDockBody::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  bool scrolledAround = false;
  // The search starts at the parent, so the body's own listScroll_, which is a child, does not
  // count.
  for (QWidget* w = parentWidget(); w && !scrolledAround; w = w->parentWidget())
    scrolledAround = qobject_cast<QAbstractScrollArea*>(w) != nullptr;
  standalone_ = !scrolledAround;
  fitListHeight();
}

void NextPicksDockBody::fitListHeight() {
  const int full = list_->height();
  // With 10 tracks the list is 440 px high: standalone it shows 4 * 44 = 176 px and scrolls,
  // otherwise it takes all 440 and the outer view scrolls. Three tracks take 132 px either way.
  listScroll_->setFixedHeight(standalone_ ? std::min(full, kStandaloneRows * NextPicksList::kRowHeight) : full);
}

void NextPicksDockBody::refresh() {
  for (const auto& restyle : restyle_) restyle();
  list_->setTracks(controller_.rankedNextPicks());
  fitListHeight();
}

QWidget* makeNextPicksDockBody(KavrelController& controller, bool daylight, QColor well, QColor edge, QColor ink,
                               QColor muted, QColor deckA, QColor deckB, QWidget* parent) {
  return new NextPicksDockBody(controller, daylight, well, edge, ink, muted, deckA, deckB, parent);
}

}  // namespace kavrel::widgets
