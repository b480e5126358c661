#pragma once
// The rotary control: a dial with a 270-degree arc driven by vertical drags, wheel, keys and
// accessibility steps; its painter; and the taper that maps travel to a control range's units.

#include <QColor>
#include <QSizeF>
#include <optional>

#include "design/control_spec.h"
#include "design/k_control.h"

class QPainter;

namespace kavrel::design {

// Travel 0..1 to units in two linear halves around the spec's centre (travel 0.5).
class KnobTaper {
 public:
  explicit KnobTaper(ControlSpec spec) : spec_(std::move(spec)) {}
  const ControlSpec& spec() const { return spec_; }
  double toKnob(double x) const;
  double fromKnob(double t) const;
  // The travel after `steps` (fractional) unit steps; a step across the centre stops there.
  double step(double t, double steps) const;

 private:
  ControlSpec spec_;
};

struct KKnobPainter {
  double diameter = 0;  // logical pixels
  std::optional<QColor> focusColour;
  double ringWidth = 2;
  double ringGap = 2;
  QColor focusedFace;
  double value = 0;
  bool centreDetent = false;
  QColor bodyFill;
  QColor bodyLine;
  QColor trackColour;
  QColor accent;
  QColor pointerColour;
  double hairline = 1;
  double scale = 1;

  double arcWidth() const;
  double bodyRadius() const;
  double focusRingRadius() const;
  // The value arc as (start, sweep) in degrees clockwise from the positive x axis; none when the
  // value sits at the arc start.
  std::optional<std::pair<double, double>> valueArc() const;
  void paint(QPainter& painter, QSizeF size) const;
  bool operator==(const KKnobPainter&) const = default;
};

class KKnob : public KTravelControl {
  Q_OBJECT
 public:
  using Stepper = std::function<double(double travel, double steps)>;
  using ValueText = std::function<QString(double travel)>;

  KKnob(double value, std::function<void(double)> onChanged, double resetValue, bool centreDetent,
        double diameter, QWidget* parent = nullptr);

  void setDiameter(double diameter);
  void setAccent(std::optional<QColor> accent);
  void setStepper(Stepper stepper) { stepper_ = std::move(stepper); }
  void setDetentWidth(double width) { detentWidth_ = width; }
  void setValueText(ValueText valueText) { valueText_ = std::move(valueText); }
  // Uses the taper's unit step for keys, wheel and accessibility steps.
  void useTaper(const KnobTaper& taper);

  KKnobPainter painter() const;
  QString valueText(double travel) const override;
  QSize sizeHint() const override { return boxSize(); }

 protected:
  double axisDistance(QPointF d) const override { return -d.y(); }
  double pixelsPerTravel() const override;
  double detentWidth() const override { return detentWidth_; }
  double wheelDelta(QPoint angle) const override { return angle.y(); }
  double keyStep(const QKeyEvent& e, bool shift, double keyValue) const override;
  double stepped(double x) const override;
  QSize boxSize() const override;
  void paintEvent(QPaintEvent*) override;

 private:
  double diameter_;
  std::optional<QColor> accent_;
  Stepper stepper_;
  double detentWidth_ = KControlRules::kDefaultDetentWidth;
  ValueText valueText_;
};

}  // namespace kavrel::design
