#pragma once
// Steering the running AI set on the sly, over the whole workspace while the controller's sly
// popover flag is on: the crowd arousal read, a typed whisper, one-tap set pivots, crowd-shape and
// manipulation prompts (each re-plans the rest of the set from the track on air), and an echo
// exit for emergencies. The whisper field is made once from the controller's booth whisper; the
// rest is built again on every controller notification.

#include <QString>

#include "widgets/modals/modal_kit.h"

class QLineEdit;

namespace kavrel::app {
class KavrelController;
}

namespace kavrel::widgets {

class SlyBoothPopover : public ModalLayer {
  Q_OBJECT
 public:
  static constexpr int kPanelMaxWidth = 500;
  static constexpr int kPanelMaxHeight = 620;

  explicit SlyBoothPopover(app::KavrelController& controller, QWidget* parent = nullptr);
  QLineEdit* whisperField() const { return whisper_; }

  // The five quick pivots, in their order.
  static const QStringList& pivotLabels();

 public slots:
  void rebuild();

 private:
  void steer(const QString& text);

  app::KavrelController& controller_;
  QLineEdit* whisper_ = nullptr;
};

}  // namespace kavrel::widgets
