/*
 * Computes the look and geometry of keys and applies them in small widgets. The free functions
 * work on plain sizes and colours; KKeyPlate, KKeyContent and KLabel feed them measured values and
 * use the results. Sizes travel upward through the size hints, from label to content to plate, and
 * the width granted travels back down through resizeEvent, where the wrapped label height is
 * worked out. Setters that affect a hint call updateGeometry so that the parent layout asks again.
 */
#include "design/k_layout.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace kavrel::design {

KPlateStyle plateStyleFor(const KavrelPalette& p, const PressVisual& visual, KKeyKind kind, bool on,
                          bool selected) {
  const QColor transparent = QColor::fromRgba(0x00000000);
  // The order of the tests sets the precedence: disabled overrides kind, on and selected, and
  // amberPrimary ignores on and selected.
  if (visual.disabled) {
    return {transparent, tokenColor(p.edge), tokenColor(p.inkDim), true};
  }
  if (kind == KKeyKind::amberPrimary) {
    const QColor fill = tokenColor(visual.pressed ? p.accentPressed : p.accent);
    return {fill, fill, tokenColor(p.onAccent), false};
  }
  KPlateStyle s;
  if (kind == KKeyKind::key) {
    s.fill = tokenColor(visual.pressed ? p.platePressed : p.plate);
    s.edge = tokenColor(p.edge);
  } else {
    // Ground and quiet keys share this branch: no edge, and a fill only while pressed. Selection
    // below still gives them an ink edge.
    s.fill = visual.pressed ? tokenColor(p.plate) : transparent;
  }
  if (selected) {
    s.edge = tokenColor(p.ink);
    s.label = tokenColor(p.ink);
  } else {
    s.label = tokenColor(visual.pressed || on ? p.ink : p.inkDim);
  }
  return s;
}

HitBoxLayout layoutHitBox(QSizeF plate, double minHit, QSizeF bounds) {
  // The bounds win over minHit, and the plate is never shrunk. A 30 x 20 plate with minHit 44 gets
  // a 44 x 44 box and sits at (7, 12); a 50 wide plate in bounds of 40 starts at -5 and overhangs
  // both sides equally.
  const QSizeF box(std::min(bounds.width(), std::max(plate.width(), minHit)),
                   std::min(bounds.height(), std::max(plate.height(), minHit)));
  const QRectF placed(QPointF((box.width() - plate.width()) / 2, (box.height() - plate.height()) / 2),
                      plate);
  return {box, placed};
}

KeyContentLayout layoutKeyContent(const KeyContentInput& in) {
  KeyContentLayout out;
  const double lw = in.leading ? in.leading->width() : 0;
  // Keeps 4 px free at each side, plus at least 4 px between mark and label. With maxWidth 84 and
  // a 16 wide mark the limit is 84 - 8 - 20 = 56. labelMinWidth wins over the limit, so in a very
  // narrow box the content can be wider than maxWidth.
  const double limit =
      std::max(in.maxWidth - 8 - (in.leading ? lw + 4 : 0), in.labelMinWidth);
  out.labelWidth = std::min(in.labelMaxWidth, limit);
  if (in.leading) {
    // Shares the spare width equally between the two sides and the gap, then holds the gap between
    // 4 and in.gap. With maxWidth 100, mark 16, label 60 and in.gap 8, the share is (100 - 76) / 3
    // = 8.
    const double even = (in.maxWidth - lw - out.labelWidth) / 3;
    out.gap = std::min(std::max(even, 4.0), std::max(4.0, in.gap));
  }
  out.contentWidth = lw + out.gap + out.labelWidth;
  out.width = std::min(in.maxWidth, out.contentWidth + 2 * in.inset);
  if (in.leading) out.leading = QRectF(QPointF(0, 0), *in.leading);
  return out;
}

void KeyContentLayout::place(double height, double labelHeight) {
  // Centres the content in `width`, so that field must hold the real box width before this call.
  // The label is placed from the right end of the content, which leaves the gap between it and the
  // mark.
  const double left = (width - contentWidth) / 2;
  if (!leading.isNull() || leading.width() > 0) {
    leading.moveTo(left, (height - leading.height()) / 2);
  }
  label = QRectF(left + contentWidth - labelWidth, (height - labelHeight) / 2, labelWidth,
                 labelHeight);
}

