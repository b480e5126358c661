/*
 * Turns the decoded library catalog into clean tracks and side records. Each track element passes
 * through read(), which judges the raw values, builds the track and hands it to keep(), where it
 * is dropped or appended. Until testFiles_ has a value, tracks queue in waiting_; counted() or
 * finish() settles it and release() passes the queue on in order. Failures are stored instead of
 * thrown at once, and finish() raises the first in element order. The ratings, folders, crates and
 * playlists are read separately and share no state with the reader.
 */
#include "library/catalog/catalog_reading.h"

#include <QSet>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "library/cached_track_meta.h"
#include "library/json_fields.h"
#include "library/library_classification.h"
#include "library/library_keys.h"
#include "library/track_entry_fields.h"

namespace kavrel::app {

using ojson = nlohmann::ordered_json;
using json_fields::qs;
using json_fields::utf8;

namespace {

// A missing or non-numeric value gives 0, which lies outside the tolerance of every stub value
// compared below, so such a field never makes an entry a placeholder.
double rawNumber(const ojson* value) { return value && value->is_number() ? value->get<double>() : 0; }

QString rawText(const ojson* value) { return value && !value->is_null() ? json_fields::textForm(*value) : QString(); }

bool near(double value, double target, double tolerance) { return std::fabs(value - target) < tolerance; }

// Values that stub analysis left in older catalogs; `member` gives the entry's value under a key
// (none when missing).
template <class Member>
bool isPlaceholderEntry(const Member& member) {
  // Each further value is looked at only when the answer still depends on it.
  const bool stubDuration = near(rawNumber(member(TrackEntryKey::durationS)), 210, 0.01);
  const auto stubTempoAndKey = [&] {
    return near(rawNumber(member(TrackEntryKey::bpm)), 126, 0.01) &&
           rawText(member(TrackEntryKey::camelotKey)) == QLatin1String("08A");
  };
  const ojson* analysed = member(TrackEntryKey::isAnalyzed);
  // Only an explicit false counts as not analysed; a missing, null or non-boolean value counts as
  // analysed and so meets the stricter test.
  const bool isAnalyzed = !(analysed && analysed->is_boolean() && !analysed->get<bool>());
  if (isAnalyzed) {
    if (!stubDuration) return false;
    // An analysed entry needs the 210 s duration and a second sign. With 126 bpm, 08A and energy
    // 0.74 it matches, since 0.74 is about 0.0014 from the target; with 128 bpm it matches only if
    // its path ends in .aif or .aiff, in any letter case.
    if (stubTempoAndKey() && near(rawNumber(member(TrackEntryKey::energy)), 0.7414285714285714, 0.005)) return true;
    const QString path = rawText(member(TrackEntryKey::assetPath)).toLower();
    return path.endsWith(QLatin1String(".aiff")) || path.endsWith(QLatin1String(".aif"));
  }
  // Without analysis the duration alone is enough, or tempo, key and genre together.
  return stubDuration || (stubTempoAndKey() && rawText(member(TrackEntryKey::genre)) == QLatin1String("Tech House"));
}

// Whether an entry asks for a migration: placeholder analysis values, or no library use.
template <class Member>
bool entryNeedsMigration(const Member& member) {
  const ojson* use = member(TrackEntryKey::libraryUse);
  return isPlaceholderEntry(member) || !use || use->is_null();
}

// 0 when a file is there, ENOENT for a missing file or folder, else the error of the test.
int fileTest(const QString& path) {
  struct stat info {};
  if (::stat(path.toUtf8().constData(), &info) == 0) return 0;
  const int error = errno;
  // A path component that is no folder, or a name too long to exist, also means that no file can
  // be there. Other errors, such as a denied folder, are returned as they are, so that keep() does
  // not drop the track for them.
  return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG ? ENOENT : error;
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
  // Created as an array so that a playlist without tracks is written as [] and not as null.
  ojson ids = ojson::array();
  for (const QString& trackId : trackIds) ids.push_back(utf8(trackId));
  return ojson{{"id", utf8(id)}, {"name", utf8(name)}, {"trackIds", std::move(ids)}};
}

// ---- tracks ----

TrackListReader::TrackListReader(VolumeCache& volumes, const EnsureCuesAndSections& ensureCues,
                                 std::optional<std::size_t> elements, std::stop_token stop)
    : volumes_(volumes), ensureCues_(ensureCues), stop_(std::move(stop)) {
  if (elements) {
    // With the count known the choice is made here and nothing ever waits: 250 elements are
    // tested, 251 are not.
    testFiles_ = *elements <= std::size_t(kExistenceTestLimit);
    keys_.reserve(qsizetype(*elements));
    out_.tracks.reserve(*elements);
  }
}

void TrackListReader::reserve(std::size_t entries) {
  keys_.reserve(qsizetype(entries));
  out_.tracks.reserve(entries);
}

void TrackListReader::skipElement() {
  stopIfRequested(stop_);
  // Non-objects count towards the limit too, so that a streamed array reaches the same choice as
  // one whose size is known.
  counted();
}

void TrackListReader::entry(const ojson& entry) {
  read(
      [&](TrackEntryKey key) -> const ojson* {
        // The table's names are literals: their text ends with a zero.
        const auto it = entry.find(kTrackEntryKeys[std::size_t(key)].first.data());
        return it == entry.end() ? nullptr : &*it;
      },
      [&] { return KavrelTrack::fromJson(entry); });
}

void TrackListReader::entry(const TrackEntryFields& fields) {
  read([&](TrackEntryKey key) { return fields.member(key); }, [&] { return KavrelTrack::fromEntryFields(fields); });
}

template <class Member, class Read>
void TrackListReader::read(const Member& member, const Read& readTrack) {
  // Outside the handlers below: a stop is no failure of the entry.
  stopIfRequested(stop_);
  // Must come before the failure check and before this entry is handled: it may release the
  // waiting entries, which belong ahead of this one and can themselves set failure_. Elements
  // after a read failure still count, so the file test is settled the same way.
  counted();
  if (failure_ || readFailure_) return;
  if (entryNeedsMigration(member)) out_.needsMigration = true;
  // The folder rule drops an entry below a folder of studio or work material: counted, to be told.
  if (const QString folder = excludedStudioFolderOf(rawText(member(TrackEntryKey::assetPath))); !folder.isEmpty()) {
    // This only counts; the entry still goes on to the read below. Folders A, A, B give a count of
    // 3, A as the first folder and moreStudioFolders true.
    ++out_.studioLeftOut;
    if (out_.firstStudioFolder.isEmpty())
      out_.firstStudioFolder = folder;
    else if (folder != out_.firstStudioFolder)
      out_.moreStudioFolders = true;
  }
  std::optional<KavrelTrack> track;
  try {
    track = readTrack();
  } catch (...) {
    // While entries wait for the file test, the failure comes after them.
    (testFiles_.has_value() ? failure_ : readFailure_) = std::current_exception();
    return;
  }
  if (!testFiles_.has_value()) {
    // An empty result waits as well, so that keep() can mark the catalog as scrubbed for it.
    waiting_.push_back(std::move(track));
    return;
  }
  try {
    keep(std::move(track));
  } catch (...) {
    failure_ = std::current_exception();
  }
}

void TrackListReader::counted() {
  ++elements_;
  // One element more than the limit: no file is tested, and the entries read so far go on.
  if (!testFiles_.has_value() && elements_ > std::size_t(kExistenceTestLimit)) release(false);
}

void TrackListReader::release(bool testFiles) {
  // Set before the loop because keep() dereferences it.
  testFiles_ = testFiles;
  std::vector<std::optional<KavrelTrack>> waiting = std::move(waiting_);
  waiting_.clear();
  try {
    for (std::optional<KavrelTrack>& track : waiting) keep(std::move(track));
  } catch (...) {
    failure_ = std::current_exception();
  }
  // The stored read failure belongs to an element after all the waiting ones, so it counts only
  // when none of them failed first.
  if (!failure_) failure_ = std::exchange(readFailure_, nullptr);
}

void TrackListReader::keep(std::optional<KavrelTrack>&& track) {
  if (!track || TrackMetaCache::ref(*track).isNonMusic) {
    out_.scrubbed = true;
    return;
  }
  // Stays 0 for a file that is there and for one not tested, as on an offline volume; neither is
  // listed in uncheckedFiles.
  int tested = 0;
  if (*testFiles_ && !isVolumeOfflineOrDenied(track->assetPath, volumes_)) {
    tested = fileTest(track->assetPath);
    if (tested == ENOENT) {
      out_.scrubbed = true;
      return;
    }
  }
  // The first entry kept for a path wins, whatever the letter case of later ones. The key is taken
  // only after the file test, so a missing file does not claim it.
  const QString key = normalizedLowerPath(track->assetPath);
  if (keys_.contains(key)) {
    out_.scrubbed = true;
    return;
  }
  keys_.insert(key);
  // Reads the path before the track is moved away below, and after the duplicate check, so that
  // only kept tracks are listed.
  if (tested != 0) out_.uncheckedFiles.push_back({track->assetPath, QString::fromLocal8Bit(std::strerror(tested))});
  if (track->libraryUse != LibraryUse::samples && ensureCues_)
    out_.tracks.push_back(ensureCues_(std::move(*track)));
  else
    out_.tracks.push_back(std::move(*track));
}

PersistedTracks TrackListReader::finish() {
  // Still undecided here means at most 250 elements came, so their files are tested now. This can
  // set failure_, hence the check after it.
  if (!testFiles_.has_value()) release(true);
  if (failure_) std::rethrow_exception(failure_);
  return std::move(out_);
}

PersistedTracks loadPersistedTracks(const ojson& tracks, VolumeCache& volumes, const EnsureCuesAndSections& ensureCues,
                                    std::stop_token stop) {
  if (!tracks.is_array()) return {};
  TrackListReader reader(volumes, ensureCues, tracks.size(), std::move(stop));
  for (const ojson& entry : tracks) {
    if (reader.failed()) break;
    if (entry.is_object())
      reader.entry(entry);
    else
      reader.skipElement();
  }
  return reader.finish();
}

// ---- sidecars ----

CatalogSidecars parseCatalogSidecars(const ojson& catalog) {
  CatalogSidecars out;
  if (!catalog.is_object()) return out;
  if (const auto it = catalog.find("ratings"); it != catalog.end() && it->is_object()) {
    for (const auto& [key, value] : it->items()) {
      // Skipped before the type check, so a null rating is ignored while a text one raises the
      // error.
      if (value.is_null() || key.empty()) continue;
      if (!value.is_number()) throw CatalogFormatError("\"ratings\" holds a value that is not a number");
      // Values outside the range are pulled to its ends: 0 becomes 1 and 9 becomes 5.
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
          // Compared after trimming, so " a" and "a" are one id, kept at its first place.
          const QString text = json_fields::textForm(id).trimmed();
          if (!text.isEmpty() && !taken.contains(text)) {
            taken.insert(text);
            ids << text;
          }
        }
      const std::optional<QString> name = json_fields::text(list, "name");
      // An empty playlist survives only with a visible name; one with tracks survives without a
      // name and gets the default below.
      if (ids.isEmpty() && (!name || name->trimmed().isEmpty())) continue;
      // The number is the count of playlists kept so far, so skipped ones leave no gap: a second
      // kept list without an id becomes pl_1.
      const QString id = json_fields::text(list, "id").value_or(QStringLiteral("pl_%1").arg(out.playlists.size()));
      out.playlists.push_back({id, name.value_or(QStringLiteral("Playlist")), std::move(ids)});
    }
  }
  return out;
}

bool catalogSchemaIsOld(const ojson& catalog) {
  const auto it = catalog.find("catalogSchemaVersion");
  // A version that is not a number counts as 1 too, and therefore as old.
  const double version = it != catalog.end() && it->is_number() ? it->get<double>() : 1;
  return version < 2;
}

}  // namespace kavrel::app
