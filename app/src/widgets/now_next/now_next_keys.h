#pragma once
// The console keys of the now/next strip: one pressable key whose face a function draws from the
// press state, the faces of the console key, the hero transport key and the AI SET key, and the
// framed group that holds a row of keys.

#include <QColor>
#include <QFont>
#include <QWidget>

#include <functional>

#include "design/k_pressable.h"

namespace kavrel::widgets {

enum class NowNextIcon { none, play, pause, stop, skipBack, skipForward, recordDot, sparkle, collapse };

// How a key looks; lengths in logical pixels.
struct NowNextKeyFace {
  QColor fill = Qt::transparent;
  QColor border = Qt::transparent;
  double borderWidth = 0;
  double radius = 4;
  double insetH = 5;
  double insetV = 3;
  NowNextIcon icon = NowNextIcon::none;
  double iconSize = 12;
  double iconGap = 2.5;
  QString text;
  QFont font;
  QColor content;
  // The icon's colour when it differs from the content's.
  QColor iconColour;
};

// The face's natural size: its content, the insets and the border.
QSizeF nowNextKeyFaceSize(const NowNextKeyFace& face);
void paintNowNextKeyFace(QPainter& painter, const QRectF& box, const NowNextKeyFace& face);
void paintNowNextIcon(QPainter& painter, NowNextIcon icon, const QRectF& box, const QColor& colour);

// The monospaced console font, sized in logical pixels.
QFont nowNextMonoFont(double size, int weight);
QFont nowNextSansFont(double size, int weight);

// The small console key: label (or the icon alone when the label is empty); lit keys take the
// accent at 20 % with a 65 % border, unlit ones are bare in the idle colour at 88 %.
NowNextKeyFace consoleKeyFace(const QString& label, NowNextIcon icon, bool lit, const QColor& accent, const QColor& idle);
// The set transport's hero key, small or large.
NowNextKeyFace heroKeyFace(const QString& label, NowNextIcon icon, bool lit, bool solid, const QColor& accent,
                           const QColor& idleText, bool large, bool pressed);

class NowNextKey : public design::KPressable {
  Q_OBJECT
 public:
  using FaceFn = std::function<NowNextKeyFace(const design::PressVisual&)>;
  explicit NowNextKey(const QString& objectName, QWidget* parent = nullptr);

  // Sets the face, the lit state (announced as the toggle state when `announceToggle`) and
  // resizes the key to the face.
  void setLook(FaceFn face, bool lit, bool announceToggle = true);
  void setTap(std::function<void()> action) { tap_ = std::move(action); }
  NowNextKeyFace face() const { return face_ ? face_(visual()) : NowNextKeyFace{}; }
  QString text() const { return face().text; }
  QString shownText() const override { return text(); }
  bool lit() const { return lit_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override;
  void visualChanged(const design::PressVisual&) override { update(); }

 private:
  FaceFn face_;
  std::function<void()> tap_;
  bool lit_ = false;
  QSize size_;
};

// A frame (corner radius 6, 2 px inside) around a row of keys.
class NowNextConsoleGroup : public QWidget {
  Q_OBJECT
 public:
  explicit NowNextConsoleGroup(const QString& objectName, QWidget* parent = nullptr);
  void addKey(QWidget* key);
  void setColours(const QColor& fill, const QColor& border);
  QColor border() const { return border_; }
  void setSpacing(int spacing);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QColor fill_, border_;
};

}  // namespace kavrel::widgets
