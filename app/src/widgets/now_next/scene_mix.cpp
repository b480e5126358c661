#include "widgets/now_next/scene_mix.h"

#include "controller/kavrel_controller.h"

namespace kavrel::widgets {

void runSceneMix(app::KavrelController& c, double progress) {
  c.triggerAutoMixNow();
  // A blend lasts at most a few minutes: the bound only guards against a mix that never moves.
  for (int frame = 0; frame < 200000 && c.state().autoMixInProgress && c.state().mixProgress < progress; ++frame)
    c.neighbours().autoDj->stepAutonomousAutoDj(0.005);
}

}  // namespace kavrel::widgets
