#pragma once
// The accent outline the mixer draws over a control while the AI action director holds it: a
// mouse-transparent overlay that follows the control's geometry.

#include <QPointer>
#include <QWidget>

namespace kavrel::widgets {

class MixerAiOutline : public QWidget {
  Q_OBJECT
 public:
  // A ring (`round`) or a rounded rectangle of `radius`, `width` wide, in design units.
  MixerAiOutline(QWidget* target, bool round, double width, double radius = 0);
  bool isShown() const { return shown_; }
  void setShown(bool shown);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent*) override;

 private:
  void follow();
  QPointer<QWidget> target_;
  bool round_;
  double width_;
  double radius_;
  bool shown_ = false;
};

}  // namespace kavrel::widgets
