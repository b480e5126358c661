/*
 * Picks the services port set among the controller's neighbours, else the diagnostics services for
 * that controller, so callers get a reference either way.
 */
#include "widgets/workspace/workspace_services.h"

#include "controller/kavrel_controller.h"
#include "widgets/workspace/diagnostics_workspace_services.h"

namespace kavrel::widgets {

WorkspaceServicesPort& workspaceServicesOf(app::KavrelController& controller) {
  if (const auto& port = controller.neighbours().workspaceServices) return *port;
  return DiagnosticsWorkspaceServices::of(controller);
}

}  // namespace kavrel::widgets
