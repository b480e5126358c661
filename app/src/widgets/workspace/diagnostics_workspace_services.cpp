#include "widgets/workspace/diagnostics_workspace_services.h"

#include "controller/kavrel_controller.h"
#include "crates/diagnostics/diagnostics_snapshot_service.h"

namespace kavrel::widgets {

namespace {
constexpr const char* kAttachmentName = "diagnosticsWorkspaceServices";
}

DiagnosticsWorkspaceServices& DiagnosticsWorkspaceServices::of(app::KavrelController& controller,
                                                               WorkspaceServicesPort& rest) {
  if (auto* existing = controller.findChild<DiagnosticsWorkspaceServices*>(QLatin1String(kAttachmentName),
                                                                           Qt::FindDirectChildrenOnly))
    return *existing;
  return *new DiagnosticsWorkspaceServices(controller, rest);
}

DiagnosticsWorkspaceServices::DiagnosticsWorkspaceServices(app::KavrelController& controller, WorkspaceServicesPort& rest)
    : QObject(nullptr), controller_(controller), diagnostics_(app::DiagnosticsSnapshotService::of(controller)), rest_(rest) {
  setObjectName(QLatin1String(kAttachmentName));
  setParent(&controller);
  connect(&diagnostics_, &app::DiagnosticsSnapshotService::changed, this, &DiagnosticsWorkspaceServices::changed);
  const app::Listenable others = rest_.changes();
  if (others.object)
    connect(others.object, others.signal, this, metaObject()->method(metaObject()->indexOfSignal("changed()")));
}

void DiagnosticsWorkspaceServices::checkRecoverableRecordings() { (void)diagnostics_.checkRecoverableRecordings(); }
bool DiagnosticsWorkspaceServices::recoveryDialogOpen() { return diagnostics_.showRecoveryDialog(); }
bool DiagnosticsWorkspaceServices::hasPendingRecoveries() { return diagnostics_.hasPendingRecoveries(); }
void DiagnosticsWorkspaceServices::closeRecoveryDialog() { diagnostics_.closeRecoveryDialog(); }
QString DiagnosticsWorkspaceServices::captureSnapshot() { return diagnostics_.captureSnapshot().value_or(QString()); }

std::optional<QString> DiagnosticsWorkspaceServices::speedWatchAlert() {
  const auto& alert = diagnostics_.speedwatchAlert();
  if (!alert) return std::nullopt;
  return alert->message();
}

std::optional<QString> DiagnosticsWorkspaceServices::lastSnapshotPath() { return diagnostics_.lastSnapshotPath(); }

}  // namespace kavrel::widgets
