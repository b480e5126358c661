#pragma once
// The key filter drawn as a Camelot wheel: minor keys on the inner ring, major keys on the outer
// ring, dots on the keys the loaded decks are heard in. A tap sets the library's key filter (the
// same key again clears it); the mode buttons choose the exact key or its harmonic
// neighbourhood. Shown as a layer over the window, dismissed by a press outside its box. It
// does not listen to the library or the decks: it refreshes after its own actions.

#include <QPointF>
#include <QString>
#include <QWidget>

#include <optional>
#include <set>

namespace kavrel::app {
class KavrelController;
class LibraryViewState;
}  // namespace kavrel::app

namespace kavrel::widgets {

class CamelotWheelFilterDialog : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWheelSide = 276;
  static constexpr int kBoxWidth = 320;

  // A layer over `from`'s window, shown at once.
  static CamelotWheelFilterDialog* open(QWidget* from, app::KavrelController& controller, app::LibraryViewState& view);
  CamelotWheelFilterDialog(app::KavrelController& controller, app::LibraryViewState& view, QWidget* parent);

  // The code ("01A".."12B") under a point of a wheel `side` wide; none off the rings.
  static std::optional<QString> codeAt(QPointF pos, double side = kWheelSide);
  // The fill opacity of a sector.
  static double sectorOpacity(const QString& code, const std::optional<QString>& selected, bool harmonic);
  // The two-digit codes of the loaded decks' audible keys.
  static std::set<QString> activeKeys(const app::KavrelController& controller);

  bool harmonicMode() const { return harmonic_; }
  QWidget* box() const { return box_; }
  QWidget* wheel() const { return wheel_; }
  // Runs the tap of a point in the wheel's box.
  void handleTap(QPointF pos);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  void build();
  void scheduleBuild();
  void setMode(bool harmonic);

  app::KavrelController& controller_;
  app::LibraryViewState& view_;
  bool harmonic_ = false;
  QWidget* box_ = nullptr;
  QWidget* wheel_ = nullptr;
};

}  // namespace kavrel::widgets
