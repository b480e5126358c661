#pragma once
// The catalog's migration and reorganisation over plain copied data: every entry rebuilt from its
// file (canonical path, tags re-read for placeholder or missing analysis, classification again),
// studio, work-in-progress and non-music files dropped, duplicates merged (the same file, the
// same song in another format, another version of a project export) and the ids of merged tracks
// remapped in the ratings and playlists. No side effects but reading the files.

#include <QSet>
#include <QString>
#include <QStringList>

#include <map>
#include <stop_token>
#include <vector>

#include "library/catalog/catalog_reading.h"
#include "library/kavrel_track.h"

namespace kavrel::app {

struct CatalogMigrationInput {
  // Track ids by playlist id.
  std::map<QString, QStringList> playlists;
  // Stars by key: track ids, "path:" and "song:" keys.
  std::map<QString, int> ratings;
  std::vector<KavrelTrack> tracks;
  QStringList ownArtistAliases;
  // Completes cues and sections of the kept tracks that are not samples; none leaves them.
  EnsureCuesAndSections ensureCues;
  // Asked for when the application quits during a migration in the background: the migration
  // stops at its next track with CatalogWorkStopped.
  std::stop_token stop;
};

struct CatalogMigrationResult {
  // In the order their first occurrences appear in the input.
  std::vector<KavrelTrack> tracks;
  std::map<QString, int> ratings;
  // One entry for every input playlist.
  std::map<QString, QStringList> playlistTrackIds;
  // Input tracks that did not become an entry of their own.
  int cleanedCount = 0;
  // Each input track id to the id it now stands for (kept tracks to themselves).
  std::map<QString, QString> remap;
};

// Follows `remap` from `id`, at most 16 steps, stopping at an id without an entry or mapped to
// itself.
QString resolveTransitive(const std::map<QString, QString>& remap, const QString& id);

// Whether a stored entry carries the placeholder analysis values of an early version.
bool hasPlaceholderAnalysis(const KavrelTrack& track);

// Throws CatalogWorkStopped once the input's stop is asked for.
CatalogMigrationResult migrateCatalogSync(const CatalogMigrationInput& input);

}  // namespace kavrel::app
