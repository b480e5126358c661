#pragma once
// The order of the library rows and the gathering of a song's versions: the comparison of two
// tracks for each sort column, the natural text order of titles, artists, versions and genres,
// the sort of the view's rows, and the version groups with the version shown first.

#include <QString>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "library/kavrel_track.h"
#include "library/library_enums.h"

namespace kavrel::app {

class TrackMetadataStore;
class TrackUserFacts;
struct CachedTrackMeta;

// The view's rows share their track records with the summary they were taken from.
using TrackRef = std::shared_ptr<const KavrelTrack>;

// A number looked up for a track (a play count, a star rating); an empty lookup gives 0.
using TrackNumberLookup = std::function<int(const KavrelTrack&)>;

// Digit runs compare as numbers (fewer leading zeros first when equal), other characters with
// A..Z folded into a..z and nothing else folded; when one text runs out, the shorter comes first.
// Works on UTF-16 code units.
int naturalCompare(QStringView a, QStringView b);

// Negative, zero or positive. Values that can be missing (tempo, key, energy, duration, rating,
// a known artist) put the tracks that have them first in both directions; equal values fall to
// base title, title and id in ascending order whatever the direction, so only tracks with the
// same id compare equal.
int compareTracks(const KavrelTrack& a, const KavrelTrack& b, bool ascending, LibrarySortColumn column,
                  const TrackNumberLookup& playCount = {}, const TrackNumberLookup& rating = {});

// Sorts the rows by `column` and direction, reading each row's rating or play count from the
// store once.
void sortRows(std::vector<TrackRef>& rows, LibrarySortColumn column, bool ascending, const TrackMetadataStore& store);

// A row as the sort sees it: its record, its cached facts (kept alive by the record), the rating
// or play count its column reads, and its place in the tie-break order when that is known.
struct SortEntry {
  TrackRef track;
  const CachedTrackMeta* meta = nullptr;
  int number = 0;
  int tieRank = -1;
  // The version group key when worked out already (see versionGroupKey).
  QString versionKey{};
};

// The rating or play count `column` reads of each entry.
void fillSortNumbers(std::vector<SortEntry>& entries, LibrarySortColumn column, const TrackMetadataStore& store);
// Sorts like sortRows; entries that both know their tie-break places compare those instead of
// their texts.
void sortEntries(std::vector<SortEntry>& entries, LibrarySortColumn column, bool ascending);
// Gives every entry its place in the tie-break order (base title, title, id).
void rankTieBreaks(std::vector<SortEntry>& entries);
// Sorts `rows` (indices into `entries`) as sortEntries sorts those entries, reading each row's
// rating or play count from `facts` once; the entries stay as they are.
void sortEntryIndices(const std::vector<SortEntry>& entries, std::vector<std::uint32_t>& rows, LibrarySortColumn column,
                      bool ascending, const TrackUserFacts& facts);

struct VersionedTrackGroup {
  // The trimmed lower-cased artist, "|" and the lower-cased base title.
  QString key;
  // The base title of the group's first row as written.
  QString baseTitle;
  // The version shown for the group: the first of `versions`.
  TrackRef primary;
  std::vector<TrackRef> versions;
};

// The trimmed lower-cased artist, "|" and the lower-cased base title: the song a version belongs to.
QString versionGroupKey(const KavrelTrack& track, const CachedTrackMeta& meta);

// Rating × 1000, plus 200 for a club mix, 50 for a tempo within 60..210 and 25 for a key.
int versionScore(const KavrelTrack& track, int rating);

// The sorted rows gathered by artist and base title, groups in the order their first rows come;
// within a group the best version first (score, then the newest, then the title).
std::vector<VersionedTrackGroup> groupTrackVersions(const std::vector<TrackRef>& rows, const TrackNumberLookup& rating);
std::vector<VersionedTrackGroup> groupTrackVersions(const std::vector<SortEntry>& rows, const TrackNumberLookup& rating);
// The same groups for sorted `rows` (indices into `entries`, which know their version keys),
// where `groupOf` numbers each entry's group below `groupCount` (equal numbers for equal keys).
std::vector<VersionedTrackGroup> groupTrackVersions(const std::vector<SortEntry>& entries, const std::vector<std::uint32_t>& rows,
                                                    const std::vector<std::uint32_t>& groupOf, std::size_t groupCount,
                                                    const TrackNumberLookup& rating);

}  // namespace kavrel::app
