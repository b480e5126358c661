/*
 * Gives each controller one replaceable port, kept in a named QObject child of the controller so
 * that it lives and dies with it. Both public functions find or create that child; the lookup also
 * fills an empty port with one that forwards to the controller.
 */
#include "widgets/sections/sections_services.h"

#include "controller/kavrel_controller.h"

namespace kavrel::widgets {

namespace {

// Holds a controller's attached port; found among the controller's children by its name.
class SectionsServicesHolder final : public QObject {
 public:
  explicit SectionsServicesHolder(QObject* parent) : QObject(parent) {
    setObjectName(QStringLiteral("kavrel_sections_services"));
  }
  std::shared_ptr<SectionsServicesPort> port;
};

// The set planner's exports as the controller runs them.
class ControllerSectionsServices final : public SectionsServicesPort {
 public:
  explicit ControllerSectionsServices(app::KavrelController& controller) : controller_(controller) {}
  app::Listenable changes() override { return app::Listenable::of(&controller_, &app::KavrelController::changed); }
  void renderPlannedSetMixdownWav() override { (void)controller_.renderPlannedSetMixdownWav(); }
  void copyTracklistToClipboard() override { controller_.copyTracklistToClipboard(); }

 private:
  app::KavrelController& controller_;
};

// The holder class has no Q_OBJECT, so findChild can tell it from other children only by name; no
// other direct child may use this one.
SectionsServicesHolder* holderOf(app::KavrelController& controller) {
  return controller.findChild<SectionsServicesHolder*>(QStringLiteral("kavrel_sections_services"),
                                                      Qt::FindDirectChildrenOnly);
}

}  // namespace

SectionsServicesPort& sectionsServicesOf(app::KavrelController& controller) {
  SectionsServicesHolder* holder = holderOf(controller);
  if (holder == nullptr) holder = new SectionsServicesHolder(&controller);
  if (!holder->port) holder->port = std::make_shared<ControllerSectionsServices>(controller);
  // The holder may own the port alone, so the reference is good only until setSectionsServices
  // replaces it.
  return *holder->port;
}

void setSectionsServices(app::KavrelController& controller, std::shared_ptr<SectionsServicesPort> port) {
  SectionsServicesHolder* holder = holderOf(controller);
  if (holder == nullptr) holder = new SectionsServicesHolder(&controller);
  // After a null, the next sectionsServicesOf call makes the forwarding port anew.
  holder->port = std::move(port);
}

}  // namespace kavrel::widgets
