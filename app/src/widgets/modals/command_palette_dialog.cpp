/*
 * Shows a searchable overlay of commands and library tracks, with a plate that runs the typed text
 * as Command Brain clauses. The query lives in the controller's state: typing writes it there, the
 * controller's change signal calls rebuild(), and rebuild() filters commands and tracks into rows
 * for the model. The list view computes row positions itself, and the delegate's button rectangles
 * serve both painting and hit testing. Presses and releases on the list reach the dialog through
 * an event filter. Actions may destroy the dialog, so code that runs after one must not touch its
 * members unchecked.
 */
#include "widgets/modals/command_palette_dialog.h"

#include <QAction>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QCursor>
#include <QPaintEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string.h>

#include "controller/kavrel_controller.h"
#include "copilot/commands/command_brain_service.h"
#include "crates/tools/pro_library_edit_service.h"
#include "performance/pro_dj_deck_fx_service.h"
#include "theme/kavrel_theme.h"
#include "widgets/deck/deck_services.h"
#include "widgets/navigation/nav_icons.h"
#include "widgets/navigation/nav_kit.h"
#include "widgets/pro_suite/pro_dj_suite_dialog.h"
#include "widgets/workspace/workspace_services.h"

namespace kavrel::widgets {

using app::KavrelController;
using app::KavrelDeckId;

namespace {

constexpr KavrelDeckId kAllDecks[] = {KavrelDeckId::a, KavrelDeckId::b, KavrelDeckId::c, KavrelDeckId::d};
// Sizes before scaling; they are multiplied by navScale() or by the scale passed in where they are
// used.
constexpr double kPanelMaxWidth = 560;
constexpr double kPanelMaxHeight = 480;
constexpr double kHeaderHeight = 46;
constexpr double kInputHeight = 38;
constexpr double kHeadingRow = 30;
constexpr double kCommandRow = 36;
constexpr double kTrackRow = 52;
const QString kHint = QStringLiteral("Command Brain (e.g. \"sync b to a and loop 8 bars\") or Search Tracks...");

// The panel: it keeps every press inside it, so only presses outside reach the overlay.
class PalettePanel : public QWidget {
 public:
  PalettePanel(KavrelController& controller, QWidget* parent) : QWidget(parent), controller_(controller) {
    setObjectName(QStringLiteral("command_palette_panel"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const NavColours c = NavColours::of(controller_);
    const double s = navScale(this);
    // The inset of 0.75 is half the 1.5 pen width, so the outline is not cut off at the widget's
    // edge.
    const QRectF box = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
    QPainterPath path;
    path.addRoundedRect(box, 14 * s, 14 * s);
    p.fillPath(path, c.surface);
    p.strokePath(path, QPen(c.deckA, 1.5));
    // Header: the bolt, the title on one line.
    const double headerH = kHeaderHeight * s;
    paintNavIcon(p, NavIcon::bolt, QRectF(14 * s, (headerH - 18 * s) / 2, 18 * s, 18 * s), c.deckA);
    p.setFont(navSansFont(14 * s, 700));
    p.setPen(c.ink);
    // The title ends 48 units before the right edge. layoutPanel() starts the close key 40 units
    // before it (12 + 32 - 4), which leaves a gap of 8.
    const QRectF titleBox(40 * s, 0, width() - 40 * s - 48 * s, headerH);
    const QString title = QFontMetricsF(p.font()).elidedText(QStringLiteral("Command Palette · Quick Jump"),
                                                             Qt::ElideRight, titleBox.width());
    p.drawText(titleBox, Qt::AlignLeft | Qt::AlignVCenter, title);
    p.setPen(QPen(c.outline, 1));
    p.drawLine(QPointF(0, headerH), QPointF(width(), headerH));
  }
  // Qt hands an ignored mouse event on to the parent. Accepting it here keeps a click on bare
  // panel area from being taken by the overlay.
  void mousePressEvent(QMouseEvent* e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent* e) override { e->accept(); }

 private:
  KavrelController& controller_;
};

bool anyDeckQuantizes(DeckServicesPort& d) {
  return std::any_of(std::begin(kAllDecks), std::end(kAllDecks), [&](KavrelDeckId id) { return d.isDeckQuantizeOn(id); });
}

// Reports the first deck in the order A, B, C, D with a positive beat value. The answer is also
// OFF when a deck has quantize on but none gives a positive value.
QString globalQuantizeLabel(DeckServicesPort& d) {
  if (!anyDeckQuantizes(d)) return QStringLiteral("OFF");
  for (KavrelDeckId id : kAllDecks) {
    const double beats = d.activeQuantizeBeatsFor(id);
    if (beats > 0) return formatQuantizeLabel(beats);
  }
  return QStringLiteral("OFF");
}

QPixmap searchGlyph(const QColor& colour, double scale) {
  const int side = static_cast<int>(std::lround(16 * scale));
  QPixmap pix(side, side);
  pix.fill(Qt::transparent);
  QPainter p(&pix);
  paintNavIcon(p, NavIcon::search, QRectF(0, 0, side, side), colour);
  return pix;
}

}  // namespace

QString formattedBpm(double bpm) { return app::formattedBpm(bpm); }

// One clause gives "(1 CLAUSE)", any other number the plural, as in "(3 CLAUSES)".
QString brainPlateText(int clauses) {
  return QStringLiteral("RUN COMMAND BRAIN (%1 %2) · ENTER")
      .arg(clauses)
      .arg(clauses == 1 ? QStringLiteral("CLAUSE") : QStringLiteral("CLAUSES"));
}

// The text depends on the live quantize state, so a toggle or a new beat value changes a label.
// rebuild() compares labels and thereby notices that the list must be refilled.
QString quantizeToggleLabel(KavrelController& controller) {
  DeckServicesPort& d = deckServicesOf(controller);
  if (anyDeckQuantizes(d)) return QStringLiteral("Turn Quantize OFF (currently %1)").arg(globalQuantizeLabel(d));
  return QStringLiteral("Turn Quantize ON (%1 beatgrid alignment)").arg(formatQuantizeLabel(d.lastPositiveGlobalQuantizeBeats()));
}

// Builds the full command list anew on each call. The actions hold plain pointers to the
// controller and its services, which must therefore outlive the list; the context widget is held
// through a QPointer, which turns null if the widget is destroyed.
std::vector<PaletteCommand> paletteCommands(KavrelController& controller, QWidget* context) {
  KavrelController* c = &controller;
  WorkspaceServicesPort* ws = &workspaceServicesOf(controller);
  DeckServicesPort* ds = &deckServicesOf(controller);
  QPointer<QWidget> where(context);
  // Captures the controller and not the dialog, so an action can still close the palette after the
  // dialog itself is gone.
  auto close = [c] { c->closeCommandPalette(); };
  // Returns an action bound to one beat value, so the four quantize entries below share the same
  // steps.
  auto quantizeTo = [c, ds](double beats) {
    return [c, ds, beats] {
      ds->setGlobalQuantizeBeats(beats);
      c->closeCommandPalette();
    };
  };
  // The palette is closed before the suite opens. The tab number is copied into the action, so the
  // later increment of the loop counter does not affect it.
  auto suite = [c, where](int tab) {
    return [c, where, tab] {
      c->closeCommandPalette();
      (void)ProDjSuiteDialog::open(where.data(), *c, tab);
    };
  };
  std::vector<PaletteCommand> out;
  out.push_back({QStringLiteral("Open streaming services (not live yet)"), QStringLiteral("Stream"), [c] {
                   c->closeCommandPalette();
                   c->streaming().openHub();
                 }});
  out.push_back({quantizeToggleLabel(controller), QStringLiteral("Shift+Q"), [c, ds] {
                   ds->toggleGlobalQuantize();
                   c->closeCommandPalette();
                 }});
  out.push_back({QStringLiteral("Set Quantize Beatgrid: 1 Beat (1B)"), QStringLiteral("Q 1B"), quantizeTo(1)});
  out.push_back({QStringLiteral("Set Quantize Beatgrid: 1/4 Beat"), QStringLiteral("Q 1/4"), quantizeTo(0.25)});
  out.push_back({QStringLiteral("Set Quantize Beatgrid: 1/2 Beat"), QStringLiteral("Q 1/2"), quantizeTo(0.5)});
  out.push_back({QStringLiteral("Set Quantize Beatgrid: 1/8 Beat"), QStringLiteral("Q 1/8"), quantizeTo(0.125)});
  out.push_back({QStringLiteral("Open Club USB / CDJ-3000 Sync Manager"), QStringLiteral("USB"), [c] {
                   c->closeCommandPalette();
                   c->openClubUsbManager();
                 }});
  out.push_back({QStringLiteral("Toggle Daylight High-Contrast Theme"), QStringLiteral("Theme"), [c, close] {
                   c->toggleTheme();
                   close();
                 }});
  out.push_back({QStringLiteral("Toggle 4-Deck C/A/B/D Mode"), QStringLiteral("4-Deck"), [c, close] {
                   c->toggleFourDeck();
                   close();
                 }});
  out.push_back({QStringLiteral("Open Dual-Screen Club Visualizer"), QStringLiteral("Ext"), [c] {
                   c->closeCommandPalette();
                   c->toggleDualScreen();
                 }});
  out.push_back({QStringLiteral("Open 10-Second MIDI Learn Wizard"), QStringLiteral("MIDI"), [c] {
                   c->closeCommandPalette();
                   c->openMidiLearn();
                 }});
  out.push_back({QStringLiteral("Switch to AI Studio Layout"), QStringLiteral("AI"), [c, close] {
                   c->setLayoutMode(app::KavrelLayoutMode::aiStudio);
                   close();
                 }});
  out.push_back({QStringLiteral("Capture SNAPSHOT Diagnostics Bundle"), QStringLiteral("Diag"), [ws, close] {
                   (void)ws->captureSnapshot();
                   close();
                 }});
  const std::pair<const char*, const char*> suiteTabs[] = {
      {"Open Pro DJ Suite — 35 Sound FX, Color FX, Release & Merge FX", "Cmd+P"},
      {"Open Pro DJ Suite — Groove Circuit & Sampler Sequencer", "Groove"},
      {"Open Pro DJ Suite — Mixer Pro, Mic DSP, Booth, Headroom & DVS", "Mixer"},
      {"Open Pro DJ Suite — Memory Cues, Saved/Active Loops & Track Edit Mode", "Edit"},
      {"Open Pro DJ Suite — DMX / Art-Net 4 / WLED Live Lighting Mode", "DMX"},
      {"Open Pro DJ Suite — Live Video Mixer, Transitions & Overlays", "Video"},
      {"Open Pro DJ Suite — Library History, My Tag, Backup & LAN Tracklist", "LibPro"},
      {"Open Pro DJ Suite — Audio Interface, Buffer/Rate, Pad Editor & Shortcuts", "Audio"}};
  // The position in suiteTabs is the tab number passed to the suite: the first entry opens tab 0
  // and the last tab 7. Reordering the entries changes which tab each label opens.
  int tab = 0;
  for (const auto& [label, tag] : suiteTabs) out.push_back({QString::fromUtf8(label), QString::fromUtf8(tag), suite(tab++)});
  app::ProDjDeckFxService* deckFx = &app::ProDjDeckFxService::of(controller);
  out.push_back({QStringLiteral("Key Sync Deck A to Master Deck"), QStringLiteral("KeySync"), [deckFx, close] {
                   (void)deckFx->keySyncDeck(KavrelDeckId::a);
                   close();
                 }});
  out.push_back({QStringLiteral("Toggle Vinyl / CDJ Jog Mode (Deck A)"), QStringLiteral("Vinyl"), [deckFx, close] {
                   // The current mode is read when the action runs and not when the list is built,
                   // so the toggle works on the latest value.
                   deckFx->setVinylMode(KavrelDeckId::a, !deckFx->vinylMode[0]);
                   close();
                 }});
  app::ProLibraryEditService* tools = &app::ProLibraryEditService::of(controller);
  out.push_back({QStringLiteral("Create Full DJ Library Backup Snapshot"), QStringLiteral("Backup"), [tools, close] {
                   // The service keeps its status as it was when the write fails; the DJ reads why here.
                   try {
                     (void)tools->createFullLibraryBackup();
                   } catch (const std::exception& e) {
                     // An exception must not leave the action, as close() would then be skipped.
                     // The message is stored on the service and announced by its changed signal,
                     // and the palette closes on failure too.
                     tools->statusMessage = QStringLiteral("Library backup failed: ") + QString::fromUtf8(e.what());
                     emit tools->changed();
                   }
                   close();
                 }});
  return out;
}

// ---- Model ----

void CommandPaletteModel::reset(const std::vector<PaletteCommand>* commands, app::LibraryPort* library, std::vector<Row>& rows) {
  beginResetModel();
  commands_ = commands;
  library_ = library;
  // The swap hands the previous rows back to the caller, who can refill that buffer without a new
  // allocation.
  rows_.swap(rows);
  // Counted once per reset, because both the heading text and the list's position arithmetic use
  // it.
  trackRows_ = static_cast<int>(std::count_if(rows_.begin(), rows_.end(), [](const Row& r) { return r.kind == PaletteRowKind::track; }));
  endResetModel();
}

int CommandPaletteModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

// A row out of range yields a default Row instead of reading past the vector.
CommandPaletteModel::Row CommandPaletteModel::rowAt(int row) const {
  if (row < 0 || row >= static_cast<int>(rows_.size())) return {};
  return rows_[static_cast<std::size_t>(row)];
}

QVariant CommandPaletteModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const Row& r = rows_[static_cast<std::size_t>(index.row())];
  // Kind and index are answered before the switch, so they are available for headings, commands
  // and tracks alike.
  if (role == kKindRole) return static_cast<int>(r.kind);
  if (role == kIndexRole) return r.index;
  switch (r.kind) {
    case PaletteRowKind::heading:
      if (role != Qt::DisplayRole) return {};
      // Heading 0 opens the commands; the other one carries the number of matches, for example
      // "Search Tracks (12)".
      return r.index == 0 ? QStringLiteral("Commands") : QStringLiteral("Search Tracks (%1)").arg(trackRows_);
    case PaletteRowKind::command: {
      // rebuild() clears and refills this vector before it resets the model, so for a moment an
      // old row can hold an index beyond its end.
      if (!commands_ || r.index < 0 || r.index >= static_cast<int>(commands_->size())) return {};
      const PaletteCommand& c = (*commands_)[static_cast<std::size_t>(r.index)];
      if (role == Qt::DisplayRole) return c.label;
      if (role == kDetailRole) return c.tag;
      return {};
    }
    case PaletteRowKind::track: {
      if (!library_) return {};
      // Track rows hold only an index into the library's live list, which may have shrunk since
      // the rows were made; hence the range check.
      const std::vector<app::KavrelTrack>& tracks = library_->tracks();
      if (r.index < 0 || r.index >= static_cast<int>(tracks.size())) return {};
      const app::KavrelTrack& t = tracks[static_cast<std::size_t>(r.index)];
      if (role == Qt::DisplayRole) return t.title + QStringLiteral(" — ") + t.artist;
      if (role == kDetailRole) return formattedBpm(t.bpm) + QStringLiteral(" BPM · ") + t.camelotKey;
      return {};
    }
  }
  return {};
}

// ---- Track search ----

namespace {

// Whether a text holds a surrogate that is not half of a pair (UTF-8 cannot say it).
bool hasLoneSurrogate(const QString& text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    // A valid pair is stepped over as one unit. A high surrogate followed by a plain letter, or a
    // low one on its own, falls to the second test and returns true.
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ++i;
    else if (text[i].isSurrogate()) return true;
  }
  return false;
}

}  // namespace

// Brings the search texts in line with the track list and returns whether they had to be rebuilt.
// The check costs a few comparisons per track and lower-cases nothing.
bool PaletteTrackSearch::update(const std::vector<app::KavrelTrack>& tracks) {
  // Compares buffer addresses instead of characters. This works because titles_ and artists_ hold
  // QString copies that share the buffer: it cannot be freed and reused meanwhile, and an edit of
  // the track's text moves that text to another buffer. Equal text in a new buffer only causes a
  // needless rebuild.
  const auto sameText = [](const QString& a, const QString& b) { return a.constData() == b.constData() && a.size() == b.size(); };
  // starts_ is empty until the first run, so an empty library still gets its closing entry. The
  // BPM values are compared by their bytes, so a NaN counts as unchanged.
  if (tracks.size() == bpms_.size() && !starts_.empty()) {
    bool same = true;
    for (std::size_t i = 0; i < tracks.size(); ++i)
      same &= sameText(tracks[i].title, titles_[i]) & sameText(tracks[i].artist, artists_[i]) &
              (std::memcmp(&tracks[i].bpm, &bpms_[i], sizeof(double)) == 0);
    if (same) return false;
  }
  titles_.resize(tracks.size());
  artists_.resize(tracks.size());
  bpms_.resize(tracks.size());
  // texts_ joins the lower-cased title, the lower-cased artist and the BPM text of each track,
  // with a NUL after each. starts_ holds the offset of each track plus one closing entry: two
  // tracks of 15 and 12 bytes give {0, 15, 27}.
  starts_.clear();
  starts_.reserve(tracks.size() + 1);
  texts_.clear();
  utf8Exact_ = true;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const app::KavrelTrack& t = tracks[i];
    titles_[i] = t.title;
    artists_[i] = t.artist;
    bpms_[i] = t.bpm;
    starts_.push_back(texts_.size());
    for (const QString& text : {t.title.toLower(), t.artist.toLower(), formattedBpm(t.bpm)}) {
      // A single such text sends the search for the whole list down the slower QString path in
      // match().
      if (hasLoneSurrogate(text)) utf8Exact_ = false;
      texts_ += text.toStdString();
      texts_ += '\0';
    }
  }
  // The closing entry lets match() read starts_[track + 1] for the last track as well.
  starts_.push_back(texts_.size());
  return true;
}

