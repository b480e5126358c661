/*
 * Assembles the factories and options a controller is built from, for the application and for
 * scenes. The scene set starts from the application's, so a factory added there reaches both.
 */
#include "shell/application_neighbours.h"

#include "autodj/planned_set_port.h"
#include "crates/crate_curator_port.h"
#include "crates/tools/library_tools_port.h"
#include "director/ai_action_director.h"
#include "performance/pads/performance_pads_port.h"
#include "performance/pro_dj_deck_fx_port.h"
#include "library/catalog/track_metadata_store.h"
#include "performance/routines/routine_pack_port.h"
#include "shell/platform_bridge.h"
#include "state/stores/persisted_catalog.h"

namespace kavrel::app {

ControllerNeighbours applicationNeighbours() {
  ControllerNeighbours n;
  n.makeDirector = AiActionDirector::factory();
  n.makeRoutinePacks = RoutinePackServicePort::factory();
  n.makeDeckFx = ProDjDeckFxServicePort::factory();
  n.makeLibraryTools = ProLibraryEditToolsPort::factory();
  n.makeCrates = CrateCuratorPort::factory();
  n.makePerformancePads = PerformancePadsServicePort::factory();
  n.makePlannedSet = KavrelPlannedSetPort::factory();
  return n;
}

ControllerNeighbours sceneNeighbours(bool plannedSet) {
  ControllerNeighbours n = applicationNeighbours();
  n.makeDirector = AiActionDirector::factory(AiActionDirector::isolatedOptions());
  // An empty factory leaves the planned set out; the other factories stay as in the application.
  if (!plannedSet) n.makePlannedSet = {};
  return n;
}

KavrelControllerOptions applicationControllerOptions(bool smokeMode) {
  KavrelControllerOptions options;
  options.smokeMode = smokeMode;
  // Start-up gets here from the callback of KavrelPlatformBridge::initialize, once that has
  // reported no error.
  options.dataFolder = KavrelPlatformBridge::appSupportDir();
  options.trackMetadataPath = TrackMetadataStore::resolveStoragePath(smokeMode);
  options.reactivateAudioSession = [] { KavrelPlatformBridge::reactivateAudioSession(); };
  options.musicDiscovery.pickAudio = [](bool folder, std::function<void(QStringList)> done) {
    KavrelPlatformBridge::pickAudio(folder, nullptr, std::move(done));
  };
  options.neighbours = applicationNeighbours();
  return options;
}

// Start-up needs this path before a controller exists, to take the library's lock. It uses the
// same folder as dataFolder above; the two must stay in step, or the lock would guard another
// catalog.
QString applicationCatalogPath() { return effectiveLibraryCatalogPath(QString(), KavrelPlatformBridge::appSupportDir()); }

}  // namespace kavrel::app
