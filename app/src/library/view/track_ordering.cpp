#include "library/view/track_ordering.h"

#include <QHash>

#include <algorithm>
#include <cmath>

#include "library/cached_track_meta.h"
#include "library/catalog/track_metadata_store.h"
#include "library/library_keys.h"

namespace kavrel::app {

namespace {

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
char16_t foldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; }

template <class T>
int sign(T a, T b) { return a < b ? -1 : (b < a ? 1 : 0); }

struct Side {
  const KavrelTrack& track;
  const CachedTrackMeta& meta;
  // The rating or play count the column reads.
  int number = 0;
};

int tieBreak(const Side& a, const Side& b) {
  if (const int c = naturalCompare(a.meta.baseTitle, b.meta.baseTitle)) return c;
  if (const int c = naturalCompare(a.track.title, b.track.title)) return c;
  return a.track.id.compare(b.track.id);
}

// Present values first whatever the direction, then by value in the direction.
template <class T>
int presentFirst(bool presentA, bool presentB, T valueA, T valueB, int d, const Side& a, const Side& b) {
  if (presentA != presentB) return presentA ? -1 : 1;
  if (presentA && valueA != valueB) return d * sign(valueA, valueB);
  return tieBreak(a, b);
}

template <class T>
int ordered(T valueA, T valueB, int d, const Side& a, const Side& b) {
  if (valueA != valueB) return d * sign(valueA, valueB);
  return tieBreak(a, b);
}

int orderedText(int c, int d, const Side& a, const Side& b) { return c ? d * c : tieBreak(a, b); }

bool bpmPresent(double bpm) { return std::isfinite(bpm) && bpm >= 60 && bpm <= 210; }
bool positive(double v) { return std::isfinite(v) && v > 0; }

bool unknownArtist(const CachedTrackMeta& meta) {
  const QString artist = meta.lowerArtist.trimmed();
  return artist.isEmpty() || artist == QLatin1StringView("unknown artist");
}

int compareSides(const Side& a, const Side& b, bool ascending, LibrarySortColumn column) {
  const int d = ascending ? 1 : -1;
  const KavrelTrack& ta = a.track;
  const KavrelTrack& tb = b.track;
  switch (column) {
    case LibrarySortColumn::recent: return ordered(ta.addedEpochMs, tb.addedEpochMs, d, a, b);
    case LibrarySortColumn::title: return orderedText(naturalCompare(ta.title, tb.title), d, a, b);
    case LibrarySortColumn::artist: {
      const bool ua = unknownArtist(a.meta);
      const bool ub = unknownArtist(b.meta);
      if (ua != ub) return ua ? 1 : -1;
      return orderedText(naturalCompare(ta.artist, tb.artist), d, a, b);
    }
    case LibrarySortColumn::version: return orderedText(naturalCompare(a.meta.mixVersion, b.meta.mixVersion), d, a, b);
    case LibrarySortColumn::bpm: return presentFirst(bpmPresent(ta.bpm), bpmPresent(tb.bpm), ta.bpm, tb.bpm, d, a, b);
    case LibrarySortColumn::key:
      return presentFirst(a.meta.camelotOrder < 900, b.meta.camelotOrder < 900, a.meta.camelotOrder, b.meta.camelotOrder,
                          d, a, b);
    case LibrarySortColumn::energy:
      return presentFirst(positive(ta.energy), positive(tb.energy), ta.energy, tb.energy, d, a, b);
    case LibrarySortColumn::duration:
      return presentFirst(positive(ta.durationS), positive(tb.durationS), ta.durationS, tb.durationS, d, a, b);
    case LibrarySortColumn::rating: return presentFirst(a.number > 0, b.number > 0, a.number, b.number, d, a, b);
    case LibrarySortColumn::plays: return ordered(a.number, b.number, d, a, b);
  }
  return tieBreak(a, b);
}

int lookup(const TrackNumberLookup& f, const KavrelTrack& t) { return f ? f(t) : 0; }

bool columnReadsNumber(LibrarySortColumn column) {
  return column == LibrarySortColumn::rating || column == LibrarySortColumn::plays;
}

}  // namespace

