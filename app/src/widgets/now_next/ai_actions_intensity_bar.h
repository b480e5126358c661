#pragma once
// The AI actions level selector of the booth console: four keys, None, Subtle, Club and Wild, for
// the controller's AI action levels off, subtle, balanced and wild; the current level is lit.

#include <QWidget>

#include <array>

#include "controller/controller_state.h"
#include "widgets/now_next/now_next_keys.h"

namespace kavrel::app {
class KavrelController;
}

namespace kavrel::widgets {

class AiActionsIntensityBar : public NowNextConsoleGroup {
  Q_OBJECT
 public:
  explicit AiActionsIntensityBar(app::KavrelController& controller, QWidget* parent = nullptr);
  // "None", "Subtle", "Club", "Wild".
  static QString levelLabel(app::KavrelAiActionLevel level);
  NowNextKey* key(app::KavrelAiActionLevel level) const { return keys_[static_cast<std::size_t>(level)]; }

 private:
  void refresh();

  app::KavrelController& controller_;
  std::array<NowNextKey*, 4> keys_{};
};

}  // namespace kavrel::widgets
