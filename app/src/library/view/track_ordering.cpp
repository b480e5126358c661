/*
 * Orders tracks by a chosen column and groups the versions of a song under the best one.
 * Comparisons go through compareSides, which ends in a tie-break that the sort direction does not
 * affect. Once rankTieBreaks has ranked the entries, numeric columns are sorted by small keys
 * instead, under rules that must stay equal to those of compareSides. For rating and play count
 * fillSortNumbers has to run before sortEntries, while sortEntryIndices reads these numbers
 * itself. groupTrackVersions keeps groups in the order their first rows come and sorts inside each
 * group by scoreOf.
 */
#include "library/view/track_ordering.h"

#include <QHash>

#include <algorithm>
#include <cmath>

#include "library/cached_track_meta.h"
#include "library/catalog/track_metadata_store.h"
#include "library/view/row_prefetch.h"
#include "library/view/track_user_facts.h"
#include "library/library_keys.h"

namespace kavrel::app {

namespace {

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
// Folds ASCII letters only: "A" equals "a", but "É" and "é" stay different.
char16_t foldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; }

// Compares rather than subtracts, so large values such as times cannot overflow.
template <class T>
int sign(T a, T b) { return a < b ? -1 : (b < a ? 1 : 0); }

struct Side {
  const KavrelTrack& track;
  const CachedTrackMeta& meta;
  // The rating or play count the column reads.
  int number = 0;
  // A negative rank means none was given, and tieBreak then compares the texts.
  int tieRank = -1;
};

// Titles that differ only in ASCII case compare equal, so the id decides last; a result of 0 needs
// equal ids.
int textTieBreak(const Side& a, const Side& b) {
  if (const int c = naturalCompare(a.meta.baseTitle, b.meta.baseTitle)) return c;
  if (const int c = naturalCompare(a.track.title, b.track.title)) return c;
  return a.track.id.compare(b.track.id);
}

// Ranks stand for the order of textTieBreak and are comparable only within one run of
// rankTieBreaks. Rows with equal values keep the same order whether the column ascends or
// descends.
int tieBreak(const Side& a, const Side& b) {
  if (a.tieRank >= 0 && b.tieRank >= 0) return sign(a.tieRank, b.tieRank);
  return textTieBreak(a, b);
}

// Present values first whatever the direction, then by value in the direction.
template <class T>
int presentFirst(bool presentA, bool presentB, T valueA, T valueB, int d, const Side& a, const Side& b) {
  // The direction is not applied here: tempos 0, 120 and 128 give 120, 128, 0 ascending and 128,
  // 120, 0 descending.
  if (presentA != presentB) return presentA ? -1 : 1;
  if (presentA && valueA != valueB) return d * sign(valueA, valueB);
  return tieBreak(a, b);
}

// Every value counts as present, so a play count of 0 comes first ascending and last descending.
template <class T>
int ordered(T valueA, T valueB, int d, const Side& a, const Side& b) {
  if (valueA != valueB) return d * sign(valueA, valueB);
  return tieBreak(a, b);
}

// naturalCompare returns differences, not just -1 and 1; they are small enough that multiplying by
// d merely flips the sign.
int orderedText(int c, int d, const Side& a, const Side& b) { return c ? d * c : tieBreak(a, b); }

bool bpmPresent(double bpm) { return std::isfinite(bpm) && bpm >= 60 && bpm <= 210; }
// NaN must count as missing, because as a value it would break the strict order that std::sort
// relies on.
bool positive(double v) { return std::isfinite(v) && v > 0; }

bool unknownArtist(const CachedTrackMeta& meta) {
  const QString artist = meta.lowerArtist.trimmed();
  return artist.isEmpty() || artist == QLatin1StringView("unknown artist");
}

// Negative puts a first, positive puts b first. numericKey and sortEntryIndices repeat the rules
// of the numeric columns, so a change here has to be made there too.
int compareSides(const Side& a, const Side& b, bool ascending, LibrarySortColumn column) {
  const int d = ascending ? 1 : -1;
  const KavrelTrack& ta = a.track;
  const KavrelTrack& tb = b.track;
  switch (column) {
    case LibrarySortColumn::recent: return ordered(ta.addedEpochMs, tb.addedEpochMs, d, a, b);
    case LibrarySortColumn::title: return orderedText(naturalCompare(ta.title, tb.title), d, a, b);
    case LibrarySortColumn::artist: {
      // Decided before the direction is applied, so tracks without a known artist stay at the end
      // both ways.
      const bool ua = unknownArtist(a.meta);
      const bool ub = unknownArtist(b.meta);
      if (ua != ub) return ua ? 1 : -1;
      return orderedText(naturalCompare(ta.artist, tb.artist), d, a, b);
    }
    case LibrarySortColumn::version: return orderedText(naturalCompare(a.meta.mixVersion, b.meta.mixVersion), d, a, b);
    case LibrarySortColumn::bpm: return presentFirst(bpmPresent(ta.bpm), bpmPresent(tb.bpm), ta.bpm, tb.bpm, d, a, b);
    case LibrarySortColumn::key:
      // Orders of 900 and above count as missing and go last. The same limit stands in numericKey
      // and sortEntryIndices.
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

// An unset lookup gives 0 for each track, so callers need not supply one.
int lookup(const TrackNumberLookup& f, const KavrelTrack& t) { return f ? f(t) : 0; }

bool columnReadsNumber(LibrarySortColumn column) {
  return column == LibrarySortColumn::rating || column == LibrarySortColumn::plays;
}

}  // namespace

// Compares digit runs by value, so "Track 2" comes before "Track 10", and other characters by
// UTF-16 unit with ASCII case ignored. Only the sign of the result has a meaning, and 0 does not
// mean identical texts: "Mix" and "mix" give 0.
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
      // With leading zeros skipped, runs compare by length and then digit by digit. No value is
      // computed, so a run of any length cannot overflow.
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
      // Equal numbers with unequal zeros are decided here, before the rest of the text is seen:
      // "a7z" comes before "a07b".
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
  // Both positions have advanced equally, since runs of unequal length returned above, so the full
  // lengths tell which text has characters left.
  return na == nb ? 0 : (na < nb ? -1 : 1);
}

int compareTracks(const KavrelTrack& a, const KavrelTrack& b, bool ascending, LibrarySortColumn column,
                  const TrackNumberLookup& playCount, const TrackNumberLookup& rating) {
  // Held in locals so that the facts stay alive while the two Sides refer to them.
  const auto ma = TrackMetaCache::of(a);
  const auto mb = TrackMetaCache::of(b);
  const TrackNumberLookup& numbers = column == LibrarySortColumn::plays ? playCount : rating;
  // Without this test the rating lookup, the default choice above, would be called for columns
  // that use no number.
  const bool reads = columnReadsNumber(column);
  return compareSides(Side{a, *ma, reads ? lookup(numbers, a) : 0}, Side{b, *mb, reads ? lookup(numbers, b) : 0},
                      ascending, column);
}

// Other columns leave number as it was; compareSides does not read it for them.
void fillSortNumbers(std::vector<SortEntry>& entries, LibrarySortColumn column, const TrackMetadataStore& store) {
  if (column == LibrarySortColumn::rating)
    for (SortEntry& e : entries) e.number = store.ratingFor(*e.track);
  else if (column == LibrarySortColumn::plays)
    for (SortEntry& e : entries) e.number = store.metaFor(*e.track).playCount;
}

namespace {

// A numeric column's value and whether it counts as present ("ordered by" columns always do).
bool numericKey(const SortEntry& e, LibrarySortColumn column, double& value) {
  const KavrelTrack& t = *e.track;
  switch (column) {
    // A double holds whole numbers up to 2^53 exactly, far beyond what a time in milliseconds
    // needs, so distinct times stay distinct.
    case LibrarySortColumn::recent: value = double(t.addedEpochMs); return true;
    case LibrarySortColumn::bpm: value = t.bpm; return bpmPresent(t.bpm);
    case LibrarySortColumn::key: value = e.meta->camelotOrder; return e.meta->camelotOrder < 900;
    case LibrarySortColumn::energy: value = t.energy; return positive(t.energy);
    case LibrarySortColumn::duration: value = t.durationS; return positive(t.durationS);
    case LibrarySortColumn::rating: value = e.number; return e.number > 0;
    case LibrarySortColumn::plays: value = e.number; return true;
    // Text columns end here with value unset; sortEntries keeps them away by asking
    // isNumericColumn first.
    default: return false;
  }
}

// Lists the text columns, so a new column counts as numeric unless it is added here, and then
// needs a case in numericKey and sortEntryIndices.
bool isNumericColumn(LibrarySortColumn column) {
  return column != LibrarySortColumn::title && column != LibrarySortColumn::artist && column != LibrarySortColumn::version;
}

}  // namespace

void sortEntries(std::vector<SortEntry>& entries, LibrarySortColumn column, bool ascending) {
  if (entries.size() < 2) return;
  // One missing rank rules out the key path, since the keys hold no titles to fall back on.
  const bool ranked = std::all_of(entries.begin(), entries.end(), [](const SortEntry& e) { return e.tieRank >= 0; });
  if (ranked && isNumericColumn(column)) {
    // The same order from compact keys: the comparisons then touch no record.
    struct Key {
      double value;
      int rank;
      bool present;
      std::uint32_t at;
    };
    std::vector<Key> keys(entries.size());
    for (std::size_t k = 0; k < entries.size(); ++k) {
      keys[k].present = numericKey(entries[k], column, keys[k].value);
      keys[k].rank = entries[k].tieRank;
      keys[k].at = std::uint32_t(k);
    }
    std::sort(keys.begin(), keys.end(), [ascending](const Key& a, const Key& b) {
      // Follows the steps of presentFirst; between two missing values only the rank counts. Ranks
      // from one rankTieBreaks run are all different, so the unstable std::sort has just one
      // possible result.
      if (a.present != b.present) return a.present;
      if (a.present && a.value != b.value) return ascending ? a.value < b.value : a.value > b.value;
      return a.rank < b.rank;
    });
    std::vector<SortEntry> sorted;
    sorted.reserve(entries.size());
    // Each position occurs once among the keys, so no entry is moved from twice.
    for (const Key& key : keys) sorted.push_back(std::move(entries[key.at]));
    entries = std::move(sorted);
    return;
  }
  std::sort(entries.begin(), entries.end(), [&](const SortEntry& a, const SortEntry& b) {
    return compareSides(Side{*a.track, *a.meta, a.number, a.tieRank}, Side{*b.track, *b.meta, b.number, b.tieRank},
                        ascending, column) < 0;
  });
}

// Sorts positions and leaves entries unchanged. Rating and play count come from facts, so
// SortEntry::number is ignored.
void sortEntryIndices(const std::vector<SortEntry>& entries, std::vector<std::uint32_t>& rows, LibrarySortColumn column,
                      bool ascending, const TrackUserFacts& facts) {
  if (rows.size() < 2) return;
  const auto numberOf = [&](const SortEntry& e) {
    if (column == LibrarySortColumn::rating) return facts.ratingFor(*e.track);
    if (column == LibrarySortColumn::plays) return facts.metaFor(*e.track).playCount;
    return 0;
  };
  const bool ranked = std::all_of(rows.begin(), rows.end(), [&](std::uint32_t at) { return entries[at].tieRank >= 0; });
  if (ranked && isNumericColumn(column)) {
    struct Key {
      double value;
      int rank;
      bool present;
      std::uint32_t at;
    };
    std::vector<Key> keys(rows.size());
    for (std::size_t k = 0; k < rows.size(); ++k) {
      // Asks ahead for a record that a later round will read, as neighbouring rows may lie far
      // apart in memory; the bound keeps the index inside rows.
      if (k + row_prefetch::kNear < rows.size()) row_prefetch::forRead(&entries[rows[k + row_prefetch::kNear]].track->bpm);
      const SortEntry& source = entries[rows[k]];
      // The same key as numericKey gives, with this call's own rating or play count.
      const int number = columnReadsNumber(column) ? numberOf(source) : 0;
      const KavrelTrack& t = *source.track;
      double value = 0;
      bool present = true;
      switch (column) {
        case LibrarySortColumn::recent: value = double(t.addedEpochMs); break;
        case LibrarySortColumn::bpm: value = t.bpm; present = bpmPresent(t.bpm); break;
        case LibrarySortColumn::key: value = source.meta->camelotOrder; present = source.meta->camelotOrder < 900; break;
        case LibrarySortColumn::energy: value = t.energy; present = positive(t.energy); break;
        case LibrarySortColumn::duration: value = t.durationS; present = positive(t.durationS); break;
        case LibrarySortColumn::rating: value = number; present = number > 0; break;
        case LibrarySortColumn::plays: value = number; break;
        default: present = false; break;
      }
      // Stores the position in entries, not the one in rows, so the sorted keys can be written
      // straight back to rows.
      keys[k] = Key{value, source.tieRank, present, rows[k]};
    }
    std::sort(keys.begin(), keys.end(), [ascending](const Key& a, const Key& b) {
      if (a.present != b.present) return a.present;
      if (a.present && a.value != b.value) return ascending ? a.value < b.value : a.value > b.value;
      return a.rank < b.rank;
    });
    for (std::size_t k = 0; k < rows.size(); ++k) rows[k] = keys[k].at;
    return;
  }
  std::vector<int> numbers;
  if (columnReadsNumber(column)) {
    // Indexed by entry position, because that is what the comparison gets. Only positions named in
    // rows are filled, each number being read before the sort instead of at every comparison.
    numbers.resize(entries.size());
    for (const std::uint32_t at : rows) numbers[at] = numberOf(entries[at]);
  }
  const auto number = [&](std::uint32_t at) { return numbers.empty() ? 0 : numbers[at]; };
  std::sort(rows.begin(), rows.end(), [&](std::uint32_t a, std::uint32_t b) {
    const SortEntry& x = entries[a];
    const SortEntry& y = entries[b];
    return compareSides(Side{*x.track, *x.meta, number(a), x.tieRank}, Side{*y.track, *y.meta, number(b), y.tieRank},
                        ascending, column) < 0;
  });
}

// Sorts positions by text and hands out their places as ranks: the order 2, 0, 1 gives entry 2
// rank 0, entry 0 rank 1 and entry 1 rank 2. Ranks do not follow later changes, so this has to run
// again after entries are added or titles change.
void rankTieBreaks(std::vector<SortEntry>& entries) {
  std::vector<std::size_t> order(entries.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return textTieBreak(Side{*entries[a].track, *entries[a].meta}, Side{*entries[b].track, *entries[b].meta}) < 0;
  });
  for (std::size_t k = 0; k < order.size(); ++k) entries[order[k]].tieRank = int(k);
}

