#pragma once
// Operations added to the central controller without widening its own state: what they need to
// remember lives in a small box attached to each controller (made on first use, released with
// the controller).
//
// The catalog operations forward to the controller's catalog, which owns their rules, their
// cached database path and the once-only legacy import flag; the database mirror joins the
// catalog persister's queue there, so no worker of its own starts here.

#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <optional>

#include "autodj/brain/dj_instruction_directive.h"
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

  // ---- Typed instructions ----
  // The set architect's instruction: the full path with a new plan from the top.
  static DjInstructionDirective applySetDesignInstruction(KavrelController& controller, const QString& text);
  // The booth's quiet steer: the same path, continuing from the track on air.
  static DjInstructionDirective steerLiveDjOnTheSly(KavrelController& controller, const QString& text);
};

}  // namespace kavrel::app