int naturalCompare(QStringView a, QStringView b) {
  const qsizetype na = a.size();
  const qsizetype nb = b.size();
  qsizetype i = 0;
  qsizetype j = 0;
  while (i < na && j < nb) {
    const char16_t ca = a[i].unicode();
    const char16_t cb = b[j].unicode();
    if (isDigit(ca) && isDigit(cb)) {
      const qsizetype startA = i;
      const qsizetype startB = j;
      while (i < na && a[i] == u'0') ++i;
      while (j < nb && b[j] == u'0') ++j;
      const qsizetype zerosA = i - startA;
      const qsizetype zerosB = j - startB;
      qsizetype endA = i;
      qsizetype endB = j;
      while (endA < na && isDigit(a[endA].unicode())) ++endA;
      while (endB < nb && isDigit(b[endB].unicode())) ++endB;
      const qsizetype digitsA = endA - i;
      const qsizetype digitsB = endB - j;
      if (digitsA != digitsB) return digitsA < digitsB ? -1 : 1;
      for (qsizetype k = 0; k < digitsA; ++k)
        if (a[i + k] != b[j + k]) return a[i + k].unicode() - b[j + k].unicode();
      if (zerosA != zerosB) return zerosA < zerosB ? -1 : 1;
      i = endA;
      j = endB;
      continue;
    }
    const int diff = int(foldAscii(ca)) - int(foldAscii(cb));
    if (diff != 0) return diff;
    ++i;
    ++j;
  }
  return na == nb ? 0 : (na < nb ? -1 : 1);
}

int compareTracks(const KavrelTrack& a, const KavrelTrack& b, bool ascending, LibrarySortColumn column,
                  const TrackNumberLookup& playCount, const TrackNumberLookup& rating) {
  const auto ma = TrackMetaCache::of(a);
  const auto mb = TrackMetaCache::of(b);
  const TrackNumberLookup& numbers = column == LibrarySortColumn::plays ? playCount : rating;
  const bool reads = columnReadsNumber(column);
  return compareSides(Side{a, *ma, reads ? lookup(numbers, a) : 0}, Side{b, *mb, reads ? lookup(numbers, b) : 0},
                      ascending, column);
}

void sortRows(std::vector<TrackRef>& rows, LibrarySortColumn column, bool ascending, const TrackMetadataStore& store) {
  if (rows.size() < 2) return;
  // Each row's facts and number are fetched once, not once per comparison.
  struct Entry {
    TrackRef track;
    std::shared_ptr<const CachedTrackMeta> meta;
    int number = 0;
  };
  std::vector<Entry> entries;
  entries.reserve(rows.size());
  for (TrackRef& row : rows) {
    int number = 0;
    if (column == LibrarySortColumn::rating) number = store.ratingFor(*row);
    else if (column == LibrarySortColumn::plays) number = store.metaFor(*row).playCount;
    auto meta = TrackMetaCache::of(*row);
    entries.push_back(Entry{std::move(row), std::move(meta), number});
  }
  std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
    return compareSides(Side{*a.track, *a.meta, a.number}, Side{*b.track, *b.meta, b.number}, ascending, column) < 0;
  });
  for (std::size_t k = 0; k < rows.size(); ++k) rows[k] = std::move(entries[k].track);
}

int versionScore(const KavrelTrack& track, int rating) {
  int score = rating * 1000;
  if (TrackMetaCache::of(track)->isClubMix) score += 200;
  if (track.bpm >= 60 && track.bpm <= 210) score += 50;
  if (!track.camelotKey.isEmpty()) score += 25;
  return score;
}

std::vector<VersionedTrackGroup> groupTrackVersions(const std::vector<TrackRef>& rows, const TrackNumberLookup& rating) {
  std::vector<VersionedTrackGroup> groups;
  QHash<QString, std::size_t> index;
  for (const TrackRef& row : rows) {
    const QString& baseTitle = TrackMetaCache::of(*row)->baseTitle;
    QString key = lowerText(row->artist.trimmed()) + u'|' + lowerText(baseTitle);
    if (const auto it = index.constFind(key); it != index.cend()) {
      groups[*it].versions.push_back(row);
      continue;
    }
    index.insert(key, groups.size());
    groups.push_back(VersionedTrackGroup{std::move(key), baseTitle, nullptr, {row}});
  }
  for (VersionedTrackGroup& group : groups) {
    if (group.versions.size() >= 2) {
      struct Scored {
        TrackRef track;
        int score;
      };
      std::vector<Scored> scored;
      scored.reserve(group.versions.size());
      for (TrackRef& v : group.versions) {
        const int score = versionScore(*v, lookup(rating, *v));
        scored.push_back(Scored{std::move(v), score});
      }
      std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
        if (a.score != b.score) return a.score > b.score;
        if (a.track->addedEpochMs != b.track->addedEpochMs) return a.track->addedEpochMs > b.track->addedEpochMs;
        return naturalCompare(a.track->title, b.track->title) < 0;
      });
      for (std::size_t k = 0; k < scored.size(); ++k) group.versions[k] = std::move(scored[k].track);
    }
    group.primary = group.versions.front();
  }
  return groups;
}

}  // namespace kavrel::app
