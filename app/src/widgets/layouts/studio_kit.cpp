/*
 * Supplies the colours, fonts, labels, badges, pills and wrapping layout that the studio views
 * build on. A view takes one colour set for the current theme, derives a plate look from it and
 * passes that to the plate builder, which stores the look in a paint callback. Colours are
 * therefore fixed when a widget is made, and a theme change needs new widgets. The flow layout
 * runs a single placement routine both to measure its height and to position its items, so the two
 * agree.
 */
#include "widgets/layouts/studio_kit.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include <cmath>

#include "theme/console_palette.h"
#include "theme/kavrel_theme.h"
#include "widgets/deck/deck_colours.h"

namespace kavrel::widgets {

StudioColours StudioColours::of(bool daylight) {
  const theme::ConsolePalette p = theme::ConsolePalette::of(daylight);
  StudioColours c;
  c.daylight = daylight;
  c.panel = daylight ? QColor(0xFF, 0xFF, 0xFF) : QColor(0x10, 0x14, 0x1C);
  c.well = p.bay;
  c.border = p.edge;
  c.text = p.ink;
  c.muted = p.muted;
  c.amber = p.amber;
  c.deckA = p.deckA;
  c.deckB = p.deckB;
  c.deckC = p.deckC;
  c.clash = QColor::fromRgba(theme::kConsoleRecordRed);
  return c;
}

// Only the font of the readout style is wanted, so an empty colour is passed to fill the
// parameter.
QFont studioMono(double size, int weight) { return theme::KavrelTheme::monoReadout(QColor(), size, weight).font(); }

QLabel* studioLabel(const QString& text, QColor ink, const QFont& font, QWidget* parent, const QString& name) {
  auto* l = new QLabel(text, parent);
  if (!name.isEmpty()) l->setObjectName(name);
  l->setFont(font);
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, ink);
  l->setPalette(pal);
  return l;
}

// Sets both the active and the idle colours, so the painter can choose by the active flag alone.
// The fields not set here keep the defaults of the struct.
StudioPlateLook StudioPlateLook::toggle(QColor accent, bool active, const StudioColours& c, double height, double fontSize) {
  StudioPlateLook look;
  look.accent = accent;
  look.active = active;
  look.idleFill = withOpacity(c.border, 0.3);
  look.idleOutline = c.border;
  look.idleText = c.muted;
  look.height = height;
  look.fontSize = fontSize;
  return look;
}

StudioBadge::StudioBadge(const QString& text, QColor ink, QColor fill, QColor outline, double outlineWidth,
                         QWidget* parent, double radius)
    : QLabel(text, parent), fill_(fill), outline_(outline), outlineWidth_(outlineWidth), radius_(radius) {
  QPalette pal = palette();
  pal.setColor(QPalette::WindowText, ink);
  setPalette(pal);
}

void StudioBadge::paintEvent(QPaintEvent* e) {
  if (fill_.alpha() || outline_.alpha()) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen is centred on its path, so moving in by half its width keeps the whole outline inside
    // the widget: 0.35 for an outline of 0.7.
    const double inset = outlineWidth_ / 2;
    painter.setPen(outline_.alpha() ? QPen(outline_, outlineWidth_) : QPen(Qt::NoPen));
    painter.setBrush(fill_.alpha() ? QBrush(fill_) : QBrush(Qt::NoBrush));
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), radius_, radius_);
  }
  // The text goes on last, over the fill. The block above has ended its painter by now, which is
  // needed because QLabel opens its own on the same widget.
  QLabel::paintEvent(e);
}

