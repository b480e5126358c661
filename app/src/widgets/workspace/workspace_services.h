#pragma once
// What the workspace frame, its global keys, the command palette and the compact navigation read
// of the services around the central controller: diagnostics and recording recovery and the
// studio's party TV flag. (The pro DJ suite opens by itself: ProDjSuiteDialog::open; typed booth
// commands go to the co-pilot's command brain.)
// Global quantize lives with the deck services (deckServicesOf).

#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <vector>

#include "state/deck_state.h"
#include "state/value_notifier.h"

class QWidget;

namespace kavrel::app {
class KavrelController;
}

namespace kavrel::widgets {

using app::KavrelDeckId;

class WorkspaceServicesPort {
 public:
  virtual ~WorkspaceServicesPort() = default;
  // Tells of a change of anything below.
  virtual app::Listenable changes() = 0;

  // ---- Diagnostics and recording recovery ----
  // Runs once: later calls keep the list found the first time. Opens the recovery dialog when
  // interrupted recordings were found.
  virtual void checkRecoverableRecordings() = 0;
  virtual bool recoveryDialogOpen() = 0;
  virtual bool hasPendingRecoveries() = 0;
  virtual void closeRecoveryDialog() = 0;
  // Writes a diagnostics snapshot and answers its path.
  virtual QString captureSnapshot() = 0;

  // ---- The studio's party TV ----
  // Whether the second screen shows the party TV overlay (the studio mashup service's flag).
  virtual bool partyTvMode() = 0;
  virtual void setPartyTvMode(bool on) = 0;

  // ---- Diagnostics read by the booth settings ----
  // The speed watch's alert (a playback-rate mismatch or clock drift), none while nominal.
  virtual std::optional<QString> speedWatchAlert() { return std::nullopt; }
  // The path of the last diagnostics snapshot written, none before the first.
  virtual std::optional<QString> lastSnapshotPath() { return std::nullopt; }
};

// The controller's workspace services: its neighbours' port, else the controller's diagnostics
// and studio services (DiagnosticsWorkspaceServices).
WorkspaceServicesPort& workspaceServicesOf(app::KavrelController& controller);

}  // namespace kavrel::widgets