void sortRows(std::vector<TrackRef>& rows, LibrarySortColumn column, bool ascending, const TrackMetadataStore& store) {
  if (rows.size() < 2) return;
  // Each row's facts and number are fetched once, not once per comparison.
  std::vector<SortEntry> entries;
  entries.reserve(rows.size());
  for (TrackRef& row : rows) {
    // Taken before the next line moves row into the entry, after which row can no longer be relied
    // on to hold the track.
    const CachedTrackMeta* meta = TrackMetaCache::of(*row).get();
    entries.push_back(SortEntry{std::move(row), meta});
  }
  fillSortNumbers(entries, column, store);
  sortEntries(entries, column, ascending);
  for (std::size_t k = 0; k < rows.size(); ++k) rows[k] = std::move(entries[k].track);
}

namespace {

// One rating point outweighs all other marks together, which reach 275: rating 4 alone gives 4000,
// rating 3 with everything 3275. A club mix at 200 likewise beats tempo and key at 75.
int scoreOf(const KavrelTrack& track, const CachedTrackMeta& meta, int rating) {
  int score = rating * 1000;
  if (meta.isClubMix) score += 200;
  if (track.bpm >= 60 && track.bpm <= 210) score += 50;
  if (!track.camelotKey.isEmpty()) score += 25;
  return score;
}

}  // namespace

