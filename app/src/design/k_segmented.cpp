/*
 * Draws and drives a control for picking one value from a row or column, along with a padded panel
 * and a mark made of rectangles. Pressing a segment or an arrow key leads to KSegmented::choose,
 * which only reports the value through onChanged_; the highlight moves when setSelected is called.
 * The well paints the background and, in a row, the dividers; the segments lie above it and
 * WellEdge lies on top. Sizes and colours are read from the design scope around the widget, so
 * layouts are redone when that scope changes.
 */
#include "design/k_segmented.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "design/k_skin.h"

namespace kavrel::design {

namespace {

// Rounded rectangle with per-corner radii, shrunk by `inset` on every side.
QPainterPath segmentPath(QRectF r, const SegmentCorners& c, double radius, double inset) {
  r = r.adjusted(inset, inset, -inset, -inset);
  // The radius shrinks with the inset so inner and outer outlines stay parallel: radius 4 with
  // inset 1 gives 3, and an inset above 4 gives square corners.
  const double rad = std::max(0.0, radius - inset);
  auto rr = [&](bool on) { return on ? rad : 0.0; };
  const double tl = rr(c.topLeft), tr = rr(c.topRight), br = rr(c.bottomRight), bl = rr(c.bottomLeft);
  QPainterPath path;
  path.moveTo(r.left() + tl, r.top());
  path.lineTo(r.right() - tr, r.top());
  // Qt measures angles counter-clockwise from three o'clock, so a start of 90 with a sweep of -90
  // runs clockwise from the top to the right side, matching the direction of the whole path.
  if (tr > 0) path.arcTo(QRectF(r.right() - 2 * tr, r.top(), 2 * tr, 2 * tr), 90, -90);
  path.lineTo(r.right(), r.bottom() - br);
  if (br > 0) path.arcTo(QRectF(r.right() - 2 * br, r.bottom() - 2 * br, 2 * br, 2 * br), 0, -90);
  path.lineTo(r.left() + bl, r.bottom());
  if (bl > 0) path.arcTo(QRectF(r.left(), r.bottom() - 2 * bl, 2 * bl, 2 * bl), 270, -90);
  path.lineTo(r.left(), r.top() + tl);
  if (tl > 0) path.arcTo(QRectF(r.left(), r.top(), 2 * tl, 2 * tl), 180, -90);
  path.closeSubpath();
  return path;
}

class WellEdge : public QWidget {
 public:
  explicit WellEdge(QWidget* parent) : QWidget(parent) {
    // This widget covers the segments, so without the attribute it would take their clicks.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const KavrelDesignData d = KavrelDesign::of(this);
    const KPlateStyle style = plateStyleFor(d.p(), PressVisual{});
    QPainter painter(this);
    paintPlateEdge(painter, QRectF(rect()), *style.edge, false, 4 * d.scale, d.p().hairline);
  }
};

class Well : public QWidget {
 public:
  Well(KSegmented* owner) : QWidget(owner), owner_(owner) {
    setObjectName(QStringLiteral("KSegmented.well"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const KavrelDesignData d = KavrelDesign::of(this);
    const KPlateStyle style = plateStyleFor(d.p(), PressVisual{});
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(style.fill);
    const double r = 4 * d.scale;
    painter.drawRoundedRect(QRectF(rect()), r, r);
    // In a column each segment strokes its own outline, so the well adds no dividers.
    if (owner_->axis() != Qt::Horizontal) return;
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setBrush(tokenColor(d.p().edge));
    for (int i = 0; i + 1 < owner_->count(); ++i) {
      // QRect::right is the last pixel inside, hence the + 1 below: a segment at 0 with width 40
      // ends at 39 and its divider starts at 40, in the gap that relayout leaves.
      const QRect seg = owner_->segment(i)->geometry();
      painter.drawRect(QRectF(seg.right() + 1, 0, d.p().hairline, height()));
    }
  }

 private:
  KSegmented* owner_;
};

QAccessibleInterface* markFactory(const QString&, QObject* object) {
  if (auto* mark = qobject_cast<KavrelMark*>(object)) {
    return new QAccessibleWidget(mark, QAccessible::Graphic, QStringLiteral("KavrelDJ"));
  }
  return nullptr;
}

}  // namespace

// Only the outer ends are rounded. In a row of three, index 0 rounds its left corners, 1 none and
// 2 its right ones; a lone segment is both first and last and rounds all four.
SegmentCorners segmentCorners(int index, int count, Qt::Orientation axis) {
  SegmentCorners c;
  const bool first = index == 0;
  const bool last = index == count - 1;
  if (axis == Qt::Horizontal) {
    c.topLeft = c.bottomLeft = first;
    c.topRight = c.bottomRight = last;
  } else {
    c.topLeft = c.topRight = first;
    c.bottomLeft = c.bottomRight = last;
  }
  return c;
}

int segmentIndexAfterArrow(int current, int count, int step) {
  if (count <= 0) return -1;
  // With nothing selected, either direction lands on the first segment.
  if (current < 0) return 0;
  return std::clamp(current + step, 0, count - 1);
}

KSegment::KSegment(KSegmented* owner, int index, const QString& label)
    : KPressable(nullptr), owner_(owner), index_(index), label_(label) {
  setObjectName(QStringLiteral("KSegmented.segment.%1").arg(index));
  setSemanticLabel(label);
  setExclusiveGroup(true);
}

bool KSegment::isSelected() const { return owner_->selectedIndex() == index_; }

// Replaces the plate-based hint of the base class, as a segment paints itself and sets no plate.
// At scale 1 in a row, a 50 wide label needs 50 + 12 = 62; a short label falls back to the minimum
// hit size.
QSize KSegment::sizeHint() const {
  const KavrelDesignData d = KavrelDesign::of(this);
  const double m = minHit();
  KTextStyle style = d.text(text_tokens::micro);
  // paintEvent clears the letter spacing too; the two must agree or the measured width would not
  // fit the drawn text.
  style.letterSpacing = 0;
  const double pad = owner_->axis() == Qt::Horizontal ? 6 * d.scale : 0;
  const double w = QFontMetricsF(style.font()).horizontalAdvance(label_) + 2 * pad;
  return QSize(static_cast<int>(std::ceil(std::max(m, w))), static_cast<int>(std::ceil(m)));
}

void KSegment::paintEvent(QPaintEvent*) {
  const KavrelDesignData d = KavrelDesign::of(this);
  const KavrelPalette& p = d.p();
  const double s = d.scale;
  const PressVisual v = visual();
  const bool selected = isSelected();
  const bool column = owner_->axis() == Qt::Vertical;
  const SegmentCorners corners = segmentCorners(index_, owner_->count(), owner_->axis());
  const QRectF r(rect());
  const double radius = 4 * s;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(Qt::NoPen);

  // Face fill.
  const QColor restFill = selected ? tokenColor(p.surface) : QColor(Qt::transparent);
  // The focus ring of a column sits on the very edge, 2 units wide. Starting the pressed colour 4
  // units in keeps a 2 unit band of the resting fill between them.
  if (column && v.focused && v.pressed) {
    painter.fillPath(segmentPath(r, corners, radius, 0), restFill);
    painter.fillRect(r.adjusted(4 * s, 4 * s, -4 * s, -4 * s), tokenColor(p.platePressed));
  } else {
    painter.fillPath(segmentPath(r, corners, radius, 0),
                     v.pressed ? tokenColor(p.platePressed) : restFill);
  }

  // Label.
  KTextStyle style = d.text(text_tokens::micro,
                            tokenColor(selected || v.pressed || v.focused ? p.ink : p.inkDim));
  style.letterSpacing = 0;
  painter.setFont(style.font());
  painter.setPen(style.color);
  const double pad = column ? 0 : 6 * s;
  painter.drawText(r.adjusted(pad, 0, -pad, 0), Qt::AlignCenter | Qt::TextSingleLine, label_);

  // Selection bar.
  if (selected) {
    // The bar is 2 units high with 3 units free below it: at scale 1 and height 44 it covers 39 to
    // 41.
    painter.fillRect(QRectF(0, r.bottom() - 3 * s - 2 * s, r.width(), 2 * s), tokenColor(p.accent));
  }

  // Marks.
  painter.setClipRect(r);
  painter.setBrush(Qt::NoBrush);
  // A pen straddles its path, so the path moves in by half the width to keep the stroke inside the
  // box. Width 2 at inset 0 runs along 1 and covers 0 to 2.
  auto stroke = [&](QRectF box, double inset, double width, const QColor& colour) {
    painter.setPen(QPen(colour, width));
    painter.drawPath(segmentPath(box, corners, radius, inset + width / 2));
  };
  const double hairline = p.hairline;
  if (column) {
    const bool last = index_ == owner_->count() - 1;
    // Except for the last segment, the box reaches one hairline further down, where the clip cuts
    // the bottom line off. The top line of the next segment then serves as the single divider.
    stroke(last ? r : r.adjusted(0, 0, 0, hairline), 0, hairline, tokenColor(p.edge));
  }
  if (v.focused) {
    const double ring = 2 * s;
    // In a row a background-coloured ring comes first and the accent ring lies inside it, from 2
    // to 4 units, which sets it off from the edge. A column has no gap and draws the accent ring
    // alone.
    const double gap = column ? 0 : 2 * s;
    if (gap > 0) stroke(r, 0, ring, tokenColor(p.background));
    stroke(r, gap, ring, tokenColor(p.accent));
  }
}

KSegmented::KSegmented(Segments segments, QVariant selected,
                       std::function<void(const QVariant&)> onChanged, Qt::Orientation axis,
                       QWidget* parent)
    : QWidget(parent),
      segments_(std::move(segments)),
      selected_(std::move(selected)),
      onChanged_(std::move(onChanged)),
      axis_(axis) {
  setObjectName(QStringLiteral("KSegmented"));
  // Focus belongs to the segments; the control itself only handles the arrow keys they pass up.
  setFocusPolicy(Qt::NoFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  well_ = new Well(this);
  for (int i = 0; i < segments_.size(); ++i) {
    auto* seg = new KSegment(this, i, segments_[i].second);
    seg->setParent(well_);
    seg->setOnPressed([this, i] { choose(i); });
    buttons_.append(seg);
  }
  wellEdge_ = new WellEdge(well_);
  wellEdge_->setVisible(axis_ == Qt::Horizontal);
  // The value is already stored, but the buttons did not exist then; this call gives each its
  // selected state.
  setSelected(selected_);
  relayout();
}

// Gives the first match when values repeat, or -1 when none is equal.
int KSegmented::selectedIndex() const {
  for (int i = 0; i < segments_.size(); ++i) {
    if (segments_[i].first == selected_) return i;
  }
  return -1;
}

void KSegmented::setSelected(const QVariant& selected) {
  selected_ = selected;
  const int index = selectedIndex();
  for (KSegment* seg : buttons_) {
    // Each segment gets true or false, never an empty state, so unselected ones are still
    // announced as selectable. A value that matches nothing clears them all. onChanged_ is not
    // called, so calling this from that callback causes no loop.
    seg->setSelectedState(seg->index() == index);
    seg->update();
  }
}

// Leaves selected_ alone: unless the callback leads to setSelected, the old segment stays
// highlighted. Choosing the selected segment again reports it again.
void KSegmented::choose(int index) {
  if (onChanged_ && index >= 0 && index < segments_.size()) onChanged_(segments_[index].first);
}

void KSegmented::keyPressEvent(QKeyEvent* e) {
  int step = 0;
  switch (e->key()) {
    case Qt::Key_Right:
    case Qt::Key_Down:
      step = 1;
      break;
    case Qt::Key_Left:
    case Qt::Key_Up:
      step = -1;
      break;
    default:
      e->ignore();
      return;
  }
  e->accept();
  const int current = selectedIndex();
  const int next = segmentIndexAfterArrow(current, count(), step);
  // The index is clamped without wrapping, so an arrow at either end reports nothing. An empty
  // control yields -1 for both and stays silent too.
  if (next != current) choose(next);
}

QSize KSegmented::sizeHint() const {
  const double hairline = KavrelDesign::of(this).p().hairline;
  double w = 0, h = 0;
  for (KSegment* seg : buttons_) {
    const QSize hint = seg->sizeHint();
    if (axis_ == Qt::Horizontal) {
      w += hint.width();
      h = std::max<double>(h, hint.height());
    } else {
      w = std::max<double>(w, hint.width());
      h += hint.height();
    }
  }
  // Dividers stand only between segments: three segments of 50 with a hairline of 1 need 152.
  if (axis_ == Qt::Horizontal && count() > 1) w += (count() - 1) * hairline;
  return QSize(static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(h)));
}

void KSegmented::relayout() {
  well_->setGeometry(rect());
  wellEdge_->setGeometry(well_->rect());
  // Widget geometry is in whole pixels, so the divider gap is rounded up. Segments of 50 with a
  // gap of 1 start at 0, 51 and 102.
  const int hairline = static_cast<int>(std::ceil(KavrelDesign::of(this).p().hairline));
  int at = 0;
  for (KSegment* seg : buttons_) {
    const QSize hint = seg->sizeHint();
    if (axis_ == Qt::Horizontal) {
      seg->setGeometry(at, 0, hint.width(), height());
      at += hint.width() + hairline;
    } else {
      seg->setGeometry(0, at, width(), hint.height());
      at += hint.height();
    }
  }
  wellEdge_->raise();
}

void KSegmented::resizeEvent(QResizeEvent*) { relayout(); }

bool KSegmented::event(QEvent* e) {
  if (e->type() == KavrelDesign::changeEventType() || e->type() == QEvent::Polish) {
    // A new scale changes the hints, so the parent layout is told to ask again. The direct
    // relayout is needed as well, since no resize event comes if the outer size stays the same.
    updateGeometry();
    relayout();
  }
  return QWidget::event(e);
}

KPanel::KPanel(QWidget* child, bool raised, double padding, QWidget* parent)
    : QWidget(parent), raised_(raised), padding_(padding) {
  setObjectName(QStringLiteral("KPanel"));
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(0);
  // Needs the layout created above, because it sets the margins through layout().
  applyPadding();
  if (child) setChild(child);
}

// The panel owns its child: the previous one is deleted, and adding the new one to the layout
// reparents it here. Null leaves the panel empty.
void KPanel::setChild(QWidget* child) {
  if (child_) {
    layout()->removeWidget(child_);
    delete child_;
  }
  child_ = child;
  if (child_) layout()->addWidget(child_);
}

void KPanel::applyPadding() {
  // Rounded to the nearest pixel: padding 12 at scale 1.1 is 13.2 and becomes 13.
  const int pad = static_cast<int>(std::lround(padding_ * KavrelDesign::of(this).scale));
  layout()->setContentsMargins(pad, pad, pad, pad);
}

bool KPanel::event(QEvent* e) {
  // The scope is found through the parents, so the margins set in the constructor may be for
  // another scale and are worked out again once the panel is placed.
  if (e->type() == KavrelDesign::changeEventType() || e->type() == QEvent::Polish || e->type() == QEvent::ParentChange) {
    applyPadding();
  }
  return QWidget::event(e);
}

void KPanel::paintEvent(QPaintEvent*) {
  const KavrelDesignData d = KavrelDesign::of(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  const double hairline = d.p().hairline;
  painter.setPen(QPen(tokenColor(d.p().outline), hairline));
  painter.setBrush(tokenColor(raised_ ? d.p().plate : d.p().surface));
  const double r = 6 * d.scale;
  painter.drawRoundedRect(
      QRectF(rect()).adjusted(hairline / 2, hairline / 2, -hairline / 2, -hairline / 2), r, r);
}

QRectF kavrelMarkLayerRect(const KavrelMarkLayer& layer, double side) {
  // The grid has 15 units per side. With side 30 a unit is 2, so the third layer, rows 8 to 11 and
  // columns 6 to 15, becomes x 12, y 16, width 18, height 6.
  const double unit = side / 15;
  return QRectF(layer.colFrom * unit, layer.rowFrom * unit, (layer.colTo - layer.colFrom) * unit,
                (layer.rowTo - layer.rowFrom) * unit);
}

KavrelMark::KavrelMark(double size, QWidget* parent) : QWidget(parent), size_(size) {
  static const bool factoryInstalled = [] {
    QAccessible::installFactory(markFactory);
    return true;
  }();
  (void)factoryInstalled;
  setObjectName(QStringLiteral("KavrelMark"));
  setAccessibleName(QStringLiteral("KavrelDJ"));
  setFixedSize(static_cast<int>(std::ceil(size)), static_cast<int>(std::ceil(size)));
}

QSize KavrelMark::sizeHint() const {
  return QSize(static_cast<int>(std::ceil(size_)), static_cast<int>(std::ceil(size_)));
}

void KavrelMark::paintEvent(QPaintEvent*) {
  const KavrelPalette& p = KavrelDesign::of(this).p();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  // The shorter side keeps the mark square; any spare room falls to the right or below.
  const double side = std::min(width(), height());
  for (const KavrelMarkLayer& layer : kKavrelMarkLayers) {
    painter.fillRect(kavrelMarkLayerRect(layer, side), tokenColor(layer.accent ? p.accent : p.ink));
  }
}

}  // namespace kavrel::design
