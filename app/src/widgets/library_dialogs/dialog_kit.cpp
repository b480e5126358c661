/*
 * Builds the widgets that the dialogs are put together from: plates and mark rows drawn by painter
 * closures, text and scroll helpers, and a layer that covers its parent and keeps one panel
 * centred. The plate makers capture label, colours and state by value, so a dialog shows a new
 * state by making new plates and swapping them in with replaceContent. The layer watches its
 * parent's size, and each resize of the layer runs placePanel, which gets the rectangle from
 * centredPanel. Setting the shrink flag moves nothing by itself: set it before setPanel, or call
 * placePanel afterwards.
 */
#include "widgets/library_dialogs/dialog_kit.h"

#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>

#include <algorithm>


namespace kavrel::widgets::library_dialogs {

using library::alpha;
using library::monoFont;
using library::sansFont;

// The braces fill the fields by position, so the values must keep the order in which DialogColours
// declares them. Accent, warning and danger are set here per theme; the rest comes from the
// library's colours.
DialogColours DialogColours::of(bool daylight) {
  const library::LibraryColours c = library::LibraryColours::of(daylight);
  if (daylight)
    return {c.surface, c.border, c.text, c.muted, QColor(0x1F6FD1), QColor(0xA26A02), QColor(0xB33227), c.background};
  return {c.surface, c.border, c.text, c.muted, QColor(0x5B9CFF), QColor(0xE8A33D), QColor(0xE5484D), c.background};
}

PaintedPlate* makeTextPlate(const QString& key, const QString& label, const QString& semanticLabel, QColor colour,
                            bool filled, bool enabled, std::function<void()> onPressed, QWidget* parent) {
  // A disabled plate gets an empty action as well as the disabled state, so it holds nothing to
  // run.
  auto* plate = new PaintedPlate(key, semanticLabel, enabled ? std::move(onPressed) : std::function<void()>(), parent);
  plate->setPlateEnabled(enabled);
  plate->setProperty("text", label);
  const QFont font = monoFont(9.5, QFont::Bold);
  // The centred label gets 14 pixels on either side: a text 60 wide asks for a plate of 88 × 30.
  plate->setHint(QSize(QFontMetrics(font).horizontalAdvance(label) + 28, 30));
  // Captured by value because the painter runs long after this function has returned; a reference
  // to a parameter would dangle.
  plate->setPainter([=](QPainter& p, const QRectF& r, const design::PressVisual& v) {
    const double dim = enabled ? 1.0 : 0.45;
    if (filled) {
      p.setPen(Qt::NoPen);
      p.setBrush(alpha(colour, (v.pressed ? 0.75 : 0.95) * dim));
      p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
      // The ink follows the fill's lightness (0 to 255): the daylight accent 0x1F6FD1 has 120 and
      // gets white text, the dark theme's 0x5B9CFF has 173 and gets the near-black.
      p.setPen(alpha(colour.lightness() > 150 ? QColor(0x101114) : QColor(Qt::white), dim));
      p.setFont(font);
      p.drawText(r, Qt::AlignCenter, label);
    } else {
      library::paintTintedPlate(p, r, alpha(colour, dim), v.hovered ? 0.2 : 0.1, 0.55, 7, font, label);
    }
  });
  return plate;
}

PaintedPlate* makeChoicePlate(const QString& key, const QString& label, const QString& semanticLabel, bool selected,
                              const DialogColours& c, std::function<void()> onPressed, QWidget* parent) {
  auto* plate = new PaintedPlate(key, semanticLabel, std::move(onPressed), parent);
  plate->setSelectedState(selected);
  plate->setProperty("text", label);
  const QFont font = monoFont(9, selected ? QFont::ExtraBold : QFont::DemiBold);
  // Measured with the weight it is drawn in, so a selected plate may ask for more width than the
  // same plate unselected.
  plate->setHint(QSize(QFontMetrics(font).horizontalAdvance(label) + 24, 28));
  plate->setPainter([=](QPainter& p, const QRectF& r, const design::PressVisual& v) {
    const QColor ink = selected ? c.accent : c.muted;
    library::paintTintedPlate(p, r, ink, selected ? 0.2 : (v.hovered ? 0.08 : 0.0), selected ? 0.9 : 0.45, 6, font,
                              label);
  });
  return plate;
}

PaintedPlate* makeMarkRow(const QString& key, const QString& text, bool on, bool radio, const DialogColours& c,
                          std::function<void()> onPressed, QWidget* parent) {
  auto* row = new PaintedPlate(key, text, std::move(onPressed), parent);
  // A radio row reports its state as selected, a check box as toggled; the drawing below uses `on`
  // for both.
  if (radio) row->setSelectedState(on);
  else row->setToggled(on);
  const QFont font = sansFont(10.5);
  // 34 is the 24 pixels the text is indented, past the mark that ends at 16, plus 10 to spare on
  // the right.
  row->setHint(QSize(QFontMetrics(font).horizontalAdvance(text) + 34, 26));
  row->setPainter([=](QPainter& p, const QRectF& r, const design::PressVisual&) {
    const QRectF mark(r.left() + 2, r.center().y() - 7, 14, 14);
    p.setPen(QPen(on ? c.accent : c.muted, 1.4));
    p.setBrush(Qt::NoBrush);
    if (radio) p.drawEllipse(mark);
    else p.drawRoundedRect(mark, 3, 3);
    if (on) {
      p.setPen(Qt::NoPen);
      p.setBrush(c.accent);
      // Taking 3.5 off each side of the 14 pixel mark leaves a dot of 7, centred in it.
      const QRectF dot = mark.adjusted(3.5, 3.5, -3.5, -3.5);
      if (radio) p.drawEllipse(dot);
      else p.drawRoundedRect(dot, 1.5, 1.5);
    }
    p.setPen(c.text);
    p.setFont(font);
    p.drawText(r.adjusted(24, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, text);
  });
  return row;
}

QScrollArea* makeClearScroll(const QString& key, QWidget* content, QWidget* parent) {
  auto* scroll = new QScrollArea(parent);
  if (!key.isEmpty()) scroll->setObjectName(key);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  // This takes ownership of the content and switches its background fill on, so the fill can be
  // cleared only after this call.
  scroll->setWidget(content);
  // The scroll area fills the background of what it holds: the panel shows through instead.
  content->setAutoFillBackground(false);
  return scroll;
}

QLabel* makeText(const QString& text, double size, int weight, QColor colour, QWidget* parent, bool wrap) {
  QLabel* label = library::makeLabel(text, sansFont(size, weight), colour, parent);
  label->setWordWrap(wrap);
  return label;
}

// ---- Layer ----

DialogLayer::DialogLayer(QColor scrim, QSize maxSize, int margin, QWidget* parent)
    : QWidget(parent), scrim_(scrim), maxSize_(maxSize), margin_(margin) {
  // A child gets no event of its own when its parent is resized, so the layer filters the parent's
  // events.
  if (parent) {
    parent->installEventFilter(this);
    setGeometry(parent->rect());
  }
}

// setParent hides a widget, so show() has to come after it.
void DialogLayer::setPanel(QWidget* panel) {
  panel_ = panel;
  panel_->setParent(this);
  panel_->show();
  placePanel();
}

// The size is the smaller of the maximum and what the edges leave. An area of 1000 × 600 with a
// maximum of 780 × 640 and an edge of 24 gives 780 × 552 at (110, 24). An area narrower than both
// edges gives 0, not a negative size.
QRect centredPanel(QSize area, QSize maxSize, int edge) {
  const int w = std::max(0, std::min(maxSize.width(), area.width() - 2 * edge));
  const int h = std::max(0, std::min(maxSize.height(), area.height() - 2 * edge));
  return {(area.width() - w) / 2, (area.height() - h) / 2, w, h};
}

void DialogLayer::placePanel() {
  // The layer can be resized before it has a panel.
  if (!panel_) return;
  QSize limit = maxSize_;
  if (shrink_) {
    // The width is settled first because the height of wrapped text depends on it. The panel's own
    // height can lower the limit but not raise it above the maximum.
    const int w = centredPanel(size(), maxSize_, margin_).width();
    limit.setHeight(std::min(limit.height(), panel_->hasHeightForWidth() ? panel_->heightForWidth(w) : panel_->sizeHint().height()));
  }
  panel_->setGeometry(centredPanel(size(), limit, margin_));
}

bool DialogLayer::eventFilter(QObject* watched, QEvent* event) {
  // The new geometry leads to resizeEvent, which places the panel again. Returning false lets the
  // parent handle its resize as usual.
  if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  return false;
}

void DialogLayer::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), scrim_);
}