// Appends the indices of matching tracks in ascending order, each at most once, and does not clear
// out first. The query must already be lower case, since only the track texts are lowered here.
void PaletteTrackSearch::match(const QString& q, std::vector<int>& out) const {
  const std::size_t n = bpms_.size();
  // An empty query lists every track. It also has to leave early because the search below needs a
  // needle with at least one byte.
  if (q.isEmpty()) {
    for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<int>(i));
    return;
  }
  // UTF-8 texts answer as the UTF-16 ones when neither side holds a lone surrogate and the query
  // holds no NUL (the separator).
  if (!utf8Exact_ || q.contains(QChar(0)) || hasLoneSurrogate(q)) {
    for (std::size_t i = 0; i < n; ++i)
      if (titles_[i].toLower().contains(q) || artists_[i].toLower().contains(q) || formattedBpm(bpms_[i]).contains(q))
        out.push_back(static_cast<int>(i));
    return;
  }
  // One pass over all the texts: a match cannot reach across the NUL between two texts, and after
  // a hit the search goes on at the next track.
  const std::string needle = q.toStdString();
  const char* const base = texts_.data();
  // With starts_ = {0, 15, 27} and a hit at byte 20, track moves from 0 to 1 because 15 <= 20, and
  // stops there because 27 > 20. Track 1 is added and the search resumes at 27. A hit lies below
  // the closing entry, so the inner loop cannot run past it.
  std::size_t track = 0;
  std::size_t from = 0;
  while (track < n) {
    const void* hit = ::memmem(base + from, texts_.size() - from, needle.data(), needle.size());
    if (hit == nullptr) break;
    const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
    while (starts_[track + 1] <= at) ++track;
    out.push_back(static_cast<int>(track));
    // Moving to the next track's start skips further hits in the same track, which would list it
    // twice.
    from = starts_[++track];
  }
}