// A versionKey stored in an entry must have this same form, or rows with and without a stored key
// would land in different groups.
QString versionGroupKey(const KavrelTrack& track, const CachedTrackMeta& meta) {
  return lowerText(track.artist.trimmed()) + u'|' + lowerText(meta.baseTitle);
}

int versionScore(const KavrelTrack& track, int rating) { return scoreOf(track, *TrackMetaCache::of(track), rating); }

std::vector<VersionedTrackGroup> groupTrackVersions(const std::vector<SortEntry>& rows, const TrackNumberLookup& rating) {
  std::vector<VersionedTrackGroup> groups;
  // The facts of each group's rows.
  std::vector<std::vector<const CachedTrackMeta*>> facts;
  QHash<QString, std::size_t> index;
  groups.reserve(rows.size());
  facts.reserve(rows.size());
  index.reserve(qsizetype(rows.size()));
  for (const SortEntry& row : rows) {
    QString key = row.versionKey.isEmpty() ? versionGroupKey(*row.track, *row.meta) : row.versionKey;
    if (const auto it = index.constFind(key); it != index.cend()) {
      groups[*it].versions.push_back(row.track);
      // facts[g][k] belongs to groups[g].versions[k], so the two lists must grow together.
      facts[*it].push_back(row.meta);
      continue;
    }
    // The index takes its copy of the key before the next line moves it into the group;
    // groups.size() is the place the new group is about to get.
    index.insert(key, groups.size());
    groups.push_back(VersionedTrackGroup{std::move(key), row.meta->baseTitle, nullptr, {row.track}});
    facts.push_back({row.meta});
  }
  for (std::size_t g = 0; g < groups.size(); ++g) {
    VersionedTrackGroup& group = groups[g];
    if (group.versions.size() >= 2) {
      struct Scored {
        TrackRef track;
        int score;
      };
      std::vector<Scored> scored;
      scored.reserve(group.versions.size());
      for (std::size_t k = 0; k < group.versions.size(); ++k) {
        TrackRef& v = group.versions[k];
        // Computed before v is moved away. The facts still match by k, because the versions stay
        // in row order until all are scored.
        const int score = scoreOf(*v, *facts[g][k], lookup(rating, *v));
        scored.push_back(Scored{std::move(v), score});
      }
      // Best score first, then latest added, then title. The stable sort leaves remaining ties in
      // row order.
      std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
        if (a.score != b.score) return a.score > b.score;
        if (a.track->addedEpochMs != b.track->addedEpochMs) return a.track->addedEpochMs > b.track->addedEpochMs;
        return naturalCompare(a.track->title, b.track->title) < 0;
      });
      for (std::size_t k = 0; k < scored.size(); ++k) group.versions[k] = std::move(scored[k].track);
    }
    // Set after the sort so that it is the best version; a group is made with one row, so front()
    // exists.
    group.primary = group.versions.front();
  }
  return groups;
}

