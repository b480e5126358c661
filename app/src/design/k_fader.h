#pragma once
// The straight-travel control (a cap sliding along a track), its painter, and the two views
// built on it: the vertical channel fader and the horizontal crossfader between two deck tags.

#include <QColor>
#include <QSizeF>
#include <optional>
#include <vector>

#include "design/k_control.h"

class QPainter;

namespace kavrel::design {

class KFocusFrame;
class KLabel;

enum class KAxis { vertical, horizontal };

struct KFaderMark {
  double position = 0;
  bool operator==(const KFaderMark&) const = default;
};

struct KFaderPainter {
  KAxis axis = KAxis::vertical;
  double value = 0;
  double length = 0;  // logical pixels
  double capThickness = 22;
  double capBreadth = 30;
  double tickLength = 5;
  std::vector<KFaderMark> marks;
  QColor trackFill;
  QColor trackLine;
  QColor capFill;
  QColor capLine;
  std::optional<QColor> capRim;
  QColor accent;
  QColor tickColour;
  double hairline = 1;
  double scale = 1;

  void paint(QPainter& painter, QSizeF size) const;
  bool operator==(const KFaderPainter&) const = default;
};

class KLinearControl : public KTravelControl {
  Q_OBJECT
 public:
  KLinearControl(KAxis axis, double value, std::function<void(double)> onChanged,
                 double resetValue, double length, std::function<void()> onGestureStart,
                 std::function<void()> onGestureEnd, QWidget* parent = nullptr);

  KAxis axis() const { return axis_; }
  void setLength(double length);
  double length() const { return length_; }
  void setMarks(std::vector<KFaderMark> marks);
  void setAccent(std::optional<QColor> accent);
  // The painter for the present state, design scope and palette.
  KFaderPainter painter() const;
  // Logical pixels of the drawn travel (length x scale).
  double travelPixels() const;
  KFocusFrame* focusFrame() const { return frame_; }

  QSize sizeHint() const override { return boxSize(); }

 protected:
  double axisDistance(QPointF d) const override;
  double pixelsPerTravel() const override { return travelPixels(); }
  double wheelDelta(QPoint angle) const override;
  void lookChanged() override;
  QSize boxSize() const override;
  void paintEvent(QPaintEvent*) override;

 private:
  KAxis axis_;
  double length_;
  std::vector<KFaderMark> marks_;
  std::optional<QColor> accent_;
  KFocusFrame* frame_ = nullptr;
};

// The vertical channel fader: no centre detent.
class KFader : public KLinearControl {
  Q_OBJECT
 public:
  KFader(double value, std::function<void(double)> onChanged, double resetValue, double length,
         std::vector<KFaderMark> marks, std::optional<QColor> accent, const QString& semanticLabel,
         std::function<void()> onGestureStart, std::function<void()> onGestureEnd,
         QWidget* parent = nullptr);
};

// The crossfader: tag A, the horizontal control (reset 0.5, a mark and a detent at the centre),
// tag B.
class KCrossfader : public QWidget {
  Q_OBJECT
 public:
  KCrossfader(double value, std::function<void(double)> onChanged, double length,
              const QString& labelA, const QString& labelB, const QColor& colourA,
              const QColor& colourB, const QString& semanticLabel,
              std::function<void()> onGestureStart, std::function<void()> onGestureEnd,
              QWidget* parent = nullptr);
  KLinearControl* control() const { return control_; }
  void setValue(double value) { control_->setValue(value); }

 protected:
  bool event(QEvent* e) override;

 private:
  void restyle();
  KLinearControl* control_;
  KLabel* tagA_;
  KLabel* tagB_;
  QColor colourA_;
  QColor colourB_;
};

}  // namespace kavrel::design
