#include "controller/library_maintenance_service.h"

#include "controller/kavrel_controller.h"

namespace kavrel::app {

LibraryMaintenanceService& LibraryMaintenanceService::of(KavrelController& controller) {
  return controller.libraryMaintenance();
}

void LibraryMaintenanceService::replaceCrateTracks(std::vector<KavrelTrack> tracks, bool persist,
                                                   CrateMutationOptions options) {
  if (onCrateMutation) onCrateMutation(CrateMutation{std::move(tracks), persist, std::move(options)});
  emit changed();
}

void LibraryMaintenanceService::reorganizeAndMigrateLibrary(bool silent) {
  // Extended by the library upkeep (reading the old entries again, reorganising, saving).
  ++migrationRequests_;
  lastMigrationSilent_ = silent;
}

}  // namespace kavrel::app