// Takes group numbers worked out beforehand: groupOf is indexed by entry position, and each number
// used must be below groupCount.
std::vector<VersionedTrackGroup> groupTrackVersions(const std::vector<SortEntry>& entries, const std::vector<std::uint32_t>& rows,
                                                    const std::vector<std::uint32_t>& groupOf, std::size_t groupCount,
                                                    const TrackNumberLookup& rating) {
  // Each row's group in the order groups first come, then the rows of each group together in
  // row order: no text is hashed and no list is made per group but its versions.
  std::vector<std::int32_t> slotOfGroup(groupCount, -1);
  std::vector<std::uint32_t> slotOfRow(rows.size());
  std::vector<std::uint32_t> firstRow;
  std::vector<std::uint32_t> start;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    std::int32_t& slot = slotOfGroup[groupOf[rows[k]]];
    // A slot of -1 marks a group not met yet. Rows of groups 5, 2, 5 get slots 0, 1, 0, whatever
    // the group numbers are.
    if (slot < 0) {
      slot = std::int32_t(firstRow.size());
      firstRow.push_back(std::uint32_t(k));
      start.push_back(0);
    }
    ++start[std::size_t(slot)];
    slotOfRow[k] = std::uint32_t(slot);
  }
  const std::size_t made = firstRow.size();
  // Copied while start still holds counts; the loop below turns these into offsets, so counts 2, 1
  // become 0, 2.
  std::vector<std::uint32_t> size(start);
  std::uint32_t sum = 0;
  for (std::uint32_t& s : start) {
    const std::uint32_t n = s;
    s = sum;
    sum += n;
  }
  std::vector<std::uint32_t> members(rows.size());
  // The cursor moves on as rows are placed, while start must keep each group's first offset. Slots
  // 0, 1, 0 place rows 0, 2, 1 in that order.
  std::vector<std::uint32_t> cursor(start);
  for (std::size_t k = 0; k < rows.size(); ++k) members[cursor[slotOfRow[k]]++] = rows[k];

  std::vector<VersionedTrackGroup> groups(made);
  struct Scored {
    std::uint32_t at;
    int score;
  };
  // Reused by all groups, so its memory is not allocated anew for each.
  std::vector<Scored> scored;
  // Each group's first row is read in sorted order, far from the last one read: its entry, then
  // what the entry points to, then the text the facts point to are asked for ahead.
  const auto firstOf = [&](std::size_t g) -> const SortEntry& { return entries[rows[firstRow[g]]]; };
  for (std::size_t g = 0; g < made; ++g) {
    if (g + row_prefetch::kFar < made) row_prefetch::forRead(&firstOf(g + row_prefetch::kFar));
    if (g + row_prefetch::kNear < made) {
      const SortEntry& ahead = firstOf(g + row_prefetch::kNear);
      row_prefetch::sharedCount(ahead.track);
      row_prefetch::textCount(ahead.versionKey);
      row_prefetch::forRead(&ahead.meta->baseTitle);
    }
    if (g + 2 < made) row_prefetch::textCount(firstOf(g + 2).meta->baseTitle);
    VersionedTrackGroup& group = groups[g];
    const SortEntry& first = entries[rows[firstRow[g]]];
    group.key = first.versionKey.isEmpty() ? versionGroupKey(*first.track, *first.meta) : first.versionKey;
    group.baseTitle = first.meta->baseTitle;
    const std::uint32_t* member = members.data() + start[g];
    const std::uint32_t n = size[g];
    group.versions.reserve(n);
    if (n >= 2) {
      scored.clear();
      for (std::uint32_t k = 0; k < n; ++k) {
        const SortEntry& e = entries[member[k]];
        scored.push_back(Scored{member[k], scoreOf(*e.track, *e.meta, lookup(rating, *e.track))});
      }
      // The same order as in the overload above; both must change together for the same rows to
      // give the same primary.
      std::stable_sort(scored.begin(), scored.end(), [&](const Scored& a, const Scored& b) {
        if (a.score != b.score) return a.score > b.score;
        const KavrelTrack& ta = *entries[a.at].track;
        const KavrelTrack& tb = *entries[b.at].track;
        if (ta.addedEpochMs != tb.addedEpochMs) return ta.addedEpochMs > tb.addedEpochMs;
        return naturalCompare(ta.title, tb.title) < 0;
      });
      // Copies the references, as entries is const and keeps its own.
      for (const Scored& v : scored) group.versions.push_back(entries[v.at].track);
    } else {
      group.versions.push_back(first.track);
    }
    group.primary = group.versions.front();
  }
  return groups;
}

// Copies the references into entries, so rows stays as it was, unlike in sortRows.
std::vector<VersionedTrackGroup> groupTrackVersions(const std::vector<TrackRef>& rows, const TrackNumberLookup& rating) {
  std::vector<SortEntry> entries;
  entries.reserve(rows.size());
  for (const TrackRef& row : rows) entries.push_back(SortEntry{row, TrackMetaCache::of(*row).get()});
  return groupTrackVersions(entries, rating);
}

}  // namespace kavrel::app
