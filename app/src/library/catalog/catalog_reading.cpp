#include "library/catalog/catalog_reading.h"

#include <QSet>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include <nlohmann/json.hpp>

#include "library/cached_track_meta.h"
#include "library/json_fields.h"
#include "library/library_keys.h"
#include "state/durable_file.h"

namespace kavrel::app {

using ojson = nlohmann::ordered_json;
using json_fields::qs;
using json_fields::utf8;

namespace {

double rawNumber(const ojson& entry, const char* key) {
  const auto it = entry.find(key);
  return it != entry.end() && it->is_number() ? it->get<double>() : 0;
}

QString rawText(const ojson& entry, const char* key) {
  const auto it = entry.find(key);
  return it != entry.end() && !it->is_null() ? json_fields::textForm(*it) : QString();
}

bool near(double value, double target, double tolerance) { return std::fabs(value - target) < tolerance; }

// Values that stub analysis left in older catalogs.
bool isPlaceholderEntry(const ojson& entry) {
  // Each further value is looked at only when the answer still depends on it.
  const bool stubDuration = near(rawNumber(entry, "durationS"), 210, 0.01);
  const auto stubTempoAndKey = [&] {
    return near(rawNumber(entry, "bpm"), 126, 0.01) && rawText(entry, "camelotKey") == QLatin1String("08A");
  };
  const auto analysed = entry.find("isAnalyzed");
  const bool isAnalyzed = !(analysed != entry.end() && analysed->is_boolean() && !analysed->get<bool>());
  if (isAnalyzed) {
    if (!stubDuration) return false;
    if (stubTempoAndKey() && near(rawNumber(entry, "energy"), 0.7414285714285714, 0.005)) return true;
    const QString path = rawText(entry, "assetPath").toLower();
    return path.endsWith(QLatin1String(".aiff")) || path.endsWith(QLatin1String(".aif"));
  }
  return stubDuration || (stubTempoAndKey() && rawText(entry, "genre") == QLatin1String("Tech House"));
}

// True when a file is there; a missing file or folder gives false, any other failure throws.
bool fileExists(const QString& path) {
  struct stat info {};
  if (::stat(path.toUtf8().constData(), &info) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG) return false;
  throw FileSystemError(QStringLiteral("Cannot test"), path, errno);
}

}  // namespace

// ---- records ----

KavrelSmartCrateRule KavrelSmartCrateRule::fromJson(const ojson& object) {
  return {json_fields::text(object, "id").value_or(QString()),
          json_fields::text(object, "name").value_or(QStringLiteral("Smart Crate")),
          json_fields::text(object, "query").value_or(QString())};
}

ojson KavrelSmartCrateRule::toJson() const { return ojson{{"id", utf8(id)}, {"name", utf8(name)}, {"query", utf8(query)}}; }

ojson KavrelSavedPlaylist::toJson() const {
  ojson ids = ojson::array();
  for (const QString& trackId : trackIds) ids.push_back(utf8(trackId));
  return ojson{{"id", utf8(id)}, {"name", utf8(name)}, {"trackIds", std::move(ids)}};
}

// ---- tracks ----

PersistedTracks loadPersistedTracks(const ojson& tracks, VolumeCache& volumes, const EnsureCuesAndSections& ensureCues) {
  PersistedTracks out;
  if (!tracks.is_array()) return out;
  const bool testFiles = tracks.size() <= std::size_t(kExistenceTestLimit);
  QSet<QString> seen;
  seen.reserve(qsizetype(tracks.size()));
  out.tracks.reserve(tracks.size());
  for (const ojson& entry : tracks) {
    if (!entry.is_object()) continue;
    const auto use = entry.find("libraryUse");
    if (isPlaceholderEntry(entry) || use == entry.end() || use->is_null()) out.needsMigration = true;
    std::optional<KavrelTrack> track = KavrelTrack::fromJson(entry);
    if (!track || TrackMetaCache::of(*track)->isNonMusic) {
      out.scrubbed = true;
      continue;
    }
    if (testFiles && !isVolumeOfflineOrDenied(track->assetPath, volumes) && !fileExists(track->assetPath)) {
      out.scrubbed = true;
      continue;
    }
    const QString key = normalizedLowerPath(track->assetPath);
    if (seen.contains(key)) {
      out.scrubbed = true;
      continue;
    }
    seen.insert(key);
    if (track->libraryUse != LibraryUse::samples && ensureCues)
      out.tracks.push_back(ensureCues(std::move(*track)));
    else
      out.tracks.push_back(std::move(*track));
  }
  return out;
}

// ---- sidecars ----

CatalogSidecars parseCatalogSidecars(const ojson& catalog) {
  CatalogSidecars out;
  if (!catalog.is_object()) return out;
  if (const auto it = catalog.find("ratings"); it != catalog.end() && it->is_object()) {
    for (const auto& [key, value] : it->items()) {
      if (value.is_null() || key.empty()) continue;
      if (!value.is_number()) throw CatalogFormatError("\"ratings\" holds a value that is not a number");
      out.ratings.emplace_back(qs(key), std::clamp(json_fields::truncated<int>(value.get<double>()), 1, 5));
    }
  }
  if (const auto it = catalog.find("watchedFolders"); it != catalog.end() && it->is_array())
    for (const ojson& folder : *it) out.watchedFolders << json_fields::textForm(folder);
  if (const auto it = catalog.find("smartCrates"); it != catalog.end() && it->is_array())
    for (const ojson& rule : *it)
      if (rule.is_object()) out.smartCrates.push_back(KavrelSmartCrateRule::fromJson(rule));
  if (const auto it = catalog.find("playlists"); it != catalog.end() && it->is_array()) {
    for (const ojson& list : *it) {
      if (!list.is_object()) continue;
      QStringList ids;
      QSet<QString> taken;
      if (const auto trackIds = list.find("trackIds"); trackIds != list.end() && trackIds->is_array())
        for (const ojson& id : *trackIds) {
          const QString text = json_fields::textForm(id).trimmed();
          if (!text.isEmpty() && !taken.contains(text)) {
            taken.insert(text);
            ids << text;
          }
        }
      const std::optional<QString> name = json_fields::text(list, "name");
      if (ids.isEmpty() && (!name || name->trimmed().isEmpty())) continue;
      const QString id = json_fields::text(list, "id").value_or(QStringLiteral("pl_%1").arg(out.playlists.size()));
      out.playlists.push_back({id, name.value_or(QStringLiteral("Playlist")), std::move(ids)});
    }
  }
  return out;
}

bool catalogSchemaIsOld(const ojson& catalog) {
  const auto it = catalog.find("catalogSchemaVersion");
  const double version = it != catalog.end() && it->is_number() ? it->get<double>() : 1;
  return version < 2;
}

}  // namespace kavrel::app
