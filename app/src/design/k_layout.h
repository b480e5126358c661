#pragma once
// Geometry and look of a key: the visual state record, the plate style table, the plate widget
// with its edge, and the layout rules of the hit box, the key content and the busy clearance.

#include <QMarginsF>
#include <QRectF>
#include <QSizeF>
#include <QWidget>
#include <optional>

#include "design/kavrel_design.h"

class QPainter;

namespace kavrel::design {

struct PressVisual {
  bool pressed = false;
  bool hovered = false;
  bool focused = false;  // focused and the focus highlight follows the keyboard
  bool disabled = false;
  friend bool operator==(const PressVisual&, const PressVisual&) = default;
};

enum class KKeyKind { ground, key, quiet, amberPrimary };

struct KPlateStyle {
  QColor fill;
  std::optional<QColor> edge;
  QColor label;
  bool dashed = false;
  friend bool operator==(const KPlateStyle&, const KPlateStyle&) = default;
};

KPlateStyle plateStyleFor(const KavrelPalette& palette, const PressVisual& visual,
                          KKeyKind kind = KKeyKind::key, bool on = false, bool selected = false);

// Hit box: the plate keeps its size, the box grows to at least minHit each way (within `bounds`,
// the largest size the parent allows) and the plate sits centred in it.
struct HitBoxLayout {
  QSizeF box;
  QRectF plate;
};
HitBoxLayout layoutHitBox(QSizeF plate, double minHit, QSizeF bounds = QSizeF(1e9, 1e9));

// Key content: an optional leading mark and a label inside a box of `width` x `height`.
struct KeyContentInput {
  double maxWidth = 0;             // width limit handed to the content
  std::optional<QSizeF> leading;   // natural size of the leading mark
  double labelMaxWidth = 0;        // label width on one line
  double labelMinWidth = 0;        // widest unbreakable part of the label
  double inset = 0;
  double gap = 0;
};
struct KeyContentLayout {
  double labelWidth = 0;
  double gap = 0;
  double contentWidth = 0;  // leading + gap + label
  double width = 0;         // own width: content + 2 x inset, within maxWidth
  QRectF leading;           // x positions only until placed with place()
  QRectF label;
  // Places both children vertically centred in `height` once the label height is known.
  void place(double height, double labelHeight);
};
KeyContentLayout layoutKeyContent(const KeyContentInput& in);
double keyContentMinWidth(const KeyContentInput& in);
double keyContentMaxWidth(const KeyContentInput& in);

// Busy clearance: the child's rectangle inside an own height that reserves `room` below.
QRectF placeBusyClear(QSizeF own, QSizeF child, double room);

// The plate edge: a solid or dashed rounded-rectangle stroke inside `rect`.
void paintPlateEdge(QPainter& painter, const QRectF& rect, const QColor& edge, bool dashed,
                    double radius, double strokeWidth);

// A key's plate: fill with rounded corners, padding, busy room and one content widget, with the
// edge painted in front of the content.
class KKeyPlate : public QWidget {
  Q_OBJECT
 public:
  explicit KKeyPlate(QWidget* parent = nullptr);

  void setPlateStyle(const KPlateStyle& style);
  const KPlateStyle& plateStyle() const { return style_; }
  void setPadding(const QMarginsF& padding);
  void setMinimumPlateSize(QSizeF size);  // design-scaled minimums; no maximum
  void setReserveBusyRoom(bool reserve);
  // Takes ownership of `content` (may be null).
  void setContent(QWidget* content);
  QWidget* content() const { return content_; }

  double radius() const;
  double busyRoom() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  bool event(QEvent* e) override;

 private:
  void relayout();

  KPlateStyle style_;
  QMarginsF padding_;
  QSizeF minSize_;
  bool reserveBusyRoom_ = false;
  QWidget* content_ = nullptr;
  QWidget* edge_ = nullptr;
};

// One-line (or wrapped) text in a text style. `_keyLabel` rule: aligned to the start when the
// text has neither a space nor a hyphen, else by `align`.
class KLabel : public QWidget {
  Q_OBJECT
 public:
  explicit KLabel(const QString& text, QWidget* parent = nullptr);
  void setText(const QString& text);
  QString text() const { return text_; }
  void setTextStyle(const KTextStyle& style);
  const KTextStyle& textStyle() const { return style_; }
  void setAlign(Qt::Alignment align) { align_ = align; update(); }
  void setElide(bool elide) { elide_ = elide; updateGeometry(); update(); }
  Qt::Alignment effectiveAlignment() const;

  double naturalWidth() const;   // longest line
  double minimumWidth() const;   // widest word
  double heightFor(double width) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return !elide_; }
  int heightForWidth(int w) const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString text_;
  KTextStyle style_;
  Qt::Alignment align_ = Qt::AlignHCenter;
  bool elide_ = false;
};

// A box filled with one colour of its design scope's palette (`&KavrelPalette::surface`),
// read at every paint, so a theme change shows without rebuilding the box.
class KFill : public QWidget {
  Q_OBJECT
 public:
  KFill(QRgb KavrelPalette::*token, QWidget* parent = nullptr);
  QColor colour() const;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QRgb KavrelPalette::*token_;
};

// Leading mark + label with an inset, after the key content rule.
class KKeyContent : public QWidget {
  Q_OBJECT
 public:
  KKeyContent(KLabel* label, double inset, double gap = 0, QWidget* leading = nullptr,
              QWidget* parent = nullptr);
  void setInset(double inset, double gap);
  KLabel* label() const { return label_; }
  QWidget* leading() const { return leading_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  KeyContentInput input(double maxWidth) const;
  KLabel* label_;
  QWidget* leading_;
  double inset_;
  double gap_;
};

}  // namespace kavrel::design
