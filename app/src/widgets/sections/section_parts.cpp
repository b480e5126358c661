/*
 * Draws and lays out the parts a section page is assembled from. The face functions turn colours
 * and press state into a DeckKeyFace and keep nothing between calls. The text and panel widgets
 * hold their own look, ask for a repaint when it is set, and the text also asks for a new layout
 * when its size may have changed. The flow layout measures and places with one routine, so the
 * height it reports matches the rows it makes. The slider holds a whole step from 0 to 1000 and
 * converts to the real range at its edges.
 */
#include "widgets/sections/section_parts.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "widgets/library/crate_browser.h"
#include "controller/kavrel_controller.h"
#include "theme/kavrel_theme.h"
#include "widgets/deck/deck_colours.h"
#include "widgets/waveform/layer_waveform_strip.h"

namespace kavrel::widgets {

// The double modulo keeps negative indexes in 0..5: -1 gives 5, and 7 gives 1.
QColor SectionColours::stem(int i) const {
  return QColor::fromRgba(app::stemRoleColour(((i % 6) + 6) % 6, daylight));
}

SectionColours SectionColours::of(bool daylight) {
  SectionColours c;
  // Assigns only the palette base of `c`; `red` is not part of it and is set separately.
  static_cast<theme::ConsolePalette&>(c) = theme::ConsolePalette::of(daylight);
  c.red = QColor::fromRgba(theme::kConsoleRecordRed);
  return c;
}

SectionColours sectionColoursOf(const app::KavrelController& controller) {
  return SectionColours::of(controller.state().daylightTheme);
}

DeckKey* makeSectionKey(QWidget* parent, const QString& name, const QString& semanticLabel, DeckKey::FaceFn face,
                        std::function<void()> tap) {
  auto* key = new DeckKey(parent);
  key->setObjectName(name);
  key->setFace(std::move(face));
  // Face and tap are in place before the label is refreshed and the natural width is read.
  key->setTap(std::move(tap));
  if (!semanticLabel.isEmpty()) key->setSemanticLabel(semanticLabel);
  else key->refreshSemanticLabel();
  key->setMinimumHeight(26);
  // Rounded up so that a fractional width is not cut, 57.2 becoming 58. It is measured once here;
  // a face that later grows does not widen this minimum.
  key->setMinimumWidth(static_cast<int>(std::ceil(key->naturalWidth())));
  return key;
}

DeckKeyFace sectionChipFace(const SectionColours& c, const QString& text, bool selected, const QColor& tint,
                            const design::PressVisual& v, double fontSize) {
  DeckKeyFace f;
  const double fill = selected ? (v.pressed ? 0.34 : 0.22) : 0.0;
  f.fill = selected ? withOpacity(tint, fill) : (v.pressed ? c.edge : c.well);
  // Hover shows only on an unselected, unpressed chip. In daylight the factor 97 is below 100, so
  // lighter() darkens the plate slightly; otherwise 118 brightens it.
  if (!selected && v.hovered && !v.pressed) f.fill = c.well.lighter(c.daylight ? 97 : 118);
  f.border = selected ? tint : c.edge;
  f.borderWidth = selected ? 1.2 : 1.0;
  f.radius = 6;
  f.insetH = 9;
  f.insetV = 4;
  f.text = text;
  f.font = deckSansFont(fontSize, selected ? 700 : 600);
  f.textColour = selected ? tint : c.ink;
  return f;
}

DeckKeyFace sectionFilledFace(const QString& text, const QColor& fill, const QColor& ink, const design::PressVisual& v,
                              double fontSize) {
  DeckKeyFace f;
  f.fill = v.pressed ? fill.darker(118) : (v.hovered ? fill.lighter(108) : fill);
  // Taken from the base fill, so the border stays the same while hover and press change the plate.
  f.border = fill.darker(125);
  f.borderWidth = 1;
  f.radius = 7;
  f.insetH = 12;
  f.insetV = 5;
  f.text = text;
  f.font = deckSansFont(fontSize, 700);
  f.textColour = ink;
  return f;
}

// ---- SectionText ----

SectionText::SectionText(const QString& name, QWidget* parent) : QWidget(parent), font_(deckSansFont(11, 600)) {
  setObjectName(name);
  // Clicks on the text go to the widget beneath it, such as the parent.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void SectionText::setText(const QString& text) {
  // Unchanged text stops here, so a refresh that repeats the same value costs no layout or
  // repaint.
  if (text == text_) return;
  text_ = text;
  setAccessibleName(text);
  updateGeometry();
  update();
}

void SectionText::setStyle(const QColor& colour, const QFont& font) {
  const bool fontChanged = font != font_;
  colour_ = colour;
  font_ = font;
  // Only a font change can alter the size; a new colour needs just the repaint.
  if (fontChanged) updateGeometry();
  update();
}

void SectionText::setWrapping(bool wrap) {
  wrap_ = wrap;
  // sizePolicy() returns a copy, so the changed policy has to be set back.
  QSizePolicy p = sizePolicy();
  p.setHeightForWidth(wrap);
  setSizePolicy(p);
  updateGeometry();
}

void SectionText::setAlignment(Qt::Alignment alignment) {
  alignment_ = alignment;
  update();
}

QSize SectionText::sizeHint() const {
  const QFontMetricsF fm(font_);
  return {static_cast<int>(std::ceil(fm.horizontalAdvance(text_))) + 2, static_cast<int>(std::ceil(fm.height())) + 2};
}

QSize SectionText::minimumSizeHint() const {
  // A line that does not wrap is elided when it gets less than its width.
  if (!wrap_) return {std::min(sizeHint().width(), 40), sizeHint().height()};
  return {40, static_cast<int>(std::ceil(QFontMetricsF(font_).height())) + 2};
}

int SectionText::heightForWidth(int width) const {
  const QFontMetricsF fm(font_);
  // The 10000-unit height leaves room for the lines to wrap freely; only the width limits them. A
  // width of zero or less is measured as 1.
  const QRectF r = fm.boundingRect(QRectF(0, 0, std::max(1, width), 10000), Qt::TextWordWrap, text_);
  return static_cast<int>(std::ceil(r.height())) + 2;
}

void SectionText::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setFont(font_);
  p.setPen(colour_);
  const int flags = static_cast<int>(alignment_) | (wrap_ ? Qt::TextWordWrap : 0);
  if (wrap_) {
    p.drawText(rect(), flags, text_);
  } else {
    p.drawText(rect(), flags, QFontMetricsF(font_).elidedText(text_, Qt::ElideRight, width()));
  }
}