// ---- List ----

PaletteListView::PaletteListView(QWidget* parent) : QAbstractItemView(parent) {
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
}

int PaletteListView::rowHeight(PaletteRowKind kind, double scale) {
  const double h = kind == PaletteRowKind::heading ? kHeadingRow : kind == PaletteRowKind::command ? kCommandRow : kTrackRow;
  return static_cast<int>(std::lround(h * scale));
}

double PaletteListView::scale() const { return navScale(this); }

namespace {
// Rows before the tracks (headings and commands; at most a few dozen) and the track count.
struct PaletteRowSpans {
  const CommandPaletteModel* model = nullptr;
  int rows = 0, lead = 0;
};
// The split into lead rows and tracks holds only while all track rows come last, as rebuild()
// places them. With another kind of model the pointer is null, which the callers test.
PaletteRowSpans spansOf(const QAbstractItemModel* model) {
  PaletteRowSpans spans;
  spans.model = qobject_cast<const CommandPaletteModel*>(model);
  if (!spans.model) return spans;
  spans.rows = spans.model->rowCount();
  spans.lead = spans.rows - spans.model->trackRowCount();
  return spans;
}
}  // namespace

// Adds up the lead rows and multiplies for the tracks, so the cost does not grow with the library.
// At scale 1, two headings and two commands take 132 pixels, so row 10 starts at 132 + 6 * 52 =
// 444. Passing the row count gives the total height.
int PaletteListView::rowTop(int row) const {
  const PaletteRowSpans spans = spansOf(model());
  if (!spans.model) return 0;
  const double s = scale();
  int y = 0;
  const int lead = std::min(row, spans.lead);
  for (int r = 0; r < lead; ++r) y += rowHeight(spans.model->rowAt(r).kind, s);
  return y + std::max(0, row - spans.lead) * rowHeight(PaletteRowKind::track, s);
}