double keyContentMinWidth(const KeyContentInput& in) {
  // Mirrors the limit in layoutKeyContent: at exactly this width the limit equals labelMinWidth.
  // Change the 4 and 8 in both places together.
  return (in.leading ? in.leading->width() + 4 : 0) + in.labelMinWidth + 8;
}

double keyContentMaxWidth(const KeyContentInput& in) {
  return (in.leading ? in.leading->width() + in.gap : 0) + in.labelMaxWidth + 2 * in.inset;
}

QRectF placeBusyClear(QSizeF own, QSizeF child, double room) {
  // Without room the child fills the whole area. Otherwise it keeps its own height, capped to the
  // area, and is centred; the amount of room enters the height in KKeyPlate::sizeHint, not here.
  if (room <= 0) return QRectF(QPointF(0, 0), own);
  const double h = std::min(child.height(), own.height());
  return QRectF(0, std::max(0.0, (own.height() - h) / 2), own.width(), h);
}

void paintPlateEdge(QPainter& painter, const QRectF& rect, const QColor& edge, bool dashed,
                    double radius, double strokeWidth) {
  // A zero width must stop here: Qt would draw a one-pixel cosmetic line, and the dash pattern
  // divides by it.
  if (strokeWidth <= 0) return;
  // The stroke is centred on its path, so moving the path in by half keeps it inside rect. The
  // radius shrinks equally to keep the outer corner: radius 4 with stroke 1 uses 3.5.
  const double half = strokeWidth / 2;
  const QRectF r = rect.adjusted(half, half, -half, -half);
  const double rr = std::max(0.0, radius - half);
  QPen pen(edge, strokeWidth);
  if (dashed) {
    // Dashes of 4 px starting every 7 px along the outline (pattern units are pen widths).
    pen.setDashPattern({4.0 / strokeWidth, 3.0 / strokeWidth});
    // Qt's default square cap would lengthen each dash by half a pen width at both ends and narrow
    // the gaps.
    pen.setCapStyle(Qt::FlatCap);
  }
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(r, rr, rr);
  painter.restore();
}

namespace {

// Paints the plate edge over the plate's content.
class PlateEdgeOverlay : public QWidget {
 public:
  // A separate child is needed because Qt paints a parent before its children, so an edge drawn by
  // the plate itself would end up under the content. The plate is also the parent and owns this
  // overlay.
  explicit PlateEdgeOverlay(KKeyPlate* plate) : QWidget(plate), plate_(plate) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setObjectName(QStringLiteral("KKeyPlate.edge"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const KPlateStyle& style = plate_->plateStyle();
    if (!style.edge) return;
    QPainter painter(this);
    paintPlateEdge(painter, QRectF(rect()), *style.edge, style.dashed, plate_->radius(),
                   KavrelDesign::of(this).p().hairline);
  }

 private:
  KKeyPlate* plate_;
};

}  // namespace

KKeyPlate::KKeyPlate(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  edge_ = new PlateEdgeOverlay(this);
}

void KKeyPlate::setPlateStyle(const KPlateStyle& style) {
  if (style == style_) return;
  style_ = style;
  update();
  edge_->update();
}

void KKeyPlate::setPadding(const QMarginsF& padding) {
  padding_ = padding;
  updateGeometry();
  // The plate's size may stay the same, in which case no resizeEvent would move the content.
  relayout();
}

void KKeyPlate::setMinimumPlateSize(QSizeF size) {
  minSize_ = size;
  updateGeometry();
}

void KKeyPlate::setReserveBusyRoom(bool reserve) {
  reserveBusyRoom_ = reserve;
  updateGeometry();
  relayout();
}

void KKeyPlate::setContent(QWidget* content) {
  // Destroys the previous content, so pointers to it are invalid after this call.
  delete content_;
  content_ = content;
  if (content_) {
    content_->setParent(this);
    content_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // setParent hides a widget, so it has to be shown again. It also lands on top of its siblings,
    // which is why the edge is raised afterwards.
    content_->show();
  }
  edge_->raise();
  updateGeometry();
  relayout();
}

double KKeyPlate::radius() const { return 4 * KavrelDesign::of(this).scale; }

double KKeyPlate::busyRoom() const {
  // The bottom padding counts towards the 8 px: padding 3 leaves 5 to reserve, and padding of 8 or
  // more leaves none.
  return reserveBusyRoom_ ? std::max(0.0, 8 - padding_.bottom()) : 0.0;
}

namespace {
QSizeF contentHint(const QWidget* content) {
  if (!content) return {0, 0};
  QSize hint = content->sizeHint();
  // A widget without a layout reports an invalid hint of -1 x -1, which is raised to zero here. An
  // explicit minimum size then counts as well.
  if (!hint.isValid()) hint = hint.expandedTo(QSize(0, 0));
  return QSizeF(hint.expandedTo(content->minimumSize()));
}
}  // namespace

QSize KKeyPlate::sizeHint() const {
  const QSizeF c = contentHint(content_);
  // The minimum applies to the whole plate, padding included. An unset minSize_ is -1 x -1 and so
  // drops out of the comparison.
  const double w = std::max(minSize_.width(), c.width() + padding_.left() + padding_.right());
  const double h = std::max(minSize_.height(),
                            c.height() + padding_.top() + padding_.bottom() + busyRoom());
  return QSize(static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(h)));
}

