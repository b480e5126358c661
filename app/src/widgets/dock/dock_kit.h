#pragma once
// The dock kit: the small tray, bay and key elements the dock and its bodies build their
// hardware-style panels from. None of them holds state of its own; the caller passes every colour
// and the lit or selected flag, and may change them in place (`setLit`, `setSelected`).
//
// Besides the six console elements there are three helpers the bodies share: a painted text
// (`DockText`), a wrapping row of fixed-size keys (`DockWrap`) and a horizontally scrolling row
// without a visible scroll bar (`HorizontalScroller`; the wheel scrolls it sideways).

#include <QColor>
#include <QFont>
#include <QScrollArea>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

#include "widgets/deck/deck_keys.h"

namespace kavrel::widgets {

// Gives a painted key its natural width (at least `minWidth`) and the given height.
void fitDockKey(DeckKey* key, int height, int minWidth = 0);

// A frame (corner radius 5, edge at 85 %, 6 by 4 px inside) with a header row — a 4 px dot in the
// dot colour, 4 px, the title in the mono style (7.5 px, bold) in the dot colour at 90 % — then,
// 3 px below, the child stretched to the frame's width.
class HardwareSubModule : public QWidget {
  Q_OBJECT
 public:
  HardwareSubModule(const QString& title, QColor dot, QColor fill, QColor edge, QWidget* child,
                    QWidget* parent = nullptr);
  QString title() const { return title_; }
  QWidget* child() const { return child_; }
  static constexpr int kHeaderHeight = 10;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString title_;
  QColor dot_, fill_, edge_;
  QWidget* child_;
};

// A mono text key (8.2 px, bold). Selected: the accent at 18 % as fill, the accent at 65 % as a
// 0.85 px border, the label in the accent; otherwise transparent, the edge at 70 % as border and
// the label in the idle colour.
class BayModeTab : public DeckKey {
  Q_OBJECT
 public:
  BayModeTab(const QString& label, bool selected, QColor accent, QColor idleText, QColor edge,
             std::function<void()> action, QWidget* parent = nullptr);
  void setSelected(bool selected);
  bool selected() const { return selected_; }

 private:
  QString label_;
  bool selected_;
  QColor accent_, idle_, edge_;
};

// A frame (corner radius 6, edge at 85 %, 3 by 2 px inside) around a row that scrolls sideways.
class RecessedTray : public QWidget {
  Q_OBJECT
 public:
  RecessedTray(QColor fill, QColor edge, QWidget* child, QWidget* parent = nullptr);
  QWidget* child() const { return child_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QColor fill_, edge_;
  QWidget* child_;
};

// A vertical line 1 px wide and 13 px high in the colour at 70 %, 3 px margin on each side.
class TraySep : public QWidget {
  Q_OBJECT
 public:
  explicit TraySep(QColor colour, QWidget* parent = nullptr);
  QColor colour() const { return colour_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QColor colour_;
};

// A text key (8.8 px, bold, 1 px margin each side). Lit: the accent at 22 % as fill, the accent at
// 60 % as a 0.85 px border, the label in the accent; unlit: transparent, the label in the idle
// colour at 88 %.
class TrayKey : public DeckKey {
  Q_OBJECT
 public:
  TrayKey(const QString& label, bool lit, QColor accent, QColor idle, std::function<void()> action,
          QWidget* parent = nullptr);
  void setLit(bool lit);
  bool lit() const { return lit_; }
  static constexpr int kMargin = 1;

 private:
  QString label_;
  bool lit_;
  QColor accent_, idle_;
};

// A 4.5 px round LED (the LED colour while lit, the idle colour at 30 % otherwise), 3 px, and the
// label (8.6 px; bold in the lit text colour while lit, medium in the idle colour otherwise).
class TrayLedKey : public DeckKey {
  Q_OBJECT
 public:
  TrayLedKey(const QString& label, bool lit, QColor led, QColor litText, QColor idle, std::function<void()> action,
             QWidget* parent = nullptr);
  void setLit(bool lit);
  bool lit() const { return lit_; }
  QColor ledColour() const;
  QColor labelColour() const;
  QFont labelFont() const;
  static constexpr double kLedSize = 4.5;
  static constexpr double kGap = 3;
  static constexpr double kInset = 4;

 private:
  void paintKey(QPainter& p, const QRectF& box) const;

  QString label_;
  bool lit_;
  QColor led_, litText_, idle_;
};

// A single line of painted text, sized to it.
class DockText : public QWidget {
  Q_OBJECT
 public:
  DockText(const QString& text, QFont font, QColor colour, QWidget* parent = nullptr);
  void setText(const QString& text);
  void setColour(QColor colour);
  QString text() const { return text_; }
  QColor colour() const { return colour_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString text_;
  QFont font_;
  QColor colour_;
};

// Fixed-size children left to right, wrapping onto further lines when the width runs out.
class DockWrap : public QWidget {
  Q_OBJECT
 public:
  explicit DockWrap(int spacing = 6, int runSpacing = 6, QWidget* parent = nullptr);
  // Takes ownership.
  void addWidget(QWidget* child);
  const std::vector<QWidget*>& items() const { return items_; }
  // Re-reads the children's sizes (after a key changed its width).
  void relayout();

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  int place(int width, bool apply) const;

  int spacing_, runSpacing_;
  std::vector<QWidget*> items_;
};

// Lets the panel behind a scroll area show through its viewport and the widget it scrolls.
void makeDockScrollTransparent(QScrollArea* area);

// A row that scrolls sideways when it does not fit; no scroll bar shows, the wheel scrolls it.
class HorizontalScroller : public QScrollArea {
  Q_OBJECT
 public:
  explicit HorizontalScroller(QWidget* row, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void wheelEvent(QWheelEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
};

}  // namespace kavrel::widgets
