#pragma once
// A modal dialog over a window: a barrier over the whole window (dimmed black, following the
// window's size) with the dialog's card on it. Opened over a window it is a layer inside that
// window, not a window of its own: a see-through window needs the desktop to compose it, and
// without a compositor (Xvfb, many desktops) everything behind it goes black. So the booth stays
// in sight behind the barrier and keeps moving. The layer takes every press (one beside the card
// closes the dialog), keeps Tab among its own controls until it closes and gives the focus back
// to where it was then; Escape closes it as any dialog's does. Without a window to lie over it
// is a see-through window of its own.

#include <QColor>
#include <QDialog>
#include <QPointer>
#include <QSize>

namespace kavrel::design {

class KModalDialog : public QDialog {
  Q_OBJECT
 public:
  // The default barrier of a modal dialog: black at 54 %.
  static constexpr int kDefaultBarrierAlpha = 138;
  static QColor defaultBarrier() { return QColor(0, 0, 0, kDefaultBarrierAlpha); }

  explicit KModalDialog(QWidget* over, QColor barrier = defaultBarrier());

  // The topmost modal dialog open over the window of `widget`, if any.
  static KModalDialog* openOver(const QWidget* widget);

  QColor barrier() const { return barrier_; }
  // The card on the barrier: a press beside it closes the dialog.
  void setCard(QWidget* card);
  QWidget* card() const { return card_; }
  // Centres the card on every resize: at most `maxSize`, `edge` from each side of the window.
  void setCardPlacement(QSize maxSize, int edge);
  // Fades the dialog in over `ms` with a decelerating curve each time it shows (0: at once).
  void setEntranceMs(int ms) { entranceMs_ = ms; }

  void done(int result) override;

 protected:
  // Places the card; by default as setCardPlacement asked (nothing without it).
  virtual void placeCard();
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  void showEvent(QShowEvent* event) override;

 private:
  void fadeIn();

  QColor barrier_;
  QPointer<QWidget> card_;
  QSize cardMax_;
  int cardEdge_ = -1;
  int entranceMs_ = 0;
  QPointer<QWidget> focusBefore_;
};

}  // namespace kavrel::design
