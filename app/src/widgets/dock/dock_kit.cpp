/*
 * Paints and lays out the small keys, frames, separators, texts and rows that the dock's panels
 * are built from. Keys store their label, colours and lit or selected flag, and a face callback
 * reads these at each draw, so a setter needs little more than a changed field and a repaint. Key
 * widths are fixed at construction, which is why the face or font is settled before the key is
 * fitted. Containers work the other way: they measure their children and tell the parent layout
 * when a child's size may have changed.
 */
#include "widgets/dock/dock_kit.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "widgets/deck/deck_colours.h"

namespace kavrel::widgets {

// The natural width is rounded up so that the label loses no fraction of a pixel: 41.2 gives 42,
// or 44 when minWidth is 44. The size is fixed, so a later change of label or font needs another
// call.
void fitDockKey(DeckKey* key, int height, int minWidth) {
  const int w = std::max(minWidth, static_cast<int>(std::ceil(key->naturalWidth())));
  key->setFixedSize(w, height);
}

namespace {

// Shared by the sub-module and the tray; turns antialiasing on in the caller's painter and leaves
// it on for what is drawn afterwards.
void paintKitFrame(QPainter& p, const QRectF& rect, const QColor& fill, const QColor& edge, double radius) {
  p.setRenderHint(QPainter::Antialiasing);
  // A 1 px pen straddles its path, so the half-pixel inset makes the line cover whole pixels and
  // keeps its outer half inside the widget.
  const QRectF box = rect.adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath path;
  path.addRoundedRect(box, radius, radius);
  p.fillPath(path, fill);
  p.strokePath(path, QPen(edge, 1));
}

}  // namespace

// ---- HardwareSubModule ----

HardwareSubModule::HardwareSubModule(const QString& title, QColor dot, QColor fill, QColor edge, QWidget* child,
                                     QWidget* parent)
    : QWidget(parent), title_(title), dot_(dot), fill_(fill), edge_(edge), child_(child) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 4, 6, 4);
  layout->setSpacing(3);
  layout->addSpacing(kHeaderHeight - 3);
  // Adding the child to the layout also makes it a child of this widget, which then deletes it. A
  // null child leaves a frame with a header alone.
  if (child_) layout->addWidget(child_);
}

void HardwareSubModule::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintKitFrame(p, rect(), fill_, withOpacity(edge_, 0.85), 5);
  // The header is painted, not laid out, so these numbers must follow the layout margins (6 left,
  // 4 top). Here cy is 4 + 5 - 1 = 8, and dot and title are both centred on it.
  const double cy = 4 + kHeaderHeight / 2.0 - 1;
  p.setPen(Qt::NoPen);
  p.setBrush(dot_);
  p.drawEllipse(QPointF(6 + 2, cy), 2, 2);
  const QFont font = deckMonoFont(7.5, 700);
  p.setFont(font);
  p.setPen(withOpacity(dot_, 0.9));
  const QFontMetricsF fm(font);
  // The title starts at 14 (margin 6, dot 4, gap 4). Taking 20 from the width leaves the same 6 px
  // margin on the right.
  p.drawText(QRectF(6 + 4 + 4, cy - fm.height() / 2, width() - 20, fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
             title_);
}

// ---- BayModeTab ----

BayModeTab::BayModeTab(const QString& label, bool selected, QColor accent, QColor idleText, QColor edge,
                       std::function<void()> action, QWidget* parent)
    : DeckKey(parent), label_(label), selected_(selected), accent_(accent), idle_(idleText), edge_(edge) {
  // The callback captures this and reads selected_ at each call, so a change of selection needs no
  // new face. Font and insets are the same in both states, so the width fitted below stays right.
  setFace([this](const design::PressVisual&) {
    DeckKeyFace f;
    f.text = label_;
    f.font = deckMonoFont(8.2, 700);
    f.radius = 4;
    f.insetH = 6;
    f.insetV = 2.5;
    f.borderWidth = 0.85;
    if (selected_) {
      f.fill = withOpacity(accent_, 0.18);
      f.border = withOpacity(accent_, 0.65);
      f.textColour = accent_;
    } else {
      f.fill = Qt::transparent;
      f.border = withOpacity(edge_, 0.7);
      f.textColour = idle_;
    }
    return f;
  });
  setTap(std::move(action));
  setSelectedState(selected_);
  refreshSemanticLabel();
  fitDockKey(this, 18);
}

void BayModeTab::setSelected(bool selected) {
  // An unchanged value returns early, so callers may pass the current state on every refresh
  // without causing repaints.
  if (selected == selected_) return;
  selected_ = selected;
  setSelectedState(selected_);
  update();
}

// ---- RecessedTray ----

RecessedTray::RecessedTray(QColor fill, QColor edge, QWidget* child, QWidget* parent)
    : QWidget(parent), fill_(fill), edge_(edge), child_(child) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(3, 2, 3, 2);
  layout->setSpacing(0);
  // The child sits inside a scroller, so its parent is not the tray; child() still returns the row
  // that was passed in.
  if (child_) layout->addWidget(new HorizontalScroller(child_, this));
  // The fixed vertical policy holds the tray at the height its row asks for, while its width may
  // follow the panel.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void RecessedTray::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintKitFrame(p, rect(), fill_, withOpacity(edge_, 0.85), 6);
}

