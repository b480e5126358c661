#pragma once
// What the studio section views read and call of the set planner's exports (mixdown render,
// tracklist copy). The studio's live tools (clip slots, the remix bounce, the microphone's voice
// state) are the studio service's own: studio_live_tools.h.
//
// (The drum steps of the step grid are the routine pack service's.)
//
// InMemorySectionsServices records each call as one line ("set.copyTracklistToClipboard") and
// stands in until the set planner's exports are wired.

#include <QObject>
#include <QString>
#include <QStringList>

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

class InMemorySectionsServices final : public QObject, public SectionsServicesPort {
  Q_OBJECT
 public:
  InMemorySectionsServices() = default;

  // One line per call, in call order.
  QStringList calls;
  QStringList callsOf(const QString& prefix) const;

  app::Listenable changes() override { return app::Listenable::of(this, &InMemorySectionsServices::changed); }
  void renderPlannedSetMixdownWav() override;
  void copyTracklistToClipboard() override;

 signals:
  void changed();
};

// The controller's section services: the port attached with setSectionsServices, else an
// in-memory stand-in made for that controller on first use.
SectionsServicesPort& sectionsServicesOf(app::KavrelController& controller);
// Attaches `port` to `controller` (replacing any earlier one); null detaches.
void setSectionsServices(app::KavrelController& controller, std::shared_ptr<SectionsServicesPort> port);

}  // namespace kavrel::widgets
