#include "copilot/extensions/phase12_controller_box.h"

#include "controller/kavrel_controller.h"

namespace kavrel::app {

namespace {
constexpr const char* kBoxAttachment = "kavrel-controller-extensions";
}  // namespace

Phase12ControllerBox& Phase12ControllerBox::of(KavrelController& controller) {
  if (auto* found =
          controller.findChild<Phase12ControllerBox*>(QLatin1String(kBoxAttachment), Qt::FindDirectChildrenOnly))
    return *found;
  return *new Phase12ControllerBox(controller);
}

const Phase12ControllerBox* Phase12ControllerBox::find(const KavrelController& controller) {
  return controller.findChild<Phase12ControllerBox*>(QLatin1String(kBoxAttachment), Qt::FindDirectChildrenOnly);
}

Phase12ControllerBox::Phase12ControllerBox(KavrelController& controller) : QObject(nullptr) {
  setObjectName(QLatin1String(kBoxAttachment));
  setParent(&controller);
}

}  // namespace kavrel::app