// ---- TraySep ----

TraySep::TraySep(QColor colour, QWidget* parent) : QWidget(parent), colour_(colour) { setFixedSize(7, 13); }

void TraySep::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The x of 3 centres the 1 px line in the 7 px width (3 + 1 + 3).
  p.fillRect(QRectF(3, (height() - 13) / 2.0, 1, 13), withOpacity(colour_, 0.7));
}

// ---- TrayKey ----

TrayKey::TrayKey(const QString& label, bool lit, QColor accent, QColor idle, std::function<void()> action,
                 QWidget* parent)
    : DeckKey(parent), label_(label), lit_(lit), accent_(accent), idle_(idle) {
  setFace([this](const design::PressVisual&) {
    DeckKeyFace f;
    f.text = label_;
    f.font = deckSansFont(8.8, 700);
    f.radius = 4;
    f.insetH = 6;
    f.insetV = 2.5;
    f.borderWidth = 0.85;
    if (lit_) {
      f.fill = withOpacity(accent_, 0.22);
      f.border = withOpacity(accent_, 0.6);
      f.textColour = accent_;
    } else {
      f.fill = Qt::transparent;
      f.border = Qt::transparent;
      f.textColour = withOpacity(idle_, 0.88);
    }
    return f;
  });
  // The face sits inside a 1 px margin on each side.
  setPainter([this](QPainter& p, const QRectF& box, const design::PressVisual&) {
    // Insetting the box by the margin undoes the extra width added at the end of the constructor,
    // so the face keeps its fitted size.
    paintDeckKeyFace(p, box.adjusted(kMargin, 0, -kMargin, 0), face());
  });
  setTap(std::move(action));
  refreshSemanticLabel();
  fitDockKey(this, 18, 0);
  // This must follow fitDockKey, which sets the whole size: a key fitted to 44 px becomes 46, and
  // the painter draws a 44 px face in it.
  setFixedWidth(width() + 2 * kMargin);
}

void TrayKey::setLit(bool lit) {
  if (lit == lit_) return;
  lit_ = lit;
  update();
}

// ---- TrayLedKey ----

TrayLedKey::TrayLedKey(const QString& label, bool lit, QColor led, QColor litText, QColor idle,
                       std::function<void()> action, QWidget* parent)
    : DeckKey(parent), label_(label), lit_(lit), led_(led), litText_(litText), idle_(idle) {
  // The face carries the label for width and semantics; the key paints LED and label itself.
  setFace([this](const design::PressVisual&) {
    DeckKeyFace f;
    f.text = label_;
    f.font = labelFont();
    f.textColour = labelColour();
    // Half of the LED and gap goes into each side's inset: 4 + 7.5 / 2 = 7.75, or 15.5 for both
    // sides. That equals the 2 * 4 + 4.5 + 3 used for the fixed width below, so the two must
    // change together.
    f.insetH = kInset + (kLedSize + kGap) / 2;
    return f;
  });
  setPainter([this](QPainter& p, const QRectF& box, const design::PressVisual&) { paintKey(p, box); });
  setTap(std::move(action));
  refreshSemanticLabel();
  const QFontMetricsF fm(labelFont());
  setFixedSize(static_cast<int>(std::ceil(2 * kInset + kLedSize + kGap + fm.horizontalAdvance(label_))), 18);
}

void TrayLedKey::setLit(bool lit) {
  if (lit == lit_) return;
  lit_ = lit;
  update();
}

QColor TrayLedKey::ledColour() const { return lit_ ? led_ : withOpacity(idle_, 0.3); }
QColor TrayLedKey::labelColour() const { return lit_ ? litText_ : idle_; }
QFont TrayLedKey::labelFont() const { return deckSansFont(8.6, lit_ ? 700 : 500); }

void TrayLedKey::paintKey(QPainter& p, const QRectF& box) const {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(ledColour());
  const double cy = box.center().y();
  p.drawEllipse(QPointF(box.left() + kInset + kLedSize / 2, cy), kLedSize / 2, kLedSize / 2);
  p.setFont(labelFont());
  p.setPen(labelColour());
  // The label starts 11.5 px from the left edge: inset 4, LED 4.5, gap 3.
  const double x = box.left() + kInset + kLedSize + kGap;
  p.drawText(QRectF(x, box.top(), box.right() - x, box.height()), Qt::AlignLeft | Qt::AlignVCenter, label_);
  p.restore();
}

// ---- DockText ----

DockText::DockText(const QString& text, QFont font, QColor colour, QWidget* parent)
    : QWidget(parent), text_(text), font_(std::move(font)), colour_(colour) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void DockText::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  // The size policy is fixed, so the hint decides the size; without this call the layout would
  // keep the old text's width. A colour change leaves the size alone and needs just a repaint.
  updateGeometry();
  update();
}