// ---- SectionPanel ----

SectionPanel::SectionPanel(const QString& name, QWidget* parent) : QWidget(parent) {
  setObjectName(name);
  fill_ = QColor(0x22, 0x26, 0x2C);
  border_ = QColor(0x2E, 0x33, 0x3B);
}

void SectionPanel::setLook(const QColor& fill, const QColor& border, double borderWidth) {
  fill_ = fill;
  border_ = border;
  borderWidth_ = borderWidth;
  update();
}

void SectionPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double half = borderWidth_ / 2;
  // A pen is centred on its path, so the box shrinks by half the border: a width of 2 insets it by
  // 1 and the whole stroke stays inside the widget.
  const QRectF r = QRectF(rect()).adjusted(half, half, -half, -half);
  p.setPen(QPen(border_, borderWidth_));
  p.setBrush(fill_);
  p.drawRoundedRect(r, 10, 10);
}

// ---- FlowLayout ----

FlowLayout::FlowLayout(QWidget* parent, int hSpacing, int vSpacing)
    : QLayout(parent), hSpacing_(hSpacing), vSpacing_(vSpacing) {
  setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
  // The layout owns its items until takeAt() hands one to the caller, who must then delete it.
  for (QLayoutItem* item : items_) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.push_back(item); }

QLayoutItem* FlowLayout::itemAt(int index) const {
  // Qt walks a layout by index until it gets null, so out-of-range indexes must return null.
  return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
  if (index < 0 || index >= count()) return nullptr;
  QLayoutItem* item = items_[static_cast<std::size_t>(index)];
  items_.erase(items_.begin() + index);
  return item;
}

int FlowLayout::heightForWidth(int width) const { return doLayout(QRect(0, 0, width, 0), false); }

QSize FlowLayout::minimumSize() const {
  QSize size;
  // Rows can wrap down to one item each, so the minimum is the largest width and height among the
  // items, not their sum.
  for (QLayoutItem* item : items_)
    if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
  const QMargins m = contentsMargins();
  return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const {
  int w = 0, h = 0;
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    // The preferred width puts all items on one line and counts a gap after each: widths 50 and 30
    // with a gap of 6 give 92.
    w += item->sizeHint().width() + hSpacing_;
    h = std::max(h, item->sizeHint().height());
  }
  const QMargins m = contentsMargins();
  return {w + m.left() + m.right(), h + m.top() + m.bottom()};
}

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  doLayout(rect, true);
}

