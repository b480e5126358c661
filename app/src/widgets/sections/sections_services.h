#pragma once
// What the studio section views read and call of the set planner's exports (mixdown render,
// tracklist copy). The studio's live tools (clip slots, the remix bounce, the microphone's voice
// state) are the studio service's own: studio_live_tools.h.
//
// (The drum steps of the step grid are the routine pack service's.)

#include <QObject>
#include <QString>

#include <memory>

#include "state/value_notifier.h"

namespace kavrel::app {
class KavrelController;
}

namespace kavrel::widgets {

class SectionsServicesPort {
 public:
  virtual ~SectionsServicesPort() = default;
  // Tells of a change of anything below.
  virtual app::Listenable changes() = 0;

  // ---- Set planning exports ----
  virtual void renderPlannedSetMixdownWav() = 0;
  virtual void copyTracklistToClipboard() = 0;
};

// The controller's section services: the port attached with setSectionsServices, else the
// controller's own exports (made for that controller on first use).
SectionsServicesPort& sectionsServicesOf(app::KavrelController& controller);
// Attaches `port` to `controller` (replacing any earlier one); null detaches.
void setSectionsServices(app::KavrelController& controller, std::shared_ptr<SectionsServicesPort> port);

}  // namespace kavrel::widgets
