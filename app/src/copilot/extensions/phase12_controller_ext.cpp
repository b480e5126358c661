/*
 * Offers extra controller operations as static functions that keep no state of their own. Catalog
 * and instruction calls pass straight to the catalog or the set psychology service, and their
 * results come back unchanged. The limiter reading is written to the controller's attached box by
 * one call and read back from there by another. The sync switches and the crate registration add a
 * step of their own: a change signal, or a rebuilt track list.
 */
#include "copilot/extensions/phase12_controller_ext.h"

#include <QObject>

#include <nlohmann/json.hpp>

#include "autodj/brain/dj_set_psychology.h"
#include "controller/controller_catalog.h"
#include "controller/kavrel_controller.h"
#include "controller/library_maintenance_service.h"
#include "copilot/extensions/phase12_controller_box.h"

namespace kavrel::app {

QString KavrelPhase12ControllerExt::primaryCrateDbPathForCatalog(KavrelController& controller,
                                                                 const QString& catalogPath) {
  return controller.catalog().primaryCrateDbPathForCatalog(catalogPath);
}

void KavrelPhase12ControllerExt::syncCatalogToPrimaryCrateDb(KavrelController& controller, const QString& catalogPath,
                                                             const nlohmann::ordered_json& catalog) {
  controller.catalog().syncCatalogToPrimaryCrateDb(catalogPath, catalog);
}

std::optional<nlohmann::ordered_json> KavrelPhase12ControllerExt::loadPrimaryCatalogMapSync(
    KavrelController& controller, const QString& catalogPath) {
  return controller.catalog().loadPrimaryCatalogMapSync(catalogPath);
}

int KavrelPhase12ControllerExt::autoImportLegacyRatingsIfPresent(KavrelController& controller) {
  return controller.catalog().autoImportLegacyRatingsIfPresent();
}

void KavrelPhase12ControllerExt::setLimiterGainReductionFromTelemetry(KavrelController& controller,
                                                                      std::optional<double> reductionDb) {
  // A frame without a reading resets the value to 0, so an old reduction does not linger. Writing
  // makes the box if there is none yet.
  Phase12ControllerBox::of(controller).limiterGainReductionDb = reductionDb.value_or(0.0);
}

double KavrelPhase12ControllerExt::limiterGainReductionDb(const KavrelController& controller) {
  // Uses find rather than of, because a const controller cannot be given a new child; with no box
  // yet the reading is 0.
  const Phase12ControllerBox* box = Phase12ControllerBox::find(controller);
  return box ? box->limiterGainReductionDb : 0.0;
}

void KavrelPhase12ControllerExt::enableSyncDeck(KavrelController& controller, KavrelDeckId deck) {
  controller.enableSyncDeck(deck);
  // Emitted after the switch, so listeners that read the controller see the new state.
  emit controller.changed();
}

void KavrelPhase12ControllerExt::disableSyncDeck(KavrelController& controller, KavrelDeckId deck) {
  controller.disableSyncDeck(deck);
  emit controller.changed();
}

void KavrelPhase12ControllerExt::registerBouncedTrackInCrate(KavrelController& controller, const KavrelTrack& track,
                                                             const QString& statusText) {
  const QString path = track.assetPath.toLower();
  // Builds a complete new list with the bounced track in front, leaving the catalog's own vector
  // untouched while it is being walked. An entry at "/Mix/A.wav" gives way to a new track at
  // "/mix/a.wav", even under another id.
  std::vector<KavrelTrack> tracks{track};
  for (const KavrelTrack& t : controller.catalog().crateTracks())
    if (t.id != track.id && t.assetPath.toLower() != path) tracks.push_back(t);
  LibraryMaintenanceService::of(controller).replaceCrateTracks(std::move(tracks), true, {.statusMessage = statusText});
}

DjInstructionDirective KavrelPhase12ControllerExt::applySetDesignInstruction(KavrelController& controller,
                                                                             const QString& text) {
  // The last argument is all that separates this from steerLiveDjOnTheSly: false here, true there.
  return DjSetPsychologyService::applyFullInstruction(controller, text, false);
}

DjInstructionDirective KavrelPhase12ControllerExt::steerLiveDjOnTheSly(KavrelController& controller,
                                                                       const QString& text) {
  return DjSetPsychologyService::applyFullInstruction(controller, text, true);
}

}  // namespace kavrel::app
