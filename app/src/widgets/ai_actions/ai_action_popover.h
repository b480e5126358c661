#pragma once
// The details card of one planned action, shown by the AI actions lane in a layer of its window:
// the kind's dot, title and subtitle with the time window, the detail text, the status note, and
// the "Jump to" and CLOSE buttons. Its pointer crossings and buttons go back to the lane.

#include <QWidget>

#include <optional>

#include "director/mid_track_plan.h"

class QLabel;

namespace kavrel::widgets {

class AiActionsLane;
class ModalKey;
class WizardElidedLabel;

class AiActionPopover : public QWidget {
  Q_OBJECT
 public:
  AiActionPopover(AiActionsLane* lane, QWidget* overlay);
  // Shows `action`; builds its content again only when the action changed.
  void setAction(const app::AiScheduledAction& action);
  // Shows nothing (the action left the plan).
  void showNothing();
  bool showsNothing() const { return !action_; }
  const std::optional<app::AiScheduledAction>& action() const { return action_; }
  int heightFor(int width) const;
  QString titleText() const;
  QString detailText() const;
  QString noteText() const;
  ModalKey* seekButton() const { return seek_; }
  ModalKey* closeButton() const { return close_; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  void restyle();

  AiActionsLane* lane_;
  std::optional<app::AiScheduledAction> action_;
  QWidget* content_ = nullptr;
  QWidget* dot_ = nullptr;
  WizardElidedLabel* title_ = nullptr;
  QLabel* window_ = nullptr;
  QLabel* detail_ = nullptr;
  QLabel* note_ = nullptr;
  ModalKey* seek_ = nullptr;
  ModalKey* close_ = nullptr;
  QColor border_;
};

}  // namespace kavrel::widgets
