/*
 * Draws the section rail and animates its width, taking the active section and expanded flag from
 * the controller. Taps only call the controller; its changed signal leads to rebuild(), which
 * starts a width animation if the target moved and repaints the keys. Each animation step goes
 * through applyWidth(), which stores the exact width, fixes the widget's width and calls
 * layoutRows(). The key painters read controller state and width_ at paint time, so a repaint is
 * enough to bring them up to date.
 */
#include "widgets/navigation/left_studio_rail.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QScrollArea>
#include <QVariantAnimation>

#include <cmath>

#include "controller/kavrel_controller.h"
#include "widgets/navigation/nav_icons.h"
#include "widgets/navigation/nav_kit.h"

namespace kavrel::widgets {

using app::KavrelStudioSection;

namespace {

// The switch has no default, so a compiler can warn when a section is added without an icon. The
// return after it covers values outside the enumerators.
NavIcon sectionIcon(KavrelStudioSection section) {
  switch (section) {
    case KavrelStudioSection::perform: return NavIcon::album;
    case KavrelStudioSection::library: return NavIcon::musicLibrary;
    case KavrelStudioSection::studio: return NavIcon::grid;
    case KavrelStudioSection::remixLab: return NavIcon::layers;
    case KavrelStudioSection::vocalBooth: return NavIcon::microphone;
    case KavrelStudioSection::aiWing: return NavIcon::sparkle;
    case KavrelStudioSection::settings: return NavIcon::gear;
  }
  return NavIcon::album;
}

// These are design units. layoutRows() multiplies each by navScale() and rounds it to whole
// pixels.
constexpr double kTopGap = 6;
constexpr double kExpandHeight = 28;
constexpr double kListGap = 8;
constexpr double kRowHeight = 36;
constexpr double kRowSpacing = 4;
constexpr double kSideInset = 6;

}  // namespace

LeftStudioRail::LeftStudioRail(app::KavrelController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
  setObjectName(QStringLiteral("left_studio_rail"));

  expand_ = new NavKey(this);
  expand_->setObjectName(QStringLiteral("left_rail_expand_btn"));
  expand_->setPainter([this](QPainter& p, const QRectF& box, const design::PressVisual& v) {
    const NavColours c = NavColours::of(controller_);
    if (v.hovered || v.pressed) {
      p.setPen(Qt::NoPen);
      p.setBrush(c.plate);
      p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 6, 6);
    }
    const double side = 16 * navScale(this);
    const NavIcon icon = controller_.state().railExpanded ? NavIcon::chevronLeft : NavIcon::chevronRight;
    paintNavIcon(p, icon, QRectF(box.center().x() - side / 2, box.center().y() - side / 2, side, side), c.muted);
  });
  expand_->setTap([c = &controller_] { c->toggleRailExpanded(); });

  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // layoutRows() sizes the host itself; a resizable one would be fitted to the viewport by the
  // scroll area.
  scroll_->setWidgetResizable(false);
  // Transparent backgrounds let the surface colour from paintEvent() show behind the rows.
  scroll_->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  // Created without a parent because setWidget() takes ownership.
  rowsHost_ = new QWidget();
  rowsHost_->setAttribute(Qt::WA_TranslucentBackground);
  scroll_->setWidget(rowsHost_);

  // Rows are stored in the order of kStudioSections, but sectionRow() indexes them by enum value.
  // The list must therefore follow the enum's order and must not exceed the size of rows_.
  std::size_t i = 0;
  for (KavrelStudioSection section : app::kStudioSections) {
    auto* row = new NavKey(rowsHost_);
    row->setObjectName(QStringLiteral("rail_section_") + app::studioSectionName(section));
    row->setToolTip(app::studioSectionLabel(section));
    row->setSemanticLabel(app::studioSectionLabel(section));
    row->setPainter([this, section](QPainter& p, const QRectF& box, const design::PressVisual& v) {
      const NavColours c = NavColours::of(controller_);
      const double s = navScale(this);
      const bool active = controller_.state().activeSection == section;
      const QRectF plate = box.adjusted(0.5, 0.5, -0.5, -0.5);
      // The active plate wins over the hover plate, so hovering the current section does not
      // change its look.
      if (active) {
        QColor fill = c.deckA, edge = c.deckA;
        fill.setAlphaF(0.16);
        edge.setAlphaF(0.65);
        p.setPen(QPen(edge, 1));
        p.setBrush(fill);
        p.drawRoundedRect(plate, 8 * s, 8 * s);
      } else if (v.hovered || v.pressed) {
        p.setPen(Qt::NoPen);
        p.setBrush(c.plate);
        p.drawRoundedRect(plate, 8 * s, 8 * s);
      }
      const double icon = 17 * s;
      const QColor iconColour = active ? c.deckA : c.muted;
      if (!labelsShown()) {
        paintNavIcon(p, sectionIcon(section), QRectF(box.center().x() - icon / 2, box.center().y() - icon / 2, icon, icon),
                     iconColour);
        return;
      }
      const double left = 10 * s;
      paintNavIcon(p, sectionIcon(section), QRectF(left, box.center().y() - icon / 2, icon, icon), iconColour);
      p.setFont(navSansFont(11 * s, active ? 700 : 500));
      p.setPen(active ? c.ink : c.muted);
      // At scale 1 and full width the row is 135 wide: the text starts at 10 + 17 + 8 = 35 and is
      // 135 - 10 - 17 - 14 = 94 wide, leaving 6 free on the right. max() covers rows narrower than
      // that, and longer labels end in an ellipsis.
      const QRectF text(left + icon + 8 * s, box.top(), std::max(0.0, box.width() - left - icon - 14 * s), box.height());
      p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                 QFontMetricsF(p.font()).elidedText(app::studioSectionLabel(section), Qt::ElideRight, text.width()));
    });
    row->setTap([this, section] { tapSection(section); });
    rows_[i++] = row;
  }

  animation_ = new QVariantAnimation(this);
  animation_->setDuration(kAnimationMs);
  animation_->setEasingCurve(QEasingCurve::Linear);
  connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) { applyWidth(value.toDouble()); });

  connect(&controller_, &app::KavrelController::changed, this, &LeftStudioRail::rebuild);
  rebuild();
}

