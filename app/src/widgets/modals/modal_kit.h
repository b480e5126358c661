#pragma once
// The small kit of the workspace's deck-tool overlays: a full-size layer with a 55 % black scrim
// that swallows every pointer event and centres a bordered panel (its content scrolls vertically
// when taller), painted keys and chips that fire on release, and an on/off switch.

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include <functional>

#include "widgets/navigation/nav_kit.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace kavrel::widgets {

// The opaque colours of an overlay, daylight or dark.
struct ModalColours {
  QColor panel, line, text, secondary, well;
  // Panel #FAF9F6 / #171A1E, line #D9D8D5 / #2E333B, text #141619 / #F2F1EC, secondary
  // #565C66 / #9DA3AE; `well` is the caller's.
  static ModalColours of(bool daylight, const QColor& wellDaylight, const QColor& wellDark);
};

// A colour at `opacity` of its own alpha.
QColor modalAlpha(QColor colour, double opacity);
// Gives a plain label `colour` on a transparent background (no restyle when it has it already).
void colourModalLabel(QLabel* label, const QColor& colour);
// The display face (bold sans) and the monospaced readout face.
QFont modalDisplayFont(double size);
QFont modalMonoFont(double size, int weight = 600);

class ModalLayer : public QWidget {
  Q_OBJECT
 public:
  static constexpr double kScrimOpacity = 0.55;
  ModalLayer(const QString& key, int maxWidth, int maxHeight, QWidget* parent);
  QWidget* panel() const { return panel_; }
  QWidget* content() const { return content_; }
  QVBoxLayout* contentLayout() const { return layout_; }
  QScrollArea* scrollArea() const { return scroll_; }
  void setPanelLook(const QColor& fill, const QColor& border, double borderWidth);
  // The scrim's opacity (kScrimOpacity unless set).
  void setScrimOpacity(double opacity);
  double scrimOpacity() const { return scrim_; }
  // Centres the panel at its largest size that fits, 24 px short of the layer on each axis.
  void placePanel();

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;

 private:
  int maxW_, maxH_;
  double scrim_ = kScrimOpacity;
  QWidget* panel_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* content_ = nullptr;
  QVBoxLayout* layout_ = nullptr;
};

// A painted key: fill, border and text, or while pressed the pressed fill.
class ModalKey : public NavKey {
  Q_OBJECT
 public:
  struct Look {
    QColor fill = Qt::transparent;
    QColor pressedFill = Qt::transparent;
    QColor border = Qt::transparent;
    QColor text;
    double borderWidth = 1;
    double radius = 6;
    QFont font;
    bool operator==(const Look&) const = default;
  };
  ModalKey(const QString& key, const QString& text, QWidget* parent);
  const QString& text() const { return text_; }
  void setText(const QString& text);
  void setLook(const Look& look);
  const Look& look() const { return look_; }
  // A glyph painter drawn before the text, `width` wide.
  void setGlyph(std::function<void(QPainter&, const QRectF&, const QColor&)> glyph, double width);
  bool selected() const { return selectedState().value_or(false); }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 private:
  void paintKey(QPainter& p, const QRectF& r, const design::PressVisual& v) const;
  QString text_;
  Look look_;
  std::function<void(QPainter&, const QRectF&, const QColor&)> glyph_;
  double glyphWidth_ = 0;
};

// An on/off switch. A press calls `onChange` with the flipped position; it shows what it is given.
class ModalSwitch : public NavKey {
  Q_OBJECT
 public:
  ModalSwitch(const QString& key, const QString& label, std::function<void(bool)> onChange, QWidget* parent);
  bool isOn() const { return on_; }
  void setOn(bool on, const QColor& accent, const QColor& track);
  QSize sizeHint() const override { return {40, 24}; }
  QSize minimumSizeHint() const override { return sizeHint(); }

 private:
  bool on_ = false;
  QColor accent_, track_;
};

}  // namespace kavrel::widgets
