#pragma once
// A compact crossfader drawn like the slot of a hardware mixer: scale ticks, the slot, a cap that
// follows the position, an optional marker, a lit bar while a fusion mode is armed, and a label
// line under it ("A", the curve or fusion name, "B"). It holds no state: the owner passes the
// position in and gets new positions through onChanged. Measures are logical pixels; the design
// scale does not apply.

#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QPainter;

namespace kavrel::widgets {

struct KavrelCrossfaderPainter {
  double value = 0.5;
  double markerValue = 0.5;
  bool showMarker = false;
  QColor slot;
  QColor lightCapOutline;
  QColor deckA;
  QColor deckB;
  QColor deckC;
  bool daylight = false;
  bool fusionArmed = false;

  // The drawn travel of a band `width` wide and the x of a position on it.
  static double travel(double width) { return std::max(10.0, width - 24); }
  static double xFor(double width, double v) { return 12 + v * travel(width); }
  // Cap width for a band `height` high: height - 2 kept within 16..24.
  static double capWidth(double height);
  void paint(QPainter& painter, QSizeF size) const;
  bool operator==(const KavrelCrossfaderPainter&) const = default;
};

class KavrelCrossfaderBand;

class KavrelCrossfader : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kBandHeight = 28;
  static constexpr double kWidthBeforeLayout = 180;

  KavrelCrossfader(double value, double markerValue, bool showMarker, const QString& curveName, bool daylight,
                   std::function<void(double)> onChanged, bool fusionArmed = false,
                   std::optional<QString> fusionLabel = std::nullopt, QWidget* parent = nullptr);

  void setValue(double value);
  void setMarker(double markerValue, bool showMarker);
  void setCurveName(const QString& curveName);
  void setDaylight(bool daylight);
  void setFusion(bool armed, std::optional<QString> label);

  double value() const { return value_; }
  // "XFADER · SMOOTH", or "XFADER · " + the fusion label while armed.
  QString centreText() const;
  QColor centreColour() const;
  KavrelCrossfaderPainter painter() const;
  // The gesture travel: max(80, width - 24), with the width 180 before the first layout.
  double gestureTravel() const;
  QWidget* band() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  friend class KavrelCrossfaderBand;
  void tapDown(double x);
  void dragBy(double dx);
  void doubleTap();
  void refreshLabels();

  double value_;
  double markerValue_;
  bool showMarker_;
  QString curveName_;
  bool daylight_;
  std::function<void(double)> onChanged_;
  bool fusionArmed_;
  std::optional<QString> fusionLabel_;
  std::optional<double> laidOutWidth_;
  KavrelCrossfaderBand* band_;
  QWidget* labelA_;
  QWidget* centre_;
  QWidget* labelB_;
};

}  // namespace kavrel::widgets