NavKey* LeftStudioRail::sectionRow(KavrelStudioSection section) const {
  return rows_[static_cast<std::size_t>(section)];
}

// Expanding at scale 1 runs linearly from 48 to 148, so labels appear at 108, 60 % of the way or
// about 96 ms in. On collapse the flag is already false and they go at once. The small tolerance
// keeps floating-point error from hiding them exactly at the limit.
bool LeftStudioRail::labelsShown() const {
  return controller_.state().railExpanded && width_ >= kLabelMinWidth * navScale(this) - 1e-9;
}

// The AI wing is a shortcut that sets two things, the perform section and then its layout mode;
// aiWing itself is not passed to setActiveSection() here. Other sections leave the layout mode
// alone.
void LeftStudioRail::tapSection(KavrelStudioSection section) {
  app::KavrelController& c = controller_;
  if (section == KavrelStudioSection::aiWing) {
    // The AI wing is the AI studio layout of the perform section.
    c.setActiveSection(KavrelStudioSection::perform);
    c.setLayoutMode(app::KavrelLayoutMode::aiStudio);
    return;
  }
  c.setActiveSection(section);
}

void LeftStudioRail::rebuild() {
  const double s = navScale(this);
  const double target = (controller_.state().railExpanded ? kExpandedWidth : kCollapsedWidth) * s;
  // The initial target_ of -1 marks the first call, which takes its width at once instead of
  // animating from 0.
  if (target_ < 0) {
    target_ = target;
    applyWidth(target);
  } else if (target != target_) {
    // The animation starts from the present width, not from the old end. A toggle back at width 98
    // runs from 98 to 48 without a jump, again over the full 160 ms. Notifications that leave the
    // target unchanged do not come here, so they cannot restart a running animation.
    target_ = target;
    animation_->stop();
    animation_->setStartValue(width_);
    animation_->setEndValue(target);
    animation_->start();
  }
  expand_->setSemanticLabel(controller_.state().railExpanded ? QStringLiteral("Collapse rail") : QStringLiteral("Expand rail"));
  expand_->update();
  std::size_t i = 0;
  for (KavrelStudioSection section : app::kStudioSections) {
    rows_[i]->setSelectedState(controller_.state().activeSection == section);
    rows_[i++]->update();
  }
}

void LeftStudioRail::applyWidth(double width) {
  // Has to be stored first: layoutRows() and labelsShown() read width_, and setFixedWidth() can
  // itself lead to a resize event that lays the rows out.
  width_ = width;
  setFixedWidth(static_cast<int>(std::lround(width)));
  layoutRows();
  // Label visibility depends on the unrounded width, which can pass its limit while the rounded
  // row geometry stays the same, so the repaint is requested explicitly.
  for (NavKey* row : rows_) row->update();
}

// Places everything from width_ and the scale. At scale 1 and width 48 the expand key sits at y 6
// with height 28, the list starts at 6 + 28 + 8 = 42, and rows are 48 - 12 - 1 = 35 wide, 40
// apart. The extra pixel taken off keeps the children clear of the last column, where paintEvent()
// draws the outline.
void LeftStudioRail::layoutRows() {
  const double s = navScale(this);
  const int w = static_cast<int>(std::lround(width_));
  const int inset = static_cast<int>(std::lround(kSideInset * s));
  const int top = static_cast<int>(std::lround(kTopGap * s));
  const int expandH = static_cast<int>(std::lround(kExpandHeight * s));
  expand_->setGeometry(inset, top, std::max(0, w - 2 * inset - 1), expandH);
  const int listTop = top + expandH + static_cast<int>(std::lround(kListGap * s));
  scroll_->setGeometry(0, listTop, std::max(0, w - 1), std::max(0, height() - listTop));
  const int rowH = static_cast<int>(std::lround(kRowHeight * s));
  const int spacing = static_cast<int>(std::lround(kRowSpacing * s));
  const int rowW = std::max(0, w - 2 * inset - 1);
  int y = 0;
  for (NavKey* row : rows_) {
    row->setGeometry(inset, y, rowW, rowH);
    y += rowH + spacing;
  }
  // The gap after the last row is taken off again: seven rows at scale 1 give 280 - 4 = 276. When
  // this is taller than the scroll area, the list scrolls.
  rowsHost_->resize(std::max(0, w - 1), std::max(0, y - spacing));
}

void LeftStudioRail::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const NavColours c = NavColours::of(controller_);
  p.fillRect(rect(), c.surface);
  const double s = navScale(this);
  p.fillRect(QRectF(width() - 1 * s, 0, 1 * s, height()), c.outline);
}

// Needed for height changes, which alter the scroll area's share; the width still comes from
// width_.
void LeftStudioRail::resizeEvent(QResizeEvent*) { layoutRows(); }

}  // namespace kavrel::widgets
