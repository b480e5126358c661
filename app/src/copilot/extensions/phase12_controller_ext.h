#pragma once
// Operations added to the central controller without widening its own state: what they need to
// remember lives in a small box attached to each controller (made on first use, released with
// the controller).
//
// The catalog operations forward to the controller's catalog, which owns their rules, their
// cached database path and the once-only legacy import flag; the database mirror joins the
// catalog persister's queue there, so no worker of its own starts here.

#include <QFuture>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <map>
#include <optional>

#include "autodj/brain/dj_instruction_directive.h"
#include "controller/controller_state.h"
#include "library/kavrel_track.h"
#include "state/deck_action_bus.h"

namespace kavrel::app {

class KavrelController;

class KavrelPhase12ControllerExt {
 public:
  // ---- Library catalog and the primary library database ----
  static QString primaryCrateDbPathForCatalog(KavrelController& controller, const QString& catalogPath);
  static void syncCatalogToPrimaryCrateDb(KavrelController& controller, const QString& catalogPath,
                                          const nlohmann::ordered_json& catalog);
  static std::optional<nlohmann::ordered_json> loadPrimaryCatalogMapSync(KavrelController& controller,
                                                                         const QString& catalogPath);
  static int autoImportLegacyRatingsIfPresent(KavrelController& controller);

  // ---- Master limiter ----
  // Called by the telemetry mirror each frame: the reading, or 0 when the frame has none.
  static void setLimiterGainReductionFromTelemetry(KavrelController& controller, std::optional<double> reductionDb);
  static double limiterGainReductionDb(const KavrelController& controller);

  // ---- Sync deck ----
  // The deck FX service's switch for `deck`, then the controller's listeners are told.
  static void enableSyncDeck(KavrelController& controller, KavrelDeckId deck);
  static void disableSyncDeck(KavrelController& controller, KavrelDeckId deck);

  // ---- Separated stems on disk ----
  using StemPaths = std::map<KavrelStemRole, QString>;
  // The roles in the order a separation reads them, their names and display labels.
  static const std::array<KavrelStemRole, 6>& stemRoles();
  static QString stemRoleName(KavrelStemRole role);
  static QString stemRoleLabel(KavrelStemRole role);
  // The folder a track's stems go to: base + "/" + the id with every character other than
  // A-Z, a-z, 0-9, "_", "." and "-" replaced by "_".
  static QString separatedStemsFolderFor(KavrelController& controller, const KavrelTrack& track,
                                         const QString& outputDirOverride = {});
  // Splits the track's file into stems on a worker of its own and registers the files that
  // exist. Empty without an engine or a file; the registered map when six or more are registered
  // and on disk, or when a separation of the track runs. A worker's error reaches the caller
  // after the separating mark is cleared.
  static QFuture<StemPaths> separateTrackStemsToWaveforms(KavrelController& controller, const KavrelTrack& track,
                                                          const QString& outputDirOverride = {});
  // Keeps the entries naming existing files (nothing with none), drops the cached stem tracks
  // and asks for each stem's waveform.
  static void registerSeparatedStemPaths(KavrelController& controller, const KavrelTrack& track, const StemPaths& paths);
  // At least two registered stem files exist.
  static bool hasSeparatedStemsOnDisk(const KavrelController& controller, const KavrelTrack* track);
  static std::optional<QString> separatedStemPathFor(const KavrelController& controller, const KavrelTrack& track,
                                                     KavrelStemRole role);
  // The record the stem lanes draw one stem through, cached while its file path holds.
  static std::optional<KavrelTrack> separatedStemWaveformTrackFor(KavrelController& controller,
                                                                  const KavrelTrack& track, KavrelStemRole role);
  static bool isSeparatingStemsFor(const KavrelController& controller, const KavrelTrack* track);

  // ---- Bounced remixes ----
  // Puts `track` first in the library, dropping every other track with its id or (in lower case)
  // its file path, and saves the library with `statusText` as the status line.
  static void registerBouncedTrackInCrate(KavrelController& controller, const KavrelTrack& track,
                                          const QString& statusText);

  // ---- Typed instructions ----
  // The set architect's instruction: the full path with a new plan from the top.
  static DjInstructionDirective applySetDesignInstruction(KavrelController& controller, const QString& text);
  // The booth's quiet steer: the same path, continuing from the track on air.
  static DjInstructionDirective steerLiveDjOnTheSly(KavrelController& controller, const QString& text);
};

}  // namespace kavrel::app