QSize KKeyPlate::minimumSizeHint() const {
  const QSizeF c = content_ ? QSizeF(content_->minimumSizeHint()) : QSizeF(0, 0);
  const double w = std::max(minSize_.width(), c.width() + padding_.left() + padding_.right());
  return QSize(static_cast<int>(std::ceil(w)), sizeHint().height());
}

void KKeyPlate::paintEvent(QPaintEvent*) {
  if (style_.fill.alpha() == 0) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(Qt::NoPen);
  painter.setBrush(style_.fill);
  const double r = radius();
  painter.drawRoundedRect(QRectF(rect()), r, r);
}

void KKeyPlate::resizeEvent(QResizeEvent*) { relayout(); }

bool KKeyPlate::event(QEvent* e) {
  // A design change can alter the content's hint without resizing the plate, so the layout is
  // redone here before the base class handles the event.
  if (e->type() == KavrelDesign::changeEventType()) relayout();
  return QWidget::event(e);
}

void KKeyPlate::relayout() {
  edge_->setGeometry(rect());
  if (!content_) return;
  const QRectF inner = QRectF(rect()).marginsRemoved(padding_);
  QSizeF child = contentHint(content_);
  // The hint's height belongs to the natural width; text that wraps at the inner width needs the
  // height for that width instead.
  if (content_->hasHeightForWidth()) {
    child.setHeight(content_->heightForWidth(static_cast<int>(inner.width())));
  }
  const QRectF placed = placeBusyClear(inner.size(), QSizeF(inner.width(), child.height()),
                                       busyRoom());
  content_->setGeometry(placed.translated(inner.topLeft()).toAlignedRect());
}

KLabel::KLabel(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  style_ = KavrelDesign::applicationDefault().text(text_tokens::keyLabel);
}

void KLabel::setText(const QString& text) {
  text_ = text;
  updateGeometry();
  update();
}

void KLabel::setTextStyle(const KTextStyle& style) {
  style_ = style;
  updateGeometry();
  update();
}

Qt::Alignment KLabel::effectiveAlignment() const {
  // Only spaces and hyphens count, so text broken by a newline alone is still aligned left.
  if (!text_.contains(QLatin1Char(' ')) && !text_.contains(QLatin1Char('-'))) {
    return Qt::AlignLeft;
  }
  return align_;
}

double KLabel::naturalWidth() const {
  const QFontMetricsF fm(style_.font());
  double w = 0;
  for (const QString& line : text_.split(QLatin1Char('\n'))) w = std::max(w, fm.horizontalAdvance(line));
  return w;
}

double KLabel::minimumWidth() const {
  // Elided text can shrink to any width, so it asks for none.
  if (elide_) return 0;
  const QFontMetricsF fm(style_.font());
  double w = 0;
  static const QRegularExpression breaks(QStringLiteral("[\\s]+"));
  for (const QString& word : text_.split(breaks, Qt::SkipEmptyParts)) {
    w = std::max(w, fm.horizontalAdvance(word));
  }
  return w;
}