// The inverse of rowTop(), in content coordinates. With the same four lead rows, y = 450 gives 4 +
// (450 - 132) / 52 = row 10. Positions above the first row or below the last give -1.
int PaletteListView::rowAtY(int y) const {
  const PaletteRowSpans spans = spansOf(model());
  if (!spans.model || y < 0) return -1;
  const double s = scale();
  int top = 0;
  for (int r = 0; r < spans.lead; ++r) {
    const int h = rowHeight(spans.model->rowAt(r).kind, s);
    if (y < top + h) return r;
    top += h;
  }
  // A tiny scale can round the height to 0; the minimum of 1 prevents a division by zero.
  const int h = std::max(1, rowHeight(PaletteRowKind::track, s));
  const int row = spans.lead + (y - top) / h;
  return row < spans.rows ? row : -1;
}

int PaletteListView::contentHeight() const { return model() ? rowTop(model()->rowCount()) : 0; }

int PaletteListView::verticalOffset() const { return verticalScrollBar()->value(); }

// The result is in viewport coordinates, that is, with the scroll position subtracted. The check
// of the index's model comes before the cast that relies on it.
QRect PaletteListView::visualRect(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != model()) return {};
  const auto kind = static_cast<const CommandPaletteModel*>(model())->rowAt(index.row()).kind;
  return QRect(0, rowTop(index.row()) - verticalOffset(), viewport()->width(), rowHeight(kind, scale()));
}

// The scroll position is added to turn the viewport point into the content coordinate that
// rowAtY() expects.
QModelIndex PaletteListView::indexAt(const QPoint& point) const {
  if (!model() || point.x() < 0 || point.x() >= viewport()->width()) return {};
  const int row = rowAtY(point.y() + verticalOffset());
  return row < 0 ? QModelIndex() : model()->index(row, 0, rootIndex());
}

void PaletteListView::scrollTo(const QModelIndex& index, ScrollHint hint) {
  const QRect r = visualRect(index);
  if (!r.isValid()) return;
  const int h = viewport()->height();
  QScrollBar* bar = verticalScrollBar();
  // Undoes the offset of visualRect(), because the scroll bar counts in content pixels. A row at
  // 444 of height 52 in a viewport of 300 needs the value 444 + 52 - 300 = 196 to sit at the
  // bottom.
  const int top = r.top() + bar->value();
  if (hint == PositionAtTop || (hint == EnsureVisible && r.top() < 0)) bar->setValue(top);
  else if (hint == PositionAtBottom || (hint == EnsureVisible && r.bottom() >= h)) bar->setValue(top + r.height() - h);
  else if (hint == PositionAtCenter) bar->setValue(top + r.height() / 2 - h / 2);
  viewport()->update();
}

// Rows get their positions from arithmetic here, so the scroll range has to be derived from
// contentHeight() too. Content shorter than the viewport gives the range 0 to 0.
void PaletteListView::updateGeometries() {
  QScrollBar* bar = verticalScrollBar();
  bar->setSingleStep(std::max(1, rowHeight(PaletteRowKind::command, scale()) / 2));
  bar->setPageStep(viewport()->height());
  bar->setRange(0, std::max(0, contentHeight() - viewport()->height()));
  // Rows are always as wide as the viewport, so there is nothing to scroll sideways.
  horizontalScrollBar()->setRange(0, 0);
  QAbstractItemView::updateGeometries();
}

void PaletteListView::resizeEvent(QResizeEvent* e) {
  QAbstractItemView::resizeEvent(e);
  updateGeometries();
}

