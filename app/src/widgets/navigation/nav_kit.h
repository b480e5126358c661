#pragma once
// The small kit shared by the navigation views and the command palette: their colours taken by
// the daylight flag, a painted pressable key, and their fonts.

#include <QColor>
#include <QFont>

#include <functional>

#include "design/k_pressable.h"

namespace kavrel::app {
class KavrelController;
}

namespace kavrel::widgets {

struct NavColours {
  bool daylight = false;
  QColor background, surface, plate, outline, ink, muted, faint, accent, onAccent, danger, deckA, deckC;

  static NavColours of(bool daylight);
  static NavColours of(const app::KavrelController& controller);
};

// A key whose face a function paints from the press state; a tap runs its action.
class NavKey : public design::KPressable {
  Q_OBJECT
 public:
  using PaintFn = std::function<void(QPainter&, const QRectF&, const design::PressVisual&)>;
  explicit NavKey(QWidget* parent = nullptr);
  void setPainter(PaintFn paint);
  void setTap(std::function<void()> action);

 protected:
  void paintEvent(QPaintEvent*) override;
  void visualChanged(const design::PressVisual&) override { update(); }

 private:
  PaintFn paint_;
  std::function<void()> tap_;
};

// IBM Plex Sans and the mono readout font, sized in logical pixels.
QFont navSansFont(double size, int weight = 400);
QFont navMonoFont(double size, int weight = 500);

// A style sheet for a scroll view: transparent ground and a thin vertical bar in the outline colour.
QString navScrollSheet(const NavColours& colours, double scale);

// The UI scale of the design scope above `widget`.
double navScale(const QWidget* widget);

}  // namespace kavrel::widgets
