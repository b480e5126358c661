// Workspace services for tests that look at what the workspace asks of them: every call is one
// line ("diagnostics.captureSnapshot", "studio.setPartyTvMode(1)"), and what the recovery check
// finds and the booth settings read is set by the test.
#pragma once

#include <QStringList>

#include <optional>

#include "state/value_notifier.h"
#include "widgets/workspace/workspace_services.h"

namespace kavrel::widgets {

class RecordingWorkspaceServices final : public WorkspaceServicesPort {
 public:
  // One line per call, in call order.
  QStringList calls;
  QStringList callsOf(const QString& prefix) const {
    QStringList out;
    for (const QString& line : calls)
      if (line.startsWith(prefix)) out << line;
    return out;
  }
  // Notifies listeners (tests change the fields below and then call this).
  void touch() { emit notifier_.changed(); }

  // What the recovery check finds (set before it runs).
  QStringList recoverable;
  bool recoveryChecked = false;
  bool recoveryOpen = false;
  bool partyTv = false;
  std::optional<QString> speedAlert;
  std::optional<QString> lastSnapshot;

  app::Listenable changes() override { return notifier_.listenable(); }
  void checkRecoverableRecordings() override {
    calls << QStringLiteral("diagnostics.checkRecoverableRecordings");
    if (recoveryChecked) return;
    recoveryChecked = true;
    if (recoverable.isEmpty()) return;
    recoveryOpen = true;
    touch();
  }
  bool recoveryDialogOpen() override { return recoveryOpen; }
  bool hasPendingRecoveries() override { return !recoverable.isEmpty(); }
  void closeRecoveryDialog() override {
    calls << QStringLiteral("diagnostics.closeRecoveryDialog");
    recoveryOpen = false;
    touch();
  }
  QString captureSnapshot() override {
    calls << QStringLiteral("diagnostics.captureSnapshot");
    lastSnapshot = QStringLiteral("diagnostics/snapshot.json");
    touch();
    return *lastSnapshot;
  }
  bool partyTvMode() override { return partyTv; }
  void setPartyTvMode(bool on) override {
    calls << QStringLiteral("studio.setPartyTvMode(%1)").arg(on ? 1 : 0);
    partyTv = on;
    touch();
  }
  std::optional<QString> speedWatchAlert() override { return speedAlert; }
  std::optional<QString> lastSnapshotPath() override { return lastSnapshot; }

 private:
  app::ValueNotifierBase notifier_;
};

}  // namespace kavrel::widgets
