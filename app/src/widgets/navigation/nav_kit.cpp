/*
 * Resolves the design palette of one theme into plain colours for the navigation views and
 * supplies a key whose look and action are handed in as functions. NavKey keeps both functions and
 * calls them late: the painter on a repaint, the action on a press. The fonts come from the deck
 * helpers, so navigation and deck text share one source.
 */
#include "widgets/navigation/nav_kit.h"

#include <QPainter>

#include <cmath>

#include "controller/kavrel_controller.h"
#include "design/kavrel_design.h"
#include "theme/kavrel_theme.h"
#include "widgets/deck/deck_colours.h"

namespace kavrel::widgets {

NavColours NavColours::of(bool daylight) {
  const design::KavrelPalette& p =
      design::KavrelPalette::of(daylight ? design::KavrelThemeId::daylight : design::KavrelThemeId::obsidian);
  NavColours c;
  c.daylight = daylight;
  c.background = design::tokenColor(p.background);
  c.surface = design::tokenColor(p.surface);
  c.plate = design::tokenColor(p.plate);
  c.outline = design::tokenColor(p.outline);
  c.ink = design::tokenColor(p.ink);
  c.muted = design::tokenColor(p.inkDim);
  c.faint = design::tokenColor(p.inkFaint);
  c.accent = design::tokenColor(p.accent);
  c.onAccent = design::tokenColor(p.onAccent);
  c.danger = design::tokenColor(p.danger);
  c.deckA = theme::KavrelTheme::deckColor(0, daylight);
  c.deckC = theme::KavrelTheme::deckColor(2, daylight);
  return c;
}

NavColours NavColours::of(const app::KavrelController& controller) { return of(controller.state().daylightTheme); }

NavKey::NavKey(QWidget* parent) : design::KPressable(parent) {
  setTightPlate(true);
  // The action is looked up when the press happens, so setTap may be called after construction or
  // again later; a key without one ignores the press.
  setOnPressed([this] {
    if (tap_) tap_();
  });
}

void NavKey::setPainter(PaintFn paint) {
  paint_ = std::move(paint);
  update();
}

void NavKey::setTap(std::function<void()> action) { tap_ = std::move(action); }

void NavKey::paintEvent(QPaintEvent*) {
  if (!paint_) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  paint_(p, QRectF(0, 0, width(), height()), visual());
}

QFont navSansFont(double size, int weight) { return deckSansFont(size, weight); }
QFont navMonoFont(double size, int weight) { return deckMonoFont(size, weight); }

QString navScrollSheet(const NavColours& c, double s) {
  // Bar width and corner radius follow the scale and are rounded to whole pixels: 8 and 2 at scale
  // 1, 12 and 3 at scale 1.5. The margin and the minimum handle height stay fixed. QColor::name()
  // writes the colour without its alpha.
  return QStringLiteral(
             "QAbstractScrollArea { background: transparent; border: none; }"
             " QScrollBar:vertical { background: transparent; width: %1px; margin: 2px; }"
             " QScrollBar::handle:vertical { background: %2; border-radius: %3px; min-height: 24px; }"
             " QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
             " QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
      .arg(std::lround(8 * s))
      .arg(c.outline.name())
      .arg(std::lround(2 * s));
}

double navScale(const QWidget* widget) { return design::KavrelDesign::of(widget).scale; }

}  // namespace kavrel::widgets
