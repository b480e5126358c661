#include "widgets/workspace/workspace_services.h"

#include "controller/kavrel_controller.h"
#include "widgets/workspace/diagnostics_workspace_services.h"

namespace kavrel::widgets {

QStringList InMemoryWorkspaceServices::callsOf(const QString& prefix) const {
  QStringList out;
  for (const QString& line : calls)
    if (line.startsWith(prefix)) out << line;
  return out;
}

void InMemoryWorkspaceServices::checkRecoverableRecordings() {
  calls << QStringLiteral("diagnostics.checkRecoverableRecordings");
  if (recoveryChecked) return;
  recoveryChecked = true;
  if (recoverable.isEmpty()) return;
  recoveryOpen = true;
  emit changed();
}

void InMemoryWorkspaceServices::closeRecoveryDialog() {
  calls << QStringLiteral("diagnostics.closeRecoveryDialog");
  recoveryOpen = false;
  emit changed();
}

QString InMemoryWorkspaceServices::captureSnapshot() {
  calls << QStringLiteral("diagnostics.captureSnapshot");
  lastSnapshot = QStringLiteral("diagnostics/snapshot.json");
  emit changed();
  return *lastSnapshot;
}

void InMemoryWorkspaceServices::setPartyTvMode(bool on) {
  calls << QStringLiteral("studio.setPartyTvMode(%1)").arg(on ? 1 : 0);
  partyTv = on;
  emit changed();
}

WorkspaceServicesPort& workspaceServicesOf(app::KavrelController& controller) {
  if (const auto& port = controller.neighbours().workspaceServices) return *port;
  static InMemoryWorkspaceServices standIn;
  return DiagnosticsWorkspaceServices::of(controller, standIn);
}

}  // namespace kavrel::widgets