void DockText::setColour(QColor colour) {
  colour_ = colour;
  update();
}

QSize DockText::sizeHint() const {
  const QFontMetricsF fm(font_);
  return {static_cast<int>(std::ceil(fm.horizontalAdvance(text_))) + 1, static_cast<int>(std::ceil(fm.height()))};
}

void DockText::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(font_);
  p.setPen(colour_);
  p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text_);
}

// ---- DockWrap ----

DockWrap::DockWrap(int spacing, int runSpacing, QWidget* parent)
    : QWidget(parent), spacing_(spacing), runSpacing_(runSpacing) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // Layouts ask for heightForWidth when the size policy carries this flag; without it the wrapped
  // lines would not be given their height.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void DockWrap::addWidget(QWidget* child) {
  // setParent hides a widget, hence the show() before relayout(), since place() skips hidden
  // children. Nothing removes an entry from items_, so a child must not be deleted before the
  // wrap.
  child->setParent(this);
  items_.push_back(child);
  child->show();
  relayout();
}

void DockWrap::relayout() {
  updateGeometry();
  // Placing at once matters when the wrap's own size stays the same, because then no resize event
  // arrives to move the children.
  place(width(), true);
}

// Both measures and places, so the reported height cannot drift from the real positions. With
// width 100, spacing 6 and three 40 by 18 keys, the first two go to x 0 and 46; the third would
// end at 132, so it wraps to y 18 + 6 = 24, and the result is 42. Without visible children the
// result is 0.
int DockWrap::place(int width, bool apply) const {
  int x = 0, y = 0, line = 0;
  for (QWidget* w : items_) {
    // isHidden() tells an explicitly hidden child from one whose window is not shown yet, so
    // measuring works before the first show.
    if (w->isHidden()) continue;
    const QSize s = w->size();
    // The x > 0 test keeps a child wider than the whole line on its line instead of leaving an
    // empty one above it.
    if (x > 0 && x + s.width() > width) {
      x = 0;
      y += line + runSpacing_;
      line = 0;
    }
    if (apply) w->move(x, y);
    x += s.width() + spacing_;
    line = std::max(line, s.height());
  }
  return y + line;
}

int DockWrap::heightForWidth(int width) const { return place(width, false); }

QSize DockWrap::sizeHint() const {
  int w = 0, h = 0;
  for (QWidget* c : items_) {
    if (c->isHidden()) continue;
    // The hint is the width of a single unwrapped line: three 40 px keys with spacing 6 give 132.
    w += (w > 0 ? spacing_ : 0) + c->width();
    h = std::max(h, c->height());
  }
  return {w, h};
}

QSize DockWrap::minimumSizeHint() const {
  int w = 0;
  for (QWidget* c : items_)
    if (!c->isHidden()) w = std::max(w, c->width());
  // The narrowest useful width is that of the widest child; the height is then what wrapping at
  // that width takes.
  return {w, heightForWidth(w)};
}

void DockWrap::resizeEvent(QResizeEvent*) { place(width(), true); }

// ---- HorizontalScroller ----

void makeDockScrollTransparent(QScrollArea* area) {
  // The area, its viewport and the widget it scrolls let the dock's panel show through.
  area->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; } "
                                     "QScrollArea > QWidget > QWidget { background: transparent; }"));
  area->viewport()->setAutoFillBackground(false);
}

HorizontalScroller::HorizontalScroller(QWidget* row, QWidget* parent) : QScrollArea(parent) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setWidgetResizable(true);
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  makeDockScrollTransparent(this);
  row->setAutoFillBackground(false);
  setWidget(row);
  row->installEventFilter(this);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

bool HorizontalScroller::eventFilter(QObject* watched, QEvent* e) {
  // The row's keys change their sizes: the scroller's height follows the row.
  if (watched == widget() && e->type() == QEvent::LayoutRequest) updateGeometry();
  // The base class must still see the event, because the scroll area watches the same widget to
  // keep its scroll range up to date.
  return QScrollArea::eventFilter(watched, e);
}

QSize HorizontalScroller::sizeHint() const {
  const QSize row = widget() ? widget()->sizeHint() : QSize();
  return {row.width(), row.height()};
}

// A minimum width of 0 lets a panel shrink the scroller below its row, which is when scrolling
// sets in; the height stays that of the row.
QSize HorizontalScroller::minimumSizeHint() const { return {0, sizeHint().height()}; }

void HorizontalScroller::wheelEvent(QWheelEvent* e) {
  QScrollBar* bar = horizontalScrollBar();
  // A maximum of 0 means that the row fits, so the event takes the base class's usual path.
  if (bar->maximum() <= 0) return QScrollArea::wheelEvent(e);
  const QPoint d = e->angleDelta();
  // A sideways delta wins over a vertical one. A usual wheel notch of 120 moves the row by 60 px,
  // and the scroll bar, though not shown, clamps the value at both ends.
  const int delta = d.x() != 0 ? d.x() : d.y();
  bar->setValue(bar->value() - delta / 2);
  e->accept();
}

}  // namespace kavrel::widgets