void PaletteListView::paintEvent(QPaintEvent* e) {
  if (!model() || !itemDelegate()) return;
  QPainter p(viewport());
  const QRect area = e->rect();
  // Painting starts at the row under the top of the dirty area and stops at the first row below
  // it, so a long library costs only the rows in view. A result of -1 skips the loop.
  int row = rowAtY(area.top() + verticalOffset());
  // Hover is taken from the cursor's position at paint time, so the highlight is right even when
  // the rows have scrolled under a resting mouse.
  const QPoint cursor = viewport()->mapFromGlobal(QCursor::pos());
  const bool hoverInside = viewport()->underMouse() && viewport()->rect().contains(cursor);
  for (; row >= 0 && row < model()->rowCount(); ++row) {
    const QModelIndex index = model()->index(row, 0, rootIndex());
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(index);
    if (option.rect.top() > area.bottom()) break;
    if (hoverInside && option.rect.contains(cursor)) option.state |= QStyle::State_MouseOver;
    itemDelegate()->paint(&p, option, index);
  }
}

// ---- Delegate ----

CommandPaletteDelegate::CommandPaletteDelegate(KavrelController& controller, QWidget* owner)
    : QStyledItemDelegate(owner), controller_(controller), owner_(owner) {}

// Used for painting and for both hit tests, so the visible button and the clickable area agree.
// For a row 552 wide at scale 1, Deck B covers x 482 to 539 and Deck A 418 to 475, with 6 pixels
// between them.
QRect CommandPaletteDelegate::deckButtonRect(const QRect& row, int deck, double scale) {
  const int w = static_cast<int>(std::lround(58 * scale));
  const int h = static_cast<int>(std::lround(26 * scale));
  const int gap = static_cast<int>(std::lround(6 * scale));
  const int right = row.right() - static_cast<int>(std::lround(12 * scale));
  // QRect::right() is the last pixel inside the rectangle, which is why 1 is added after the width
  // is subtracted.
  const int left = right - (deck == 0 ? 2 * w + gap : w) + 1;
  return QRect(left, row.top() + (row.height() - h) / 2, w, h);
}

// Uses the view's rowHeight(), so hint and layout match; 100 stands in when the option brings no
// width.
QSize CommandPaletteDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const auto kind = static_cast<PaletteRowKind>(index.data(CommandPaletteModel::kKindRole).toInt());
  return QSize(option.rect.width() > 0 ? option.rect.width() : 100, PaletteListView::rowHeight(kind, navScale(owner_)));
}

void CommandPaletteDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  QPainter& p = *painter;
  // One painter serves all rows of a paint pass, so each way out of this method has to restore it.
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const NavColours c = NavColours::of(controller_);
  const double s = navScale(owner_);
  const QRect r = option.rect;
  const auto kind = static_cast<PaletteRowKind>(index.data(CommandPaletteModel::kKindRole).toInt());
  const QString text = index.data(Qt::DisplayRole).toString();
  const double pad = 14 * s;
  if (kind == PaletteRowKind::heading) {
    p.setFont(navSansFont(11 * s, 700));
    p.setPen(c.muted);
    p.drawText(QRectF(r).adjusted(pad, 6 * s, -pad, 0), Qt::AlignLeft | Qt::AlignVCenter, text);
    p.restore();
    return;
  }
  // Headings have already returned, so only commands and tracks get the hover fill.
  if (option.state & QStyle::State_MouseOver) {
    QColor hover = c.deckA;
    hover.setAlphaF(0.08);
    p.fillRect(QRectF(r).adjusted(4 * s, 1, -4 * s, -1), hover);
  }
  const QString detail = index.data(CommandPaletteModel::kDetailRole).toString();
  if (kind == PaletteRowKind::command) {
    p.setFont(navMonoFont(11 * s, 600));
    // The tag is measured first; the label gets what remains and is elided there, so a long label
    // cannot run into the tag.
    const double tagW = QFontMetricsF(p.font()).horizontalAdvance(detail);
    p.setPen(c.deckA);
    p.drawText(QRectF(r).adjusted(pad, 0, -pad, 0), Qt::AlignRight | Qt::AlignVCenter, detail);
    p.setFont(navSansFont(13 * s, 500));
    p.setPen(c.ink);
    const QRectF labelBox = QRectF(r).adjusted(pad, 0, -pad - tagW - 10 * s, 0);
    p.drawText(labelBox, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(p.font()).elidedText(text, Qt::ElideRight, labelBox.width()));
    p.restore();
    return;
  }
  // A track row: the title line, the BPM line and the two deck buttons.
  const QRect buttonA = deckButtonRect(r, 0, s);
  // The text stops short of the Deck A button, so long titles are elided instead of running under
  // it.
  const QRectF textBox = QRectF(r).adjusted(pad, 0, -(r.right() - buttonA.left()) - 10 * s, 0);
  p.setFont(navSansFont(13 * s, 600));
  p.setPen(c.ink);
  const QRectF top(textBox.left(), r.top() + 6 * s, textBox.width(), 20 * s);
  p.drawText(top, Qt::AlignLeft | Qt::AlignVCenter, QFontMetricsF(p.font()).elidedText(text, Qt::ElideRight, top.width()));
  p.setFont(navMonoFont(11 * s, 500));
  p.setPen(c.muted);
  const QRectF bottom(textBox.left(), r.top() + 27 * s, textBox.width(), 18 * s);
  p.drawText(bottom, Qt::AlignLeft | Qt::AlignVCenter, QFontMetricsF(p.font()).elidedText(detail, Qt::ElideRight, bottom.width()));
  for (int deck = 0; deck < 2; ++deck) {
    // The half-pixel inset centres the 1-pixel outline on pixels, which keeps it crisp.
    const QRectF b = QRectF(deckButtonRect(r, deck, s)).adjusted(0.5, 0.5, -0.5, -0.5);
    const QColor tint = theme::KavrelTheme::deckColor(deck, c.daylight);
    QColor fill = tint;
    fill.setAlphaF(0.14);
    p.setPen(QPen(tint, 1));
    p.setBrush(fill);
    p.drawRoundedRect(b, 6 * s, 6 * s);
    p.setFont(navSansFont(11 * s, 700));
    p.setPen(c.ink);
    p.drawText(b, Qt::AlignCenter, deck == 0 ? QStringLiteral("Deck A") : QStringLiteral("Deck B"));
  }
  p.restore();
}

// ---- Execute plate ----

BrainExecutePlate::BrainExecutePlate(KavrelController& controller, QWidget* parent)
    : design::KPressable(parent), controller_(controller) {
  setObjectName(QStringLiteral("command_brain_execute_btn"));
  setSemanticLabel(QStringLiteral("Execute Command Brain"));
  setTightPlate(true);
}

// Only asks for a repaint. The plate's height can change with the clauses, so the owner must lay
// it out again, as rebuild() does through layoutPanel().
void BrainExecutePlate::setClauses(const QStringList& labels) {
  if (labels == clauses_) return;
  clauses_ = labels;
  update();
}

