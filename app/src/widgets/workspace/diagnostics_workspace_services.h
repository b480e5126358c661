#pragma once
// The workspace services as the application serves them: recording recovery, the snapshot, the
// speed watch alert and the last snapshot path from the controller's diagnostics service,
// everything else from the stand-in until its service is wired. One per controller, found with
// `of`; it notifies on every change of either side.

#include <QObject>

#include "widgets/workspace/workspace_services.h"

namespace kavrel::app {
class DiagnosticsSnapshotService;
}

namespace kavrel::widgets {

class DiagnosticsWorkspaceServices final : public QObject, public WorkspaceServicesPort {
  Q_OBJECT
 public:
  static DiagnosticsWorkspaceServices& of(app::KavrelController& controller, WorkspaceServicesPort& rest);

  app::Listenable changes() override { return app::Listenable::of(this, &DiagnosticsWorkspaceServices::changed); }

  // ---- The diagnostics service ----
  void checkRecoverableRecordings() override;
  bool recoveryDialogOpen() override;
  bool hasPendingRecoveries() override;
  void closeRecoveryDialog() override;
  // The snapshot's path; empty when it could not be written.
  QString captureSnapshot() override;
  std::optional<QString> speedWatchAlert() override;
  std::optional<QString> lastSnapshotPath() override;

  // ---- The stand-in ----
  bool partyTvMode() override { return rest_.partyTvMode(); }
  void setPartyTvMode(bool on) override { rest_.setPartyTvMode(on); }

 signals:
  void changed();

 private:
  DiagnosticsWorkspaceServices(app::KavrelController& controller, WorkspaceServicesPort& rest);
  app::KavrelController& controller_;
  app::DiagnosticsSnapshotService& diagnostics_;
  WorkspaceServicesPort& rest_;
};

}  // namespace kavrel::widgets
