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

SectionsServicesHolder* holderOf(app::KavrelController& controller) {
  return controller.findChild<SectionsServicesHolder*>(QStringLiteral("kavrel_sections_services"),
                                                      Qt::FindDirectChildrenOnly);
}

}  // namespace

QStringList InMemorySectionsServices::callsOf(const QString& prefix) const {
  QStringList out;
  for (const QString& line : calls)
    if (line.startsWith(prefix)) out << line;
  return out;
}

void InMemorySectionsServices::renderPlannedSetMixdownWav() { calls << QStringLiteral("set.renderPlannedSetMixdownWav"); }

void InMemorySectionsServices::copyTracklistToClipboard() { calls << QStringLiteral("set.copyTracklistToClipboard"); }

SectionsServicesPort& sectionsServicesOf(app::KavrelController& controller) {
  SectionsServicesHolder* holder = holderOf(controller);
  if (holder == nullptr) holder = new SectionsServicesHolder(&controller);
  if (!holder->port) holder->port = std::make_shared<InMemorySectionsServices>();
  return *holder->port;
}

void setSectionsServices(app::KavrelController& controller, std::shared_ptr<SectionsServicesPort> port) {
  SectionsServicesHolder* holder = holderOf(controller);
  if (holder == nullptr) holder = new SectionsServicesHolder(&controller);
  holder->port = std::move(port);
}

}  // namespace kavrel::widgets
