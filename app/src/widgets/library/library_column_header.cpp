/*
 * Builds the header line from a list of labels, each with a table cell, and lets place() turn the
 * cells into rectangles at construction and at every resize. Sortable labels become plates that
 * paint themselves and pass a press to the view state; paintEvent() draws the frame and the plain
 * labels. The choice of columns, the sort arrow and the colours are fixed in the constructor, so a
 * new sort order or table width shows only in a newly built header.
 */
#include "widgets/library/library_column_header.h"

#include <QPainter>

#include <optional>
#include <vector>

#include "library/library_enums.h"
#include "library/view/library_view_state.h"
#include "widgets/library/library_kit.h"
#include "widgets/library/track_row.h"

namespace kavrel::widgets::library {

using app::LibrarySortColumn;

// A label of the line: sortable (a plate) or plain text, with its cell.
struct LibraryColumnHeader::Label {
  QString text;
  // Empty for a plain label, which then gets no plate.
  std::optional<LibrarySortColumn> column;
  TableCell cell;
  Qt::Alignment align = Qt::AlignLeft;
  // Owned by the header as its Qt child, not by this struct.
  PaintedPlate* plate = nullptr;
  QRectF rect;
};

LibraryColumnHeader::LibraryColumnHeader(app::LibraryViewState& view, const ColumnHeaderInputs& inputs, QWidget* parent)
    : QWidget(parent), view_(view), in_(inputs) {
  setObjectName(QStringLiteral("crate_column_header"));
  setFixedHeight(20);
  wide_ = in_.wideTable && in_.tableWidth >= 636;
  const bool compact = view_.densityMode() == app::LibraryDensityMode::compact;
  // Goes into the nameless last label. That one draws nothing but keeps its place in the line,
  // wider with four decks.
  const double loadW = in_.fourDeck ? 188 : 144;
  auto sortable = [](const char* text, LibrarySortColumn column, TableCell cell, Qt::Alignment align) {
    return std::make_unique<Label>(Label{QString::fromUtf8(text), column, cell, align, nullptr, {}});
  };
  auto plain = [](const char* text, TableCell cell, Qt::Alignment align) {
    return std::make_unique<Label>(Label{QString::fromUtf8(text), std::nullopt, cell, align, nullptr, {}});
  };
  // Columns drop out as the table narrows. A compact table 780 wide shows MATCH, which needs 740,
  // but not GENRE, which needs 820.
  if (wide_) {
    labels_.push_back(sortable("SONG", LibrarySortColumn::title, {0, 0, compact ? 3 : 4}, Qt::AlignLeft));
    if (compact) labels_.push_back(sortable("ARTIST", LibrarySortColumn::artist, {6, 0, 2}, Qt::AlignLeft));
    if (compact && in_.tableWidth >= 820) labels_.push_back(plain("GENRE", {6, 92, 0}, Qt::AlignLeft));
    labels_.push_back(sortable("VERSION", LibrarySortColumn::version, {5, 72, 0}, Qt::AlignLeft));
    labels_.push_back(sortable("BPM", LibrarySortColumn::bpm, {4, 44, 0}, Qt::AlignRight));
    labels_.push_back(sortable("KEY", LibrarySortColumn::key, {5, 38, 0}, Qt::AlignHCenter));
    if (in_.tableWidth >= 740) labels_.push_back(plain("MATCH", {4, 46, 0}, Qt::AlignHCenter));
    labels_.push_back(sortable("NRG", LibrarySortColumn::energy, {5, 24, 0}, Qt::AlignHCenter));
    labels_.push_back(sortable("TIME", LibrarySortColumn::duration, {4, 36, 0}, Qt::AlignRight));
    labels_.push_back(sortable("RATING", LibrarySortColumn::rating, {5, 68, 0}, Qt::AlignHCenter));
    labels_.push_back(sortable("PL", LibrarySortColumn::plays, {44, 20, 0}, Qt::AlignHCenter));
    labels_.push_back(plain("", {5, loadW, 0}, Qt::AlignLeft));
  } else {
    labels_.push_back(sortable("SONG", LibrarySortColumn::title, {0, 0, 1}, Qt::AlignLeft));
    labels_.push_back(sortable("RATE", LibrarySortColumn::rating, {6, 34, 0}, Qt::AlignHCenter));
    labels_.push_back(sortable("BPM", LibrarySortColumn::bpm, {6, 44, 0}, Qt::AlignRight));
    labels_.push_back(sortable("KEY", LibrarySortColumn::key, {5, 34, 0}, Qt::AlignHCenter));
    if (in_.tableWidth >= 460) labels_.push_back(plain("", {6, loadW, 0}, Qt::AlignLeft));
  }
  for (const auto& label : labels_) {
    if (!label->column) continue;
    const LibrarySortColumn column = *label->column;
    const bool current = view_.sortColumn() == column;
    const QString shown =
        current ? label->text + (view_.sortAscending() ? QStringLiteral(" ↑") : QStringLiteral(" ↓")) : label->text;
    // The handler keeps a plain pointer, so the view state must outlive the header.
    app::LibraryViewState* state = &view_;
    label->plate = new PaintedPlate(QStringLiteral("crate_col_sort_") + app::enumName(column),
                                    QStringLiteral("Sort by ") + app::displayLabel(column),
                                    [state, column] { state->setSort(column); }, this);
    // The arrow is only painted, so the description carries the sort direction for accessibility
    // tools.
    label->plate->setAccessibleDescription(shown);
    const ColumnHeaderInputs c = in_;
    const Qt::Alignment align = label->align;
    label->plate->setPainter([c, current, shown, align](QPainter& p, const QRectF& r, const design::PressVisual& v) {
      p.setFont(monoFont(7.5, current ? QFont::ExtraBold : QFont::Bold));
      p.setPen(current ? c.activeColor : v.hovered ? alpha(c.activeColor, 0.8) : c.mutedColor);
      // A label with its arrow can be wider than a narrow cell; clipping keeps it off the next
      // column.
      p.setClipRect(r);
      p.drawText(r, align | Qt::AlignVCenter, shown);
    });
  }
  place();
}

LibraryColumnHeader::~LibraryColumnHeader() = default;

void LibraryColumnHeader::resizeEvent(QResizeEvent*) { place(); }

// Cells are collected in label order, so rectangle i belongs to label i. The line keeps 10 pixels
// free at each end: a header 800 wide shares out 780.
void LibraryColumnHeader::place() {
  std::vector<TableCell> cells;
  for (const auto& label : labels_) cells.push_back(label->cell);
  const std::vector<QRectF> rects = placeCells(cells, QRectF(10, 1, width() - 20, 18));
  for (std::size_t i = 0; i < labels_.size(); ++i) {
    labels_[i]->rect = rects[i];
    // Widgets need whole pixels, so a plate's rectangle is rounded, while plain text keeps the
    // exact one.
    if (labels_[i]->plate) labels_[i]->plate->setGeometry(rects[i].toRect());
  }
}

void LibraryColumnHeader::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(alpha(in_.borderColor, 0.7), 1));
  p.setBrush(alpha(in_.surfaceColor, in_.daylight ? 0.75 : 0.9));
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
  p.setFont(monoFont(7.5, QFont::Bold));
  p.setPen(in_.mutedColor);
  for (const auto& label : labels_)
    if (!label->column && !label->text.isEmpty()) p.drawText(label->rect, label->align | Qt::AlignVCenter, label->text);
}

}  // namespace kavrel::widgets::library