// Places the chips from left to right and wraps at the right margin. At scale 1 and width 300 the
// usable span is 12 to 288: chips of 150, 140 and 100 land at x 12 on the first line, then at 12
// and 158 on the second, since 168 + 140 is beyond 288.
std::vector<QRectF> BrainExecutePlate::chipRects(double width) const {
  const double s = navScale(this);
  // Must be the font that paintEvent() sets for the chips, or the measured widths would not suit
  // the drawn text.
  const QFontMetricsF fm(navSansFont(10.5 * s, 600));
  std::vector<QRectF> out;
  const double left = 12 * s, right = width - 12 * s, h = 20 * s, gap = 6 * s;
  double x = left, y = 34 * s;
  for (const QString& label : clauses_) {
    const double w = std::min(fm.horizontalAdvance(label) + 16 * s, right - left);
    // A chip that starts a line never wraps, which avoids an empty line. Its width is already
    // capped at the usable span, and paintEvent() elides the label.
    if (x > left && x + w > right) {
      x = left;
      y += h + gap;
    }
    out.emplace_back(x, y, w, h);
    x += w + gap;
  }
  return out;
}

// The chips decide the height: without any it is 34 + 10 = 44 at scale 1, and with two lines of
// chips 80 + 10 = 90.
int BrainExecutePlate::heightFor(int width) const {
  const double s = navScale(this);
  const std::vector<QRectF> chips = chipRects(width);
  const double bottom = chips.empty() ? 34 * s : chips.back().bottom();
  return static_cast<int>(std::ceil(bottom + 10 * s));
}

void BrainExecutePlate::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const NavColours c = NavColours::of(controller_);
  const double s = navScale(this);
  const design::PressVisual v = visual();
  QColor fill = c.deckA;
  fill.setAlphaF(v.pressed ? 0.26 : v.hovered ? 0.18 : 0.12);
  const QRectF box = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
  p.setPen(QPen(c.deckA, 1.5));
  p.setBrush(fill);
  p.drawRoundedRect(box, 10 * s, 10 * s);
  p.setFont(navMonoFont(11.5 * s, 700));
  p.setPen(c.deckA);
  paintNavIcon(p, NavIcon::bolt, QRectF(12 * s, 8 * s, 16 * s, 16 * s), c.deckA);
  p.drawText(QRectF(34 * s, 6 * s, width() - 46 * s, 20 * s), Qt::AlignLeft | Qt::AlignVCenter, text());
  p.setFont(navSansFont(10.5 * s, 600));
  // The same rectangles that heightFor() measured, in the order of clauses_, so index i fits both
  // lists.
  const std::vector<QRectF> chips = chipRects(width());
  for (std::size_t i = 0; i < chips.size(); ++i) {
    QColor chip = c.deckA;
    chip.setAlphaF(0.2);
    p.setPen(Qt::NoPen);
    p.setBrush(chip);
    p.drawRoundedRect(chips[i], 10 * s, 10 * s);
    p.setPen(c.ink);
    p.drawText(chips[i].adjusted(8 * s, 0, -8 * s, 0), Qt::AlignCenter,
               QFontMetricsF(p.font()).elidedText(clauses_[static_cast<int>(i)], Qt::ElideRight, chips[i].width() - 16 * s));
  }
}

// ---- Dialog ----

CommandPaletteDialog::CommandPaletteDialog(KavrelController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
  setObjectName(QStringLiteral("command_palette_overlay"));
  setAttribute(Qt::WA_NoSystemBackground);

  panel_ = new PalettePanel(controller_, this);

  close_ = new NavKey(panel_);
  close_->setObjectName(QStringLiteral("command_palette_close_btn"));
  close_->setSemanticLabel(QStringLiteral("Close"));
  close_->setPainter([this](QPainter& p, const QRectF& box, const design::PressVisual& v) {
    const NavColours c = NavColours::of(controller_);
    if (v.hovered || v.pressed) {
      p.setPen(Qt::NoPen);
      p.setBrush(c.plate);
      p.drawRoundedRect(box.adjusted(2, 2, -2, -2), 6, 6);
    }
    const double side = std::min(box.width(), box.height()) * 0.55;
    paintNavIcon(p, NavIcon::close, QRectF(box.center().x() - side / 2, box.center().y() - side / 2, side, side),
                 v.hovered ? c.ink : c.muted);
  });
  // The tap holds the controller and not the dialog, because closing may destroy the dialog while
  // the tap is still running.
  close_->setTap([c = &controller_] { c->closeCommandPalette(); });

  input_ = new QLineEdit(panel_);
  input_->setObjectName(QStringLiteral("command_palette_input"));
  input_->setPlaceholderText(kHint);
  input_->setText(controller_.state().commandPaletteQuery);
  input_->setClearButtonEnabled(false);
  // textEdited fires for typing but not for setText(), so the setText() in rebuild() does not
  // write the query back to the controller.
  connect(input_, &QLineEdit::textEdited, this, [c = &controller_](const QString& text) { c->setCommandPaletteQuery(text); });
  connect(input_, &QLineEdit::returnPressed, this, &CommandPaletteDialog::runBrain);

  plate_ = new BrainExecutePlate(controller_, panel_);
  plate_->setOnPressed([this] { runBrain(); });
  plate_->hide();

  model_ = new CommandPaletteModel(this);
  list_ = new PaletteListView(panel_);
  list_->setObjectName(QStringLiteral("command_palette_list"));
  list_->setModel(model_);
  list_->setItemDelegate(new CommandPaletteDelegate(controller_, this));
  list_->setFrameShape(QFrame::NoFrame);
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  // Clicking or scrolling the list leaves keyboard focus in the input, so typing can go on.
  list_->setFocusPolicy(Qt::NoFocus);
  list_->setMouseTracking(true);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->viewport()->installEventFilter(this);

  // A child widget does not follow its parent's size by itself; the filter passes on resizes so
  // that the overlay keeps covering the parent.
  if (parent) {
    parent->installEventFilter(this);
    setGeometry(parent->rect());
  }
  connect(&controller_, &KavrelController::changed, this, &CommandPaletteDialog::rebuild);
  const app::Listenable quantize = deckServicesOf(controller_).changes();
  // The source and its signal are known only at run time, so the connection goes through the
  // meta-object. rebuild() has to remain a slot with this exact name, or the lookup finds nothing.
  if (quantize.object) connect(quantize.object, quantize.signal, this, metaObject()->method(metaObject()->indexOfSlot("rebuild()")));
  // Comes after all child widgets and the model exist, since rebuild() uses them without checks.
  rebuild();
  raise();
}

