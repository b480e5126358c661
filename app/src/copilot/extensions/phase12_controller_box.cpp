#include "copilot/extensions/phase12_controller_box.h"

#include <QPointer>

#include "controller/kavrel_controller.h"

namespace kavrel::app {

namespace {
constexpr const char* kBoxAttachment = "kavrel-controller-extensions";

// The box found last: every frame asks for it (the limiter reading), and a search walks all of
// the controller's children. A box goes with its controller, which the guard notices.
struct LastBox {
  const KavrelController* controller = nullptr;
  QPointer<Phase12ControllerBox> box;
};
thread_local LastBox lastBox;

Phase12ControllerBox* lookUp(const KavrelController& controller) {
  if (lastBox.box && lastBox.controller == &controller && lastBox.box->parent() == &controller) return lastBox.box;
  Phase12ControllerBox* found =
      controller.findChild<Phase12ControllerBox*>(QLatin1String(kBoxAttachment), Qt::FindDirectChildrenOnly);
  if (found != nullptr) lastBox = {&controller, found};
  return found;
}
}  // namespace

Phase12ControllerBox& Phase12ControllerBox::of(KavrelController& controller) {
  if (Phase12ControllerBox* found = lookUp(controller)) return *found;
  auto* box = new Phase12ControllerBox(controller);
  lastBox = {&controller, box};
  return *box;
}

const Phase12ControllerBox* Phase12ControllerBox::find(const KavrelController& controller) {
  return lookUp(controller);
}

Phase12ControllerBox::Phase12ControllerBox(KavrelController& controller) : QObject(nullptr) {
  setObjectName(QLatin1String(kBoxAttachment));
  setParent(&controller);
}

}  // namespace kavrel::app
