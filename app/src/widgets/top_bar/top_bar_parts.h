#pragma once
// The top bar's painted parts: the key (a pressable whose face a function draws from the press
// state), the recessed bay that holds a row of keys, the divider between keys, a painted text run
// and the brand tile. None of them keeps state of the controller: faces, labels and texts are
// read through functions each time the bar refreshes.

#include <QColor>
#include <QFont>
#include <QWidget>

#include <functional>
#include <optional>

#include "design/k_pressable.h"
#include "theme/console_palette.h"

class QHBoxLayout;
class QPainter;

namespace kavrel::design {
class KFocusFrame;
}

namespace kavrel::widgets {

enum class TopBarIcon {
  none,
  sparkle,
  library,
  collapse,
  agenda,
  moon,
  sun,
  cast,
  usb,
  tune,
  bluetooth,
  bluetoothConnected,
  person,
  search,
  cloud,
  addLibrary,
  dot,
};

// Paints `icon` centred in `box` in `colour`.
void paintTopBarIcon(QPainter& painter, TopBarIcon icon, const QRectF& box, const QColor& colour);

// How a key looks; lengths in logical pixels. A second text run follows the first (the compact
// tempo key: the tempo, then "TAP").
struct TopBarKeyFace {
  QColor fill = Qt::transparent;
  QColor border = Qt::transparent;
  double borderWidth = 0;
  double radius = 5;
  double height = 24;
  double insetH = 8;
  double minWidth = 0;
  TopBarIcon icon = TopBarIcon::none;
  double iconSize = 10.5;
  QColor iconColour;
  double gap = 5;
  QString text;
  QFont font;
  QColor textColour;
  QString text2;
  QFont font2;
  QColor textColour2;
};

// The whole text of a face (both runs, joined by a space).
QString topBarFaceText(const TopBarKeyFace& face);

class TopBarKey : public design::KPressable {
  Q_OBJECT
 public:
  using FaceFn = std::function<TopBarKeyFace(const design::PressVisual&)>;
  TopBarKey(const QString& key, FaceFn face, std::function<void()> action, QWidget* parent = nullptr);

  // Accessible label, tooltip and announced toggle state, read on every refresh.
  void setLabelFn(std::function<QString()> label) { labelFn_ = std::move(label); }
  void setTooltipFn(std::function<QString()> tooltip) { tooltipFn_ = std::move(tooltip); }
  void setToggledFn(std::function<bool()> toggled) { toggledFn_ = std::move(toggled); }
  void setSelectedFn(std::function<bool()> selected) { selectedFn_ = std::move(selected); }

  TopBarKeyFace face() const { return face_(visual()); }
  // Re-reads label, tooltip and face; asks for a new layout only when the size changed.
  void refresh();

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void visualChanged(const design::PressVisual& visual) override;

 private:
  FaceFn face_;
  std::function<QString()> labelFn_;
  std::function<QString()> tooltipFn_;
  std::function<bool()> toggledFn_;
  std::function<bool()> selectedFn_;
  QSize lastSize_;
  design::KFocusFrame* focusFrame_ = nullptr;
};

// The recessed bay: corners of radius 7, a 1 px edge and 2 px between the edge and its row.
class MachinedBay : public QWidget {
  Q_OBJECT
 public:
  MachinedBay(const theme::ConsolePalette& palette, QWidget* parent = nullptr);
  QHBoxLayout* row() const { return row_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  const theme::ConsolePalette& palette_;
  QHBoxLayout* row_;
};

// A vertical line 1 px wide and 13 px high in the edge colour at 65 %, 1 px margin each side.
class BayDivider : public QWidget {
  Q_OBJECT
 public:
  BayDivider(const theme::ConsolePalette& palette, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {3, 13}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  const theme::ConsolePalette& palette_;
};

// One line of text in a font and colour read on every refresh.
class TopBarText : public QWidget {
  Q_OBJECT
 public:
  struct Look {
    QString text;
    QFont font;
    QColor colour;
    double letterSpacing = 0;
  };
  TopBarText(const QString& key, std::function<Look()> look, QWidget* parent = nullptr);
  QString text() const { return look_().text; }
  QColor colour() const { return look_().colour; }
  void refresh();
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::function<Look()> look_;
  QSize lastSize_;
};

// The end of a scrolling row that has more beyond it: the bar's backdrop fades in over the row and
// a chevron plate at the very edge scrolls the row on when pressed. It shows only while something
// lies beyond its side.
class TopBarEdge : public design::KPressable {
  Q_OBJECT
 public:
  static constexpr int kWidth = 34;
  static constexpr int kPlate = 20;
  TopBarEdge(bool right, const theme::ConsolePalette& palette, std::function<void()> action, QWidget* parent = nullptr);
  bool pointsRight() const { return right_; }
  QSize sizeHint() const override { return {kWidth, 44}; }
  QSize minimumSizeHint() const override { return sizeHint(); }
  // The chevron plate's rectangle inside the edge.
  QRect plateRect() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void visualChanged(const design::PressVisual&) override { update(); }

 private:
  bool right_;
  const theme::ConsolePalette& palette_;
};

// The brand mark on its dark tile; a key when given an action.
class BrandTile : public design::KPressable {
  Q_OBJECT
 public:
  static constexpr QRgb kTileFill = 0xFF070A10;
  static constexpr QRgb kMarkBars = 0xFFF2F1EC;
  static constexpr QRgb kMarkAccent = 0xFFE8A33D;
  BrandTile(int side, const theme::ConsolePalette& palette, std::function<void()> action, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {side_, side_}; }
  QSize minimumSizeHint() const override { return sizeHint(); }

  // Paints the four bars of the mark in a square `box`, the third bar in `accent`.
  static void paintMark(QPainter& painter, const QRectF& box, const QColor& bars, const QColor& accent);

 protected:
  void paintEvent(QPaintEvent*) override;
  void visualChanged(const design::PressVisual&) override { update(); }

 private:
  int side_;
  const theme::ConsolePalette& palette_;
};

}  // namespace kavrel::widgets