library::PaintedPlate* studioPlate(const QString& key, const QString& icon, const QString& text,
                                   const StudioPlateLook& look, std::function<void()> action, QWidget* parent,
                                   const QString& semanticLabel) {
  auto* plate = new library::PaintedPlate(key, semanticLabel.isEmpty() ? text : semanticLabel, std::move(action), parent);
  const QFont font = studioMono(look.fontSize, QFont::ExtraBold);
  const QString face = icon.isEmpty() ? text : icon + QStringLiteral(" ") + text;
  const QFontMetricsF fm(font);
  // The 18 extra pixels leave 9 on each side of the centred face. A face 50.2 wide gives a hint of
  // 69, rounded up so that the text is not cut.
  plate->setHint(QSize(static_cast<int>(std::ceil(fm.horizontalAdvance(face) + 18)), static_cast<int>(look.height)));
  plate->setProperty("text", text);
  plate->setSelectedState(look.active);
  // The face, look and font are captured by value because the callback paints long after this
  // function has returned.
  plate->setPainter([face, look, font](QPainter& p, const QRectF& r, const design::PressVisual&) {
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = r.adjusted(0.5, 0.5, -0.5, -0.5);
    QColor ink;
    // Primary is tested first and so overrides active, with black text on the solid accent.
    if (look.primary) {
      p.setPen(Qt::NoPen);
      p.setBrush(look.accent);
      ink = Qt::black;
    } else if (look.active) {
      p.setPen(QPen(withOpacity(look.accent, look.activeOutline), look.outlineWidth));
      p.setBrush(withOpacity(look.accent, look.activeFill));
      ink = look.accent;
    } else {
      p.setPen(look.idleOutline.alpha() ? QPen(look.idleOutline, look.outlineWidth) : QPen(Qt::NoPen));
      p.setBrush(look.idleFill.alpha() ? QBrush(look.idleFill) : QBrush(Qt::NoBrush));
      ink = look.idleText;
    }
    p.drawRoundedRect(box, 6, 6);
    p.setPen(ink);
    p.setFont(font);
    p.drawText(r, Qt::AlignCenter, face);
  });
  return plate;
}

void fitSidewaysScroll(QScrollArea* area, int height) {
  // A thin bar with room kept for it: the strip's height never depends on whether it scrolls.
  constexpr int kBar = 8;
  area->horizontalScrollBar()->setFixedHeight(kBar);
  // A strip of 25 becomes 33 high.
  area->setFixedHeight(height + kBar);
}

// ---- StudioFlowLayout ----

StudioFlowLayout::StudioFlowLayout(QWidget* parent, int spacing) : QLayout(parent), gap_(spacing) {
  setContentsMargins(0, 0, 0, 0);
}

StudioFlowLayout::~StudioFlowLayout() {
  // The layout owns its items but not the widgets in them, which belong to their parent widget.
  for (QLayoutItem* item : items_) delete item;
}

QLayoutItem* StudioFlowLayout::itemAt(int index) const {
  return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
}

QLayoutItem* StudioFlowLayout::takeAt(int index) {
  // Null past the end is what stops a loop that takes item 0 until nothing is left. A returned
  // item belongs to the caller.
  if (index < 0 || index >= count()) return nullptr;
  QLayoutItem* item = items_[static_cast<std::size_t>(index)];
  items_.erase(items_.begin() + index);
  return item;
}

void StudioFlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  place(rect, true);
}

// The largest single item sets the minimum, since the rest can wrap below it; the real height
// comes from heightForWidth.
QSize StudioFlowLayout::minimumSize() const {
  QSize size;
  for (const QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
  return size;
}

// Returns the height used and moves the items only when apply is set. With width 100, gap 5 and
// items 45 by 24, two fit on the first line (0 and 50), the third would end at 145 and wraps to y
// 29, and the height is 53.
int StudioFlowLayout::place(const QRect& rect, bool apply) const {
  int x = rect.x(), y = rect.y(), lineHeight = 0;
  for (QLayoutItem* item : items_) {
    // A hidden widget takes neither width nor gap, so the items after it close up.
    if (item->widget() != nullptr && item->widget()->isHidden()) continue;
    const QSize hint = item->sizeHint();
    // QRect's right() is the last pixel inside, hence the added 1. The first test keeps an item
    // wider than the line from wrapping off an empty line.
    if (x > rect.x() && x + hint.width() > rect.right() + 1) {
      x = rect.x();
      y += lineHeight + gap_;
      lineHeight = 0;
    }
    if (apply) item->setGeometry(QRect(QPoint(x, y), hint));
    x += hint.width() + gap_;
    lineHeight = std::max(lineHeight, hint.height());
  }
  return y + lineHeight - rect.y();
}

}  // namespace kavrel::widgets
