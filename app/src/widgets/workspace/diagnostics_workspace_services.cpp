/*
 * Adapts two services of a controller to the workspace's port: calls are forwarded, and a change
 * in either service is re-emitted as one signal. It keeps no copy of their state, so each query
 * reads the current value. The instance is found again by its object name among the controller's
 * direct children, which makes the name and parent set in the constructor part of the lookup.
 */
#include "widgets/workspace/diagnostics_workspace_services.h"

#include "controller/kavrel_controller.h"
#include "copilot/studio/studio_mashup_service.h"
#include "crates/diagnostics/diagnostics_snapshot_service.h"

namespace kavrel::widgets {

namespace {
constexpr const char* kAttachmentName = "diagnosticsWorkspaceServices";
}

DiagnosticsWorkspaceServices& DiagnosticsWorkspaceServices::of(app::KavrelController& controller) {
  if (auto* existing = controller.findChild<DiagnosticsWorkspaceServices*>(QLatin1String(kAttachmentName),
                                                                           Qt::FindDirectChildrenOnly))
    return *existing;
  // Not a leak: the constructor makes the controller its parent, which then deletes it.
  return *new DiagnosticsWorkspaceServices(controller);
}

DiagnosticsWorkspaceServices::DiagnosticsWorkspaceServices(app::KavrelController& controller)
    : QObject(nullptr),
      controller_(controller),
      diagnostics_(app::DiagnosticsSnapshotService::of(controller)),
      studio_(app::StudioMashupService::of(controller)) {
  // Both this name and the parent below are needed; without either, the next call to of would
  // build a second adapter.
  setObjectName(QLatin1String(kAttachmentName));
  setParent(&controller);
  connect(&diagnostics_, &app::DiagnosticsSnapshotService::changed, this, &DiagnosticsWorkspaceServices::changed);
  connect(&studio_, &app::StudioMashupService::changed, this, &DiagnosticsWorkspaceServices::changed);
}

void DiagnosticsWorkspaceServices::checkRecoverableRecordings() { (void)diagnostics_.checkRecoverableRecordings(); }
bool DiagnosticsWorkspaceServices::recoveryDialogOpen() { return diagnostics_.showRecoveryDialog(); }
bool DiagnosticsWorkspaceServices::hasPendingRecoveries() { return diagnostics_.hasPendingRecoveries(); }
void DiagnosticsWorkspaceServices::closeRecoveryDialog() { diagnostics_.closeRecoveryDialog(); }
// The port has no optional here, so a missing path becomes an empty string that callers must test
// for.
QString DiagnosticsWorkspaceServices::captureSnapshot() { return diagnostics_.captureSnapshot().value_or(QString()); }

std::optional<QString> DiagnosticsWorkspaceServices::speedWatchAlert() {
  const auto& alert = diagnostics_.speedwatchAlert();
  // No alert stays distinct from an alert whose message is empty.
  if (!alert) return std::nullopt;
  return alert->message();
}

std::optional<QString> DiagnosticsWorkspaceServices::lastSnapshotPath() { return diagnostics_.lastSnapshotPath(); }

bool DiagnosticsWorkspaceServices::partyTvMode() { return studio_.partyTvMode(); }
void DiagnosticsWorkspaceServices::setPartyTvMode(bool on) { studio_.setPartyTvMode(on); }

}  // namespace kavrel::widgets
