// The controller's music discovery and import: the library's scan of the user's music, the
// chooser and the import of what the user picks (MusicDiscoveryService does the work).
#include "controller/kavrel_controller.h"

namespace kavrel::app {

QFuture<int> KavrelController::discoverAllUserMusic(bool includeExternalVolumes, const QStringList& explicitRoots,
                                                    bool includeDownloads, bool runAnalysis) {
  return musicDiscovery_->discoverAllUserMusic(includeExternalVolumes, explicitRoots, includeDownloads, runAnalysis);
}

QFuture<void> KavrelController::pickLocalAudioViaNativeDialog(bool folder, std::optional<KavrelDeckId> loadIntoDeck) {
  return musicDiscovery_->pickLocalAudioViaNativeDialog(folder, loadIntoDeck);
}

QFuture<int> KavrelController::importAudioFilePaths(const QStringList& paths, std::optional<KavrelDeckId> deck) {
  return musicDiscovery_->importAudioFilePaths(paths, deck);
}

}  // namespace kavrel::app
