/*
 * Rebuilds a catalog's track list with one entry for each recording, and carries ratings and
 * playlists over to the entries that remain. One pass over the input cleans each track, drops
 * excluded or non-music ones and merges duplicates. That pass fills `remap` from old ids to
 * surviving ones, and the playlist step resolves its ids through it, so it must come last. The
 * lookup maps hold indexes into `out.tracks`, which stay right because a slot is only appended or
 * overwritten in place, never erased.
 */
#include "library/catalog/catalog_migration.h"

#include <QFileInfo>

#include <cmath>
#include <optional>

#include "library/artist_title.h"
#include "library/discovery/audio_tag_scanner.h"
#include "library/key_tags.h"
#include "library/library_classification.h"
#include "library/library_keys.h"
#include "library/non_music.h"

namespace kavrel::app {

namespace {

constexpr double kMigrationPlaceholderDurationS = 210.0;
constexpr double kMigrationPlaceholderBpm = 126.0;
constexpr double kMigrationPlaceholderEnergy = 0.7414285714285714;

bool closeTo(double a, double b, double tolerance) { return std::abs(a - b) <= tolerance; }

QString lastExtensionOf(const QString& lowerPath) {
  const qsizetype dot = lowerPath.lastIndexOf(u'.');
  return dot < 0 ? QString() : lowerPath.mid(dot + 1);
}

bool isUnknownArtistText(const QString& artist) {
  const QString a = artist.trimmed();
  return a.isEmpty() || a.compare(QStringLiteral("unknown artist"), Qt::CaseInsensitive) == 0;
}

}  // namespace

// Follows merges that happened one after another: when a was merged into b and c later took b's
// place, a gives b and then c, where c's entry for itself ends the walk. An id without an entry
// comes back unchanged. The step limit makes the loop end even if the entries form a circle.
QString resolveTransitive(const std::map<QString, QString>& remap, const QString& id) {
  QString current = id;
  for (int step = 0; step < 16; ++step) {
    const auto it = remap.find(current);
    if (it == remap.end() || it->second == current) break;
    current = it->second;
  }
  return current;
}

// A duration within 0.01 of 210 s is required in every case. For .aif and .aiff files that is
// enough; other files also need 126 BPM and key 08A, plus either the matching energy or at most 4
// sections. A 210 s WAV at 126 BPM in 08A with energy 0.5 therefore counts with 3 sections but not
// with 6.
bool hasPlaceholderAnalysis(const KavrelTrack& t) {
  if (!t.isAnalyzed || !closeTo(t.durationS, kMigrationPlaceholderDurationS, 0.01)) return false;
  const QString lowerPath = lowerText(canonicalizePath(t.assetPath));
  if (lowerPath.endsWith(QStringLiteral(".aiff")) || lowerPath.endsWith(QStringLiteral(".aif"))) return true;
  return closeTo(t.bpm, kMigrationPlaceholderBpm, 0.01) && t.camelotKey == QStringLiteral("08A") &&
         (closeTo(t.energy, kMigrationPlaceholderEnergy, 0.005) || t.sections.size() <= 4);
}

CatalogMigrationResult migrateCatalogSync(const CatalogMigrationInput& input) {
  // 1. Ratings by key form, clamped to 1..5.
  std::map<QString, int> idRatings;
  std::map<QString, int> pathRatings;
  std::map<QString, int> songRatings;
  // A key with neither prefix is taken as a track id.
  for (const auto& [key, stars] : input.ratings) {
    const int value = std::clamp(stars, 1, 5);
    if (key.startsWith(QStringLiteral("path:"))) pathRatings[key] = value;
    else if (key.startsWith(QStringLiteral("song:"))) songRatings[key] = value;
    else idRatings[key] = value;
  }
  // 2. Id ratings seed the path and song ratings.
  for (const KavrelTrack& t : input.tracks) {
    stopIfRequested(input.stop);
    const auto it = idRatings.find(t.id);
    if (it == idRatings.end() || it->second <= 0) continue;
    if (!t.assetPath.trimmed().isEmpty())
      pathRatings.try_emplace(QStringLiteral("path:") + lowerText(canonicalizePath(t.assetPath)), it->second);
    // try_emplace leaves a rating already stored under the path or song key as it is; the id's
    // stars only fill a gap. They are needed there because an id whose track is merged away gets
    // no rating of its own in the result.
    songRatings.try_emplace(durableSongKey(t.artist, t.title), it->second);
  }

  // 3.
  QSet<QString> inputIds;
  for (const KavrelTrack& t : input.tracks) inputIds.insert(t.id);
  CatalogMigrationResult out;
  std::map<QString, QString> remap;
  std::map<QString, std::size_t> byPath;
  std::map<QString, std::size_t> byBase;
  std::map<QString, std::size_t> byProject;
  std::map<QString, std::size_t> bySongLength;
  // Runs only for a track that takes a slot in the result, so duplicates that lose cost no cue
  // work. Samples are passed through without it.
  auto finished = [&input](KavrelTrack track) {
    if (input.ensureCues && track.libraryUse != LibraryUse::samples) return input.ensureCues(std::move(track));
    return track;
  };

  // 4.
  for (const KavrelTrack& t : input.tracks) {
    stopIfRequested(input.stop);
    const QString path = canonicalizePath(t.assetPath);
    // No `remap` entry is written for a dropped track, so its id resolves to itself, is missing
    // from the output and falls out of the playlists.
    if (path.isEmpty() || isExcludedStudioOrWipPath(path) || isExcludedStudioOrWipPath(t.assetPath)) {
      ++out.cleanedCount;
      continue;
    }
    const QString pathKey = lowerText(path);
    // The same file listed twice: the entry already there wins without any comparison, before the
    // file is probed.
    if (const auto it = byPath.find(pathKey); it != byPath.end()) {
      remap[t.id] = out.tracks[it->second].id;
      ++out.cleanedCount;
      continue;
    }
    const bool placeholderAnalysis = hasPlaceholderAnalysis(t);
    // Wider than `placeholderAnalysis`: it also covers tracks never analysed whose figures match
    // the placeholders or whose duration is missing. Their duration is cleared below, while their
    // loudness and confidences are kept.
    const bool placeholderMeta =
        placeholderAnalysis ||
        (!t.isAnalyzed && (closeTo(t.durationS, kMigrationPlaceholderDurationS, 0.01) || t.durationS <= 0 ||
                           (closeTo(t.bpm, kMigrationPlaceholderBpm, 0.01) && t.camelotKey == QStringLiteral("08A") &&
                            t.genre == QStringLiteral("Tech House"))));
    bool analysed = t.isAnalyzed && !placeholderAnalysis;
    double duration = placeholderMeta ? 0 : t.durationS;
    double bpm = 0;
    // A BPM outside 40 to 240 becomes 0. A value of 126 is dropped only for placeholder data, so a
    // track really analysed at 126 keeps it.
    if (!(placeholderMeta && closeTo(t.bpm, kMigrationPlaceholderBpm, 0.01)) && t.bpm >= 40 && t.bpm <= 240) bpm = t.bpm;
    QString key = placeholderMeta && t.camelotKey == QStringLiteral("08A")
                      ? QString()
                      : normalizeKeyTag(t.camelotKey).value_or(QString());
    QString genre = placeholderMeta && t.genre == QStringLiteral("Tech House") ? QString() : t.genre;
    QString album = t.album;
    int tagRating = 0;
    std::pair<QString, QString> artistTitle;
    // The file is opened only when something stored is missing or doubtful. Each probed value
    // replaces the stored one only if it is usable, so an empty tag erases nothing.
    if (QFileInfo::exists(path) && (placeholderMeta || t.durationS <= 0 || !analysed)) {
      const AudioHeaderProbeResult probe = AudioTagScanner::probeFile(path);
      if (probe.durationS && *probe.durationS > 0) duration = *probe.durationS;
      if (probe.bpm && *probe.bpm >= 40 && *probe.bpm <= 240) bpm = *probe.bpm;
      if (const auto k = normalizeKeyTag(probe.musicalKey); k && !k->isEmpty()) key = *k;
      if (probe.genre && !probe.genre->trimmed().isEmpty()) genre = probe.genre->trimmed();
      if (probe.album && !probe.album->trimmed().isEmpty()) album = probe.album->trimmed();
      std::optional<QString> artist = probe.artist;
      if (!artist && t.artist != QStringLiteral("Unknown Artist")) artist = t.artist;
      const std::optional<QString> title = probe.title ? probe.title : std::optional<QString>(t.title);
      artistTitle = resolveArtistAndTitle(path, artist, title);
      tagRating = probe.rating.value_or(0);
    } else {
      artistTitle = resolveArtistAndTitle(path, t.artist, t.title);
    }
    const auto& [artist, title] = artistTitle;
    if (isNonMusicAudioFile(album, artist, genre, path, title)) {
      ++out.cleanedCount;
      continue;
    }
    const TrackClassification c =
        classifyTrack(artist, path, genre, title, duration, {.album = album, .bpm = bpm, .ownArtistAliases = input.ownArtistAliases});

    // Uses the duration after the probe. An unanalysed track stored with 210 s whose file is
    // absent has 0 here, and so loses its cues and sections.
    const bool keepCues = !placeholderAnalysis && duration >= 30;
    KavrelTrack n = t.copyWith(keepCues ? t.cuePointsS : std::vector<double>{});
    n.assetPath = path;
    n.title = title;
    n.artist = artist;
    n.genre = c.canonicalGenre;
    n.bpm = bpm;
    n.camelotKey = key;
    n.durationS = duration;
    n.sections = keepCues ? t.sections : std::vector<TrackSection>{};
    n.energy = placeholderMeta ? 0 : t.energy;
    n.album = album;
    if (placeholderAnalysis) {
      n.musicalKey.clear();
      n.integratedLufs = -14;
      n.keyConfidence.reset();
      n.energyConfidence.reset();
    }
    n.isAnalyzed = analysed;
    // Only automatic filing is redone; a track filed otherwise keeps its place.
    if (t.autoFiled) {
      n.libraryUse = c.libraryUse;
      n.sampleCategory = c.sampleCategory;
      n.folderId = c.folderId;
    }

    const QString baseKey = sameFolderBasenameKey(path);
    const std::optional<QString> projectKey =
        pathKey.contains(QStringLiteral("/final/")) ? std::optional<QString>(canonicalProjectVersionKey(path)) : std::nullopt;
    std::optional<QString> songLengthKey;
    if (c.libraryUse != LibraryUse::samples && !isUnknownArtistText(artist) && !title.trimmed().isEmpty() && duration >= 38)
      songLengthKey = durableSongKey(artist, title) + u'|' + QString::number(std::llround(duration));

    // The first kind of match decides: same folder and base name, then project version, then song
    // and length.
    std::optional<std::size_t> dup;
    bool projectDup = false;
    if (const auto it = byBase.find(baseKey); it != byBase.end()) {
      dup = it->second;
    } else if (projectKey && byProject.count(*projectKey)) {
      dup = byProject[*projectKey];
      projectDup = true;
    } else if (songLengthKey && bySongLength.count(*songLengthKey)) {
      const KavrelTrack& e = out.tracks[bySongLength[*songLengthKey]];
      // Songs of equal length merge only across different extensions, so two MP3 files matched by
      // this key alone both stay.
      if (e.title.trimmed().compare(title.trimmed(), Qt::CaseInsensitive) == 0 && std::abs(e.durationS - duration) <= 1 &&
          lastExtensionOf(lowerText(e.assetPath)) != lastExtensionOf(pathKey))
        dup = bySongLength[*songLengthKey];
    }

    if (!dup) {
      const std::size_t at = out.tracks.size();
      out.tracks.push_back(finished(std::move(n)));
      byPath[pathKey] = at;
      byBase.try_emplace(baseKey, at);
      if (projectKey) byProject.try_emplace(*projectKey, at);
      if (songLengthKey) bySongLength.try_emplace(*songLengthKey, at);
      remap[t.id] = t.id;
    } else {
      const KavrelTrack& e = out.tracks[*dup];
      bool better = false;
      // Between project versions the higher rank wins whatever the format, and format only breaks
      // a tie.
      if (projectDup) {
        const std::int64_t mine = projectVersionRank(path);
        const std::int64_t theirs = projectVersionRank(e.assetPath);
        better = mine > theirs || (mine == theirs && formatPriority(path) > formatPriority(e.assetPath));
      } else {
        better = formatPriority(path) > formatPriority(e.assetPath);
      }
      if (better) {
        // `e` refers to the slot overwritten below, so its id must be read first.
        remap[e.id] = t.id;
        remap[t.id] = t.id;
        out.tracks[*dup] = finished(std::move(n));
      } else {
        remap[t.id] = e.id;
      }
      // Points the path at the survivor, whichever file won, so a later entry for it stops at the
      // early path check.
      byPath[pathKey] = *dup;
      ++out.cleanedCount;
    }
    // A rating from the file's tag never replaces a stored path rating.
    if (tagRating > 0) pathRatings.try_emplace(QStringLiteral("path:") + pathKey, tagRating);
  }

  // 5. Ratings.
  out.ratings.insert(pathRatings.begin(), pathRatings.end());
  out.ratings.insert(songRatings.begin(), songRatings.end());
  for (const KavrelTrack& o : out.tracks) {
    stopIfRequested(input.stop);
    const QString pathKey = QStringLiteral("path:") + lowerText(o.assetPath);
    const QString songKey = durableSongKey(o.artist, o.title);
    int stars = 0;
    // The id's rating goes before the path's, and the path's before the song's. With 4 stars by id
    // and 2 by path, all three keys end up with 4.
    if (const auto it = idRatings.find(o.id); it != idRatings.end()) stars = it->second;
    else if (const auto p = pathRatings.find(pathKey); p != pathRatings.end()) stars = p->second;
    else if (const auto s = songRatings.find(songKey); s != songRatings.end()) stars = s->second;
    if (stars <= 0) continue;
    out.ratings[o.id] = stars;
    out.ratings[pathKey] = stars;
    out.ratings[songKey] = stars;
  }

  // 6. Playlists.
  QSet<QString> outputIds;
  for (const KavrelTrack& o : out.tracks) outputIds.insert(o.id);
  for (const auto& [playlistId, ids] : input.playlists) {
    QStringList resolved;
    for (const QString& id : ids) {
      const QString r = resolveTransitive(remap, id);
      // Drops ids whose input track is gone, but keeps an id the input tracks never held.
      if (!outputIds.contains(r) && inputIds.contains(id)) continue;
      // Merged tracks appear once, at their first position: a, b, c with b merged into a becomes
      // a, c.
      if (!resolved.contains(r)) resolved << r;
    }
    out.playlistTrackIds[playlistId] = resolved;
  }
  out.remap = std::move(remap);
  return out;
}

}  // namespace kavrel::app
