#pragma once
// The library's maintenance service, one per central controller: the one path by which the
// library is changed wholesale (a new track list with, optionally, new catalog ratings, new track
// ids for saved playlists, new watched folders and a status text). It hands each change to its
// crate-mutation handler, which the controller sets while it is built, and then notifies. UI
// thread only.

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "state/deck_state.h"

namespace kavrel::app {

class KavrelController;

// What a wholesale change carries besides the tracks; each part left empty stays as it is.
struct CrateMutationOptions {
  // New track ids by saved playlist id; ids of no saved playlist are ignored.
  std::optional<std::map<QString, QStringList>> playlistTrackIds = std::nullopt;
  // The catalog ratings (stars by track id, "path:" or "song:" key).
  std::optional<std::map<QString, int>> ratings = std::nullopt;
  // Shown on the status line once the change is applied.
  std::optional<QString> statusMessage = std::nullopt;
  std::optional<QStringList> watchedFolders = std::nullopt;
};

struct CrateMutation {
  std::vector<KavrelTrack> tracks;
  // Whether the catalog is saved after the change.
  bool persist = true;
  CrateMutationOptions options;
};

class LibraryMaintenanceService : public QObject {
  Q_OBJECT
 public:
  using CrateMutationHandler = std::function<void(const CrateMutation&)>;

  explicit LibraryMaintenanceService(QObject* parent = nullptr) : QObject(parent) {}

  // The service of `controller`.
  static LibraryMaintenanceService& of(KavrelController& controller);

  // True while the library is being reorganised.
  bool isReorganizing() const { return reorganizing_; }

  // Applies a change to the library; the controller sets it to its own while it is built.
  CrateMutationHandler onCrateMutation;

  // Passes the change to the handler (without one the library stays as it is), then notifies.
  void replaceCrateTracks(std::vector<KavrelTrack> tracks, bool persist, CrateMutationOptions options = {});

  // Library upkeep: the migration and reorganisation of a catalog that asks for it after loading
  // (an old schema, entries without a library use or with placeholder analysis values). For now
  // the request is recorded and nothing is rewritten: the catalog keeps the signs that ask for
  // the migration until the upkeep itself runs and saves the migrated library. `silent` keeps
  // the status line as it is.
  void reorganizeAndMigrateLibrary(bool silent);
  // The upkeep requests so far, and whether the last was silent.
  int migrationRequests() const { return migrationRequests_; }
  bool lastMigrationSilent() const { return lastMigrationSilent_; }

 signals:
  void changed();

 private:
  bool reorganizing_ = false;
  int migrationRequests_ = 0;
  bool lastMigrationSilent_ = false;
};

}  // namespace kavrel::app