CommandPaletteDialog::~CommandPaletteDialog() {
  if (parentWidget()) parentWidget()->removeEventFilter(this);
}

// Runs on each change of the controller or of the quantize state, so it must be cheap when nothing
// relevant has changed. The clauses and the command labels are worked out every time; the rows are
// refilled only when the query, the labels or the library differ from the last fill.
void CommandPaletteDialog::rebuild() {
  restyle();
  const app::KavrelControllerState& st = controller_.state();
  // setText() moves the text cursor to the end, so it is skipped when the input already shows the
  // query; otherwise typing in the middle would jump.
  if (input_->text() != st.commandPaletteQuery) input_->setText(st.commandPaletteQuery);
  // Trimmed and lower-cased because the labels and search texts are compared in lower case. The
  // brain below gets the query as typed.
  const QString q = st.commandPaletteQuery.trimmed().toLower();

  // The brain's clauses; the plate shows only while there are some.
  QStringList clauses;
  for (const app::ParsedBoothClause& clause : app::CommandBrainService::parse(st.commandPaletteQuery, controller_))
    clauses << clause.label;
  plate_->setClauses(clauses);
  plate_->setVisible(!clauses.isEmpty());

  // Made anew each time because the quantize label follows the current state.
  commands_ = paletteCommands(controller_, window());
  QStringList labels;
  for (const PaletteCommand& c : commands_) labels << c.label;
  app::LibraryPort* library = controller_.neighbours().library.get();
  const std::vector<app::KavrelTrack>* tracks = library ? &library->tracks() : nullptr;
  // The search texts follow the library's contents, whatever object holds them. The library
  // changes through the controller, which then notifies with the query as it was: a notification
  // that only brings a new query over the same track list skips the check of every track.
  static const std::vector<app::KavrelTrack> kNoTracks;
  const std::vector<app::KavrelTrack>& listed = tracks ? *tracks : kNoTracks;
  const bool typed = built_ && st.commandPaletteQuery != builtRawQuery_ && library == builtLibrary_ &&
                     listed.data() == builtTracksData_ && listed.size() == search_.size();
  builtRawQuery_ = st.commandPaletteQuery;
  builtTracksData_ = listed.data();
  // The library pointer is compared as well, so another library object refills the rows even if
  // its texts match.
  const bool libraryChanged = (!typed && search_.update(listed)) || library != builtLibrary_;
  // q is the normalised query, so adding a trailing space or changing only the case keeps the
  // current rows.
  const bool sameList = built_ && q == builtQuery_ && labels == builtLabels_ && !libraryChanged;
  if (!sameList) {
    built_ = true;
    builtQuery_ = q;
    builtLabels_ = labels;
    builtLibrary_ = library;
    shownCommands_.clear();
    // The rows go into the buffer the model gave back last time.
    std::vector<CommandPaletteModel::Row>& rows = spareRows_;
    rows.clear();
    // Both headings are added even when nothing follows them, so an empty result still shows its
    // sections.
    rows.push_back({PaletteRowKind::heading, 0});
    for (const PaletteCommand& c : commands_) {
      if (!q.isEmpty() && !c.label.toLower().contains(q)) continue;
      // The index refers to shownCommands_, not commands_: if only the entries at 8 and 10 match,
      // their rows hold 0 and 1. Track rows below hold positions in the full library list.
      rows.push_back({PaletteRowKind::command, static_cast<int>(shownCommands_.size())});
      shownCommands_.push_back(c);
    }
    rows.push_back({PaletteRowKind::heading, 1});
    matches_.clear();
    search_.match(q, matches_);
    rows.reserve(rows.size() + matches_.size());
    for (int i : matches_) rows.push_back({PaletteRowKind::track, i});
    // The old index would now point at another row; clearing it keeps a press on the old list from
    // completing on the new one.
    pressIndex_ = QModelIndex();
    model_->reset(&shownCommands_, library, rows);
  } else {
    // The rows stay, but the theme colours may have changed, so they are painted again.
    list_->viewport()->update();
  }
  // Needed even with unchanged rows, because the plate may have appeared, vanished or changed its
  // height.
  layoutPanel();
  panel_->update();
}

void CommandPaletteDialog::restyle() {
  const bool daylight = controller_.state().daylightTheme;
  // Runs this on the first call and after a switch between the themes; other notifications leave
  // the style sheets alone.
  if (styled_ && daylight == styledDaylight_) return;
  styled_ = true;
  styledDaylight_ = daylight;
  const NavColours c = NavColours::of(daylight);
  const double s = navScale(this);
  input_->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; border-radius: %4px;"
                                       " padding: 0 %5px; font-size: %6px; }")
                            .arg(c.plate.name(), c.ink.name(), c.outline.name())
                            .arg(std::lround(8 * s))
                            .arg(std::lround(6 * s))
                            .arg(std::lround(13 * s)));
  QPalette pal = input_->palette();
  pal.setColor(QPalette::PlaceholderText, c.muted);
  input_->setPalette(pal);
  // The old search icon is removed first, or each theme switch would add another. actions()
  // returns a list by value, so removing entries does not disturb the loop.
  for (QAction* a : input_->actions()) {
    input_->removeAction(a);
    delete a;
  }
  input_->addAction(QIcon(searchGlyph(c.muted, s)), QLineEdit::LeadingPosition);
  list_->setStyleSheet(navScrollSheet(c, s));
  update();
}