double KLabel::heightFor(double width) const {
  const QFontMetricsF fm(style_.font());
  const double line = style_.lineHeight();
  if (elide_ || text_.isEmpty()) return line;
  // The half pixel tolerates rounded widths: text 60.3 wide in a 60 px box still counts as
  // unwrapped, so only its explicit newlines add lines.
  if (width + 0.5 >= naturalWidth()) return (text_.count(QLatin1Char('\n')) + 1) * line;
  const QRectF r = fm.boundingRect(QRectF(0, 0, std::max(1.0, std::ceil(width)), 1e6),
                                   Qt::TextWordWrap, text_);
  // Lines are counted with the font's own spacing but sized with the style's line height. A
  // measured height of 30 at spacing 15 is 2 lines, which gives 36 for a line height of 18.
  const int lines = std::max(1, static_cast<int>(std::lround(r.height() / fm.lineSpacing())));
  return lines * line;
}

QSize KLabel::sizeHint() const {
  const double w = naturalWidth();
  return QSize(static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(heightFor(w))));
}

QSize KLabel::minimumSizeHint() const {
  return QSize(static_cast<int>(std::ceil(minimumWidth())),
               static_cast<int>(std::ceil(heightFor(minimumWidth()))));
}

int KLabel::heightForWidth(int w) const { return static_cast<int>(std::ceil(heightFor(w))); }

void KLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::TextAntialiasing, true);
  painter.setFont(style_.font());
  painter.setPen(style_.color);
  const Qt::Alignment h = effectiveAlignment() & Qt::AlignHorizontal_Mask;
  if (elide_) {
    const QFontMetricsF fm(style_.font());
    painter.drawText(QRectF(rect()), h | Qt::AlignVCenter,
                     fm.elidedText(text_, Qt::ElideRight, width()));
    return;
  }
  painter.drawText(QRectF(rect()), h | Qt::AlignVCenter | Qt::TextWordWrap, text_);
}

KFill::KFill(QRgb KavrelPalette::*token, QWidget* parent) : QWidget(parent), token_(token) {
  // Promises Qt that every pixel is painted, which holds because paintEvent fills the whole rect.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

QColor KFill::colour() const { return tokenColor(KavrelDesign::of(this).p().*token_); }

void KFill::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), colour());
}

KKeyContent::KKeyContent(KLabel* label, double inset, double gap, QWidget* leading,
                         QWidget* parent)
    : QWidget(parent), label_(label), leading_(leading), inset_(inset), gap_(gap) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // Reparenting hands ownership to this widget. The label must not be null; the leading mark may
  // be.
  label_->setParent(this);
  if (leading_) leading_->setParent(this);
}

void KKeyContent::setInset(double inset, double gap) {
  inset_ = inset;
  gap_ = gap;
  updateGeometry();
}

KeyContentInput KKeyContent::input(double maxWidth) const {
  KeyContentInput in;
  in.maxWidth = maxWidth;
  if (leading_) in.leading = QSizeF(leading_->sizeHint());
  in.labelMaxWidth = label_->naturalWidth();
  in.labelMinWidth = label_->minimumWidth();
  in.inset = inset_;
  in.gap = gap_;
  return in;
}

QSize KKeyContent::sizeHint() const {
  const KeyContentInput in = input(1e9);
  const double h = std::max(label_->heightFor(in.labelMaxWidth),
                            leading_ ? double(leading_->sizeHint().height()) : 0.0);
  return QSize(static_cast<int>(std::ceil(keyContentMaxWidth(in))),
               static_cast<int>(std::ceil(h)));
}

QSize KKeyContent::minimumSizeHint() const {
  const KeyContentInput in = input(0);
  return QSize(static_cast<int>(std::ceil(keyContentMinWidth(in))), sizeHint().height());
}

void KKeyContent::resizeEvent(QResizeEvent*) {
  KeyContentLayout layout = layoutKeyContent(input(width()));
  // layoutKeyContent caps the width at content plus insets, but the widget may be wider. Using the
  // real width keeps the content centred: 84 px of content in a 120 px widget starts at 18.
  layout.width = width();
  layout.place(height(), label_->heightFor(layout.labelWidth));
  // Rounds outward, so the label does not lose a fraction of a pixel that its text needs.
  label_->setGeometry(layout.label.toAlignedRect());
  if (leading_) leading_->setGeometry(layout.leading.toRect());
}

}  // namespace kavrel::design