// Packs the items into rows and returns the total height with margins; items move only when
// `apply` is true. In a width of 100 with gaps of 6, three 40 × 20 items put two on the first row;
// the third would end at 132, so it starts at y 26 and the height is 46.
int FlowLayout::doLayout(const QRect& rect, bool apply) const {
  const QMargins m = contentsMargins();
  const QRect area = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
  int x = area.x(), y = area.y(), lineHeight = 0;
  // Items of one line share its height and are centred in it.
  std::vector<std::pair<QLayoutItem*, QRect>> line;
  // Placing waits until the row is complete, because centring needs its final height: a 20-high
  // item in a 30-high row moves down by 5. It must run before lineHeight is reset.
  const auto flush = [&] {
    if (apply)
      for (auto& [item, box] : line)
        item->setGeometry(QRect(QPoint(box.x(), box.y() + (lineHeight - box.height()) / 2), box.size()));
    line.clear();
  };
  for (QLayoutItem* item : items_) {
    if (item->isEmpty()) continue;
    // An item never gets more than the line's width; one that wraps takes the height it needs.
    QSize s = item->sizeHint();
    // The minimum width wins over the cap, so such an item can reach past the area. The width must
    // be settled before the height that depends on it.
    s.setWidth(std::max(std::min(s.width(), area.width()), item->minimumSize().width()));
    if (item->hasHeightForWidth()) s.setHeight(item->heightForWidth(s.width()));
    // The first item of a row never wraps, so one that is too wide leaves no empty row above it.
    // QRect::right() is x + width - 1, hence the + 1.
    if (x > area.x() && x + s.width() > area.right() + 1) {
      flush();
      x = area.x();
      y += lineHeight + vSpacing_;
      lineHeight = 0;
    }
    line.emplace_back(item, QRect(QPoint(x, y), s));
    x += s.width() + hSpacing_;
    lineHeight = std::max(lineHeight, s.height());
  }
  flush();
  return y + lineHeight - rect.y() + m.bottom();
}

// ---- SectionSlider ----

SectionSlider::SectionSlider(const QString& name, double min, double max, int width,
                             std::function<void(double)> onChanged, QWidget* parent)
    : QSlider(Qt::Horizontal, parent), min_(min), max_(max), onChanged_(std::move(onChanged)) {
  setObjectName(name);
  setRange(0, 1000);
  setFixedWidth(width);
  setFocusPolicy(Qt::StrongFocus);
  // Runs only when the whole step changes, so a move that rounds to the current step calls
  // nothing.
  connect(this, &QSlider::valueChanged, this, [this](int v) {
    if (onChanged_) onChanged_(min_ + (max_ - min_) * v / 1000.0);
  });
}

void SectionSlider::setValueQuietly(double value) {
  // Holds back valueChanged, so showing a value from the state does not send it back through
  // onChanged_.
  const QSignalBlocker block(this);
  const double t = max_ > min_ ? (value - min_) / (max_ - min_) : 0;
  // An empty range or a non-finite result goes to the left end, and values outside the range stop
  // at its ends. Over 60..180, 126 becomes step 550.
  setValue(static_cast<int>(std::lround(std::clamp(std::isfinite(t) ? t : 0.0, 0.0, 1.0) * 1000)));
}

// Returns the value of the step, not the exact number set: over 60..180, setting 100.05 lands on
// step 334 and reads back as 100.08.
double SectionSlider::realValue() const { return min_ + (max_ - min_) * value() / 1000.0; }

void SectionSlider::moveTo(double value) {
  const double t = max_ > min_ ? (value - min_) / (max_ - min_) : 0;
  // Signals are not blocked here, so a changed step reaches onChanged_ with the rounded value.
  setValue(static_cast<int>(std::lround(std::clamp(t, 0.0, 1.0) * 1000)));
}

QWidget* makeSectionLibraryPane(app::KavrelController& controller, QWidget* parent) {
  auto* pane = new QWidget(parent);
  pane->setObjectName(QStringLiteral("library"));
  auto* layout = new QVBoxLayout(pane);
  layout->setContentsMargins(10, 10, 10, 10);
  // The browser is a child of the pane and is deleted with it.
  layout->addWidget(new library::CrateBrowser(controller, false, pane));
  return pane;
}

}  // namespace kavrel::widgets