void DialogLayer::resizeEvent(QResizeEvent*) { placePanel(); }

void DialogLayer::mousePressEvent(QMouseEvent* event) {
  // Accepting keeps the press from going on to the widgets under the layer. A press that the panel
  // leaves unhandled also arrives here, hence the test against the panel's rectangle.
  event->accept();
  if (onScrimPressed_ && panel_ && !panel_->geometry().contains(event->position().toPoint())) onScrimPressed_();
}

FillBar::FillBar(double fraction, QColor colour, QColor track, int height, QWidget* parent)
    : QWidget(parent), fraction_(std::clamp(fraction, 0.0, 1.0)), colour_(colour), track_(track) {
  setFixedHeight(height);
  setProperty("fraction", fraction_);
}

void FillBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(track_);
  const double radius = height() / 2.0;
  p.drawRoundedRect(QRectF(rect()), radius, radius);
  p.setBrush(colour_);
  // A fraction of 0.25 in a bar 200 wide paints 50 pixels over the track.
  p.drawRoundedRect(QRectF(0, 0, width() * fraction_, height()), radius, radius);
}

DialogPanel::DialogPanel(const DialogColours& colours, QWidget* parent) : QWidget(parent), colours_(colours) {}

void DialogPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(colours_.border, 1));
  p.setBrush(colours_.panel);
  // The half pixel inset keeps the one pixel border wholly inside the widget.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
}

// `host` must have a layout. `current` is the caller's own pointer and is moved on to `next`; when
// it is null, as on a first call, there is nothing to take out.
void replaceContent(QWidget* host, QWidget*& current, QWidget* next) {
  if (current) {
    host->layout()->removeWidget(current);
    current->hide();
    current->deleteLater();
  }
  current = next;
  host->layout()->addWidget(next);
  next->show();
}

}  // namespace kavrel::widgets::library_dialogs
