#pragma once
// Segmented control (one value out of a few labelled segments), panel and the product mark.

#include <QList>
#include <QPair>
#include <QVariant>
#include <QWidget>
#include <functional>

#include "design/k_pressable.h"

namespace kavrel::design {

class KSegmented;

// Corner radii of a segment: which corners round for its position in the row or column.
struct SegmentCorners {
  bool topLeft = false;
  bool topRight = false;
  bool bottomRight = false;
  bool bottomLeft = false;
  friend bool operator==(const SegmentCorners&, const SegmentCorners&) = default;
};
SegmentCorners segmentCorners(int index, int count, Qt::Orientation axis);

// Index the arrow keys move to from `current` (-1 when nothing matches): +1 or -1, clamped.
int segmentIndexAfterArrow(int current, int count, int step);

class KSegment : public KPressable {
  Q_OBJECT
 public:
  KSegment(KSegmented* owner, int index, const QString& label);
  int index() const { return index_; }
  QString label() const { return label_; }
  bool isSelected() const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  KSegmented* owner_;
  int index_;
  QString label_;
};

class KSegmented : public QWidget {
  Q_OBJECT
 public:
  using Segments = QList<QPair<QVariant, QString>>;
  KSegmented(Segments segments, QVariant selected, std::function<void(const QVariant&)> onChanged,
             Qt::Orientation axis = Qt::Horizontal, QWidget* parent = nullptr);

  void setSelected(const QVariant& selected);
  QVariant selected() const { return selected_; }
  int selectedIndex() const;
  Qt::Orientation axis() const { return axis_; }
  int count() const { return static_cast<int>(segments_.size()); }
  KSegment* segment(int index) const { return buttons_.value(index); }
  QWidget* well() const { return well_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void resizeEvent(QResizeEvent*) override;
  bool event(QEvent* e) override;

 private:
  friend class KSegment;
  void relayout();
  void choose(int index);

  Segments segments_;
  QVariant selected_;
  std::function<void(const QVariant&)> onChanged_;
  Qt::Orientation axis_;
  QWidget* well_;
  QWidget* wellEdge_;
  QList<KSegment*> buttons_;
};

// A padded, outlined box on the surface (or, raised, plate) colour.
class KPanel : public QWidget {
  Q_OBJECT
 public:
  explicit KPanel(QWidget* child = nullptr, bool raised = false, double padding = 12,
                  QWidget* parent = nullptr);
  void setChild(QWidget* child);
  QWidget* child() const { return child_; }
  bool raised() const { return raised_; }
  double padding() const { return padding_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  bool event(QEvent* e) override;

 private:
  void applyPadding();
  QWidget* child_ = nullptr;
  bool raised_;
  double padding_;
};

// The product mark: four horizontal layers on a 15 x 15 grid, the third in the accent colour.
struct KavrelMarkLayer {
  int rowFrom, rowTo, colFrom, colTo;
  bool accent;
};
inline constexpr KavrelMarkLayer kKavrelMarkLayers[4] = {
    {0, 3, 0, 15, false}, {4, 7, 0, 9, false}, {8, 11, 6, 15, true}, {12, 15, 0, 15, false}};
// Rectangle of a layer in a painted square of `side` pixels.
QRectF kavrelMarkLayerRect(const KavrelMarkLayer& layer, double side);

class KavrelMark : public QWidget {
  Q_OBJECT
 public:
  explicit KavrelMark(double size = 24, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  double size_;
};

}  // namespace kavrel::design