// Stacks header, input, plate and list from top to bottom, the list taking the rest. At scale 1 in
// 800 x 600 the panel is 560 x 480 at (120, 60); without a plate the list starts at y = 46 + 12 +
// 38 + 12 = 108 and is 364 high. The clamps to 0 keep sizes from turning negative in a tiny
// window.
void CommandPaletteDialog::layoutPanel() {
  const double s = navScale(this);
  const int margin = static_cast<int>(std::lround(16 * s));
  const int w = std::max(0, std::min(static_cast<int>(std::lround(kPanelMaxWidth * s)), width() - 2 * margin));
  const int h = std::max(0, std::min(static_cast<int>(std::lround(kPanelMaxHeight * s)), height() - 2 * margin));
  panel_->setGeometry((width() - w) / 2, (height() - h) / 2, w, h);
  const int pad = static_cast<int>(std::lround(12 * s));
  const int header = static_cast<int>(std::lround(kHeaderHeight * s));
  const int closeSide = static_cast<int>(std::lround(32 * s));
  close_->setGeometry(w - pad - closeSide + static_cast<int>(4 * s), (header - closeSide) / 2, closeSide, closeSide);
  int y = header + pad;
  input_->setGeometry(pad, y, std::max(0, w - 2 * pad), static_cast<int>(std::lround(kInputHeight * s)));
  y += input_->height() + pad;
  // isHidden() tells whether the plate itself was hidden. isVisible() would be false while the
  // dialog is not yet shown, as during the constructor, and the plate would get no room.
  if (!plate_->isHidden()) {
    const int pw = std::max(0, w - 2 * pad);
    const int ph = plate_->heightFor(pw);
    plate_->setGeometry(pad, y, pw, ph);
    y += ph + pad;
  }
  const int inset = static_cast<int>(std::lround(4 * s));
  list_->setGeometry(inset, y, std::max(0, w - 2 * inset), std::max(0, h - y - 2 * inset));
}

// Gives the labels left after filtering, in the order shown.
QStringList CommandPaletteDialog::listedCommands() const {
  QStringList out;
  for (const PaletteCommand& c : shownCommands_) out << c.label;
  return out;
}

void CommandPaletteDialog::runBrain() {
  KavrelController& c = controller_;
  // A copy, since executing the clauses or closing may change the state that holds the query.
  const QString query = c.state().commandPaletteQuery;
  // With no recognised clause Enter does nothing and the palette stays open.
  if (app::CommandBrainService::parse(query, c).empty()) return;
  (void)app::CommandBrainService::execute(query, c);
  c.closeCommandPalette();  // the workspace may drop this view now
}

// Finishes a click: the release must hit the row that was pressed, and for a track also the same
// deck button.
void CommandPaletteDialog::tapList(const QPoint& pos) {
  const QModelIndex index = list_->indexAt(pos);
  if (!index.isValid() || index != pressIndex_) return;
  const CommandPaletteModel::Row row = model_->rowAt(index.row());
  if (row.kind == PaletteRowKind::command) {
    if (row.index < 0 || row.index >= static_cast<int>(shownCommands_.size())) return;
    // A copy: the action rebuilds this palette (and may drop it) while it runs.
    const std::function<void()> action = shownCommands_[static_cast<std::size_t>(row.index)].action;
    if (action) action();
    return;
  }
  if (row.kind != PaletteRowKind::track) return;
  const double s = navScale(this);
  const QRect rowRect = list_->visualRect(index);
  int deck = -1;
  for (int d = 0; d < 2; ++d)
    if (CommandPaletteDelegate::deckButtonRect(rowRect, d, s).contains(pos)) deck = d;
  // A release on the title gives -1 and loads nothing, and a press on Deck A released on Deck B
  // does not count either.
  if (deck < 0 || deck != pressButton_) return;
  app::LibraryPort* library = controller_.neighbours().library.get();
  if (!library) return;
  const std::vector<app::KavrelTrack>& tracks = library->tracks();
  if (row.index < 0 || row.index >= static_cast<int>(tracks.size())) return;
  // A copy, so the track stays valid whatever loading does to the library's list.
  const app::KavrelTrack track = tracks[static_cast<std::size_t>(row.index)];
  // A local reference to the controller, because the dialog and its controller_ member may be gone
  // once loading or closing has run.
  KavrelController& c = controller_;
  c.loadTrack(deck == 0 ? KavrelDeckId::a : KavrelDeckId::b, track);
  c.closeCommandPalette();  // the workspace may drop this view now
}

bool CommandPaletteDialog::eventFilter(QObject* watched, QEvent* event) {
  // Returns false so that the parent still handles its own resize.
  if (watched == parentWidget() && event->type() == QEvent::Resize) {
    setGeometry(parentWidget()->rect());
    return false;
  }
  if (watched == list_->viewport()) {
    if (event->type() == QEvent::MouseButtonPress) {
      auto* e = static_cast<QMouseEvent*>(event);
      if (e->button() == Qt::LeftButton) {
        const QPoint pos = e->position().toPoint();
        // The press only records the row and the button, with -1 for a press beside both; it then
        // goes on to the view. Acting waits for the release.
        pressIndex_ = list_->indexAt(pos);
        pressButton_ = -1;
        if (pressIndex_.isValid()) {
          const QRect rowRect = list_->visualRect(pressIndex_);
          for (int d = 0; d < 2; ++d)
            if (CommandPaletteDelegate::deckButtonRect(rowRect, d, navScale(this)).contains(pos)) pressButton_ = d;
        }
      }
    } else if (event->type() == QEvent::MouseButtonRelease) {
      auto* e = static_cast<QMouseEvent*>(event);
      if (e->button() == Qt::LeftButton) {
        const QPoint pos = e->position().toPoint();
        // tapList() may lead to the destruction of this dialog. The guard shows whether the member
        // can still be written, and the return leaves without touching anything else.
        QPointer<CommandPaletteDialog> self(this);
        tapList(pos);
        if (self) pressIndex_ = QModelIndex();
        return true;
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

void CommandPaletteDialog::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(0, 0, 0, static_cast<int>(std::lround(0.62 * 255))));
}

void CommandPaletteDialog::mousePressEvent(QMouseEvent* e) {
  // The overlay closes only when both press and release fall outside the panel, so a drag that
  // starts or ends on the panel leaves it open.
  pressOutside_ = !panel_->geometry().contains(e->position().toPoint());
  e->accept();
}

void CommandPaletteDialog::mouseReleaseEvent(QMouseEvent* e) {
  // Accepted before the palette closes, because the dialog may not exist afterwards.
  e->accept();
  const bool outside = pressOutside_ && !panel_->geometry().contains(e->position().toPoint());
  pressOutside_ = false;
  if (outside) controller_.closeCommandPalette();  // the workspace may drop this view now
}

void CommandPaletteDialog::resizeEvent(QResizeEvent*) { layoutPanel(); }

void CommandPaletteDialog::showEvent(QShowEvent*) {
  layoutPanel();
  raise();
  // Focus is requested now and once more when the event loop next runs, in case something takes it
  // while the overlay is being shown. The timer is tied to input_, so it does not fire if the
  // input has been destroyed by then.
  input_->setFocus(Qt::PopupFocusReason);
  QTimer::singleShot(0, input_, [input = input_] {
    if (input->isVisible()) input->setFocus(Qt::PopupFocusReason);
  });
}

}  // namespace kavrel::widgets
