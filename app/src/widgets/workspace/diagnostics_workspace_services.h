#pragma once
// The workspace services as the application serves them: recording recovery, the snapshot, the
// speed watch alert and the last snapshot path from the controller's diagnostics service, the
// party TV flag from its studio service. One per controller, found with `of`; it notifies on
// every change of either.

#include <QObject>

#include "widgets/workspace/workspace_services.h"

namespace kavrel::app {
class DiagnosticsSnapshotService;
class StudioMashupService;
}

namespace kavrel::widgets {

class DiagnosticsWorkspaceServices final : public QObject, public WorkspaceServicesPort {
  Q_OBJECT
 public:
  static DiagnosticsWorkspaceServices& of(app::KavrelController& controller);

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

  // ---- The studio service ----
  bool partyTvMode() override;
  void setPartyTvMode(bool on) override;

 signals:
  void changed();

 private:
  explicit DiagnosticsWorkspaceServices(app::KavrelController& controller);
  app::KavrelController& controller_;
  app::DiagnosticsSnapshotService& diagnostics_;
  app::StudioMashupService& studio_;
};

}  // namespace kavrel::widgets
