/*
 * Sorts the full songs of the library into sidebar groups that carry track ids, not tracks. The
 * songs are picked once, then take one of three routes: genres and keys are bucketed by a text and
 * the buckets sorted, energy and tempo run through a fixed table of bands, and smart crates put
 * each crate's query to the caller's test. Along the way songs are pointers into the caller's
 * vector, so that vector must stay unchanged during the call.
 */
#include "library/view/auto_groups.h"

#include <QHash>

#include <algorithm>

#include "library/cached_track_meta.h"
#include "library/key_tags.h"

namespace kavrel::app {

namespace {

struct Band {
  const char16_t* id;
  const char16_t* title;
  std::function<bool(const KavrelTrack&)> holds;
};

KavrelAutoGroup makeGroup(QString id, QString title, QStringList trackIds) {
  // Counted before the list is moved into the group, after which trackIds no longer tells its
  // size.
  const QString count = QString::number(trackIds.size());
  return KavrelAutoGroup{std::move(id), std::move(title), count, std::move(trackIds)};
}

// One group per band, in band order; empty bands left out.
std::vector<KavrelAutoGroup> bandGroups(const std::vector<const KavrelTrack*>& songs, const std::vector<Band>& bands) {
  std::vector<KavrelAutoGroup> groups;
  // Each band looks at every song by itself, so the tables must keep their ranges apart: a song
  // that two bands hold would be listed in both, and one that none holds is in no group.
  for (const Band& band : bands) {
    QStringList ids;
    for (const KavrelTrack* song : songs)
      if (band.holds(*song)) ids << song->id;
    if (!ids.isEmpty()) groups.push_back(makeGroup(QString::fromUtf16(band.id), QString::fromUtf16(band.title), ids));
  }
  return groups;
}

// Groups by a text of each song in first-appearance order; songs whose text is empty join none.
template <class TextOf>
std::vector<std::pair<QString, QStringList>> groupBy(const std::vector<const KavrelTrack*>& songs, TextOf textOf) {
  std::vector<std::pair<QString, QStringList>> groups;
  // Maps a text to its place in groups rather than to a pointer, since emplace_back may move the
  // elements.
  QHash<QString, std::size_t> index;
  for (const KavrelTrack* song : songs) {
    const QString text = textOf(*song);
    if (text.isEmpty()) continue;
    // The place a new group would take, replaced when the text is known. Texts House, Techno,
    // House give places 0, 1, 0, so House holds the first and third song.
    std::size_t at = groups.size();
    if (const auto it = index.constFind(text); it != index.cend()) {
      at = *it;
    } else {
      index.insert(text, at);
      groups.emplace_back(text, QStringList());
    }
    groups[at].second << song->id;
  }
  return groups;
}

// Keeps songs without a positive energy out of the bands; the warm band has no lower bound of its
// own.
bool energyOver0(const KavrelTrack& t) { return t.energy > 0; }

}  // namespace

const std::vector<KavrelSmartCrateRule>& builtInSmartCrates() {
  static const std::vector<KavrelSmartCrateRule> crates{
      {QStringLiteral("sc_thumpers"), QStringLiteral("Peak Time Thumpers"), QStringLiteral("rating:>=5")},
      {QStringLiteral("sc_peak"), QStringLiteral("Peak Hour (124\u2013132 BPM)"), QStringLiteral("bpm:124-132 energy:>=7")},
      {QStringLiteral("sc_loved"), QStringLiteral("Loved Favorites"), QStringLiteral("loved")},
      {QStringLiteral("sc_warm"), QStringLiteral("Warm-Up Gems"), QStringLiteral("energy:<=6")},
  };
  return crates;
}

std::vector<KavrelAutoGroup> buildAutoGroups(const std::vector<KavrelTrack>& tracks,
                                             const std::vector<KavrelSmartCrateRule>& smartCrates,
                                             const TrackQueryTest& matchesQuery, KavrelLibraryGroupMode mode) {
  // No groups also means no narrowing by group in the library view.
  if (tracks.empty() || mode == KavrelLibraryGroupMode::all) return {};
  std::vector<const KavrelTrack*> songs;
  for (const KavrelTrack& track : tracks)
    if (TrackMetaCache::of(track)->isFullSong) songs.push_back(&track);

  std::vector<KavrelAutoGroup> groups;
  switch (mode) {
    case KavrelLibraryGroupMode::all: break;
    case KavrelLibraryGroupMode::genres: {
      auto byGenre = groupBy(songs, [](const KavrelTrack& t) { return TrackMetaCache::of(t)->genreLabel; });
      // Largest genre first; the stable sort leaves genres of equal size in the order they first
      // appear in the library.
      std::stable_sort(byGenre.begin(), byGenre.end(),
                       [](const auto& a, const auto& b) { return a.second.size() > b.second.size(); });
      // The id comes from the label, not the position, so a selection held by id still finds its
      // genre after a rebuild reorders the list.
      for (auto& [genre, ids] : byGenre) groups.push_back(makeGroup(QStringLiteral("genre_") + genre, genre, ids));
      break;
    }
    case KavrelLibraryGroupMode::energy:
      // For whole ratings the bands meet without gap or overlap: 4 is warm, 5 and 6 groove, 7 and
      // 8 peak, 9 rave.
      groups = bandGroups(songs, {
          {u"nrg_warm", u"Warm-Up (NRG 1\u20134)", [](const KavrelTrack& t) { return energyOver0(t) && t.energyRating() < 5; }},
          {u"nrg_groove", u"Groove & Build (NRG 5\u20136)",
           [](const KavrelTrack& t) { return energyOver0(t) && t.energyRating() >= 5 && t.energyRating() <= 6; }},
          {u"nrg_peak", u"Peak-Time (NRG 7\u20138)",
           [](const KavrelTrack& t) { return energyOver0(t) && t.energyRating() >= 7 && t.energyRating() <= 8; }},
          {u"nrg_rave", u"Rave Overdrive (NRG 9\u201310)", [](const KavrelTrack& t) { return energyOver0(t) && t.energyRating() > 8; }},
      });
      break;
    case KavrelLibraryGroupMode::keys: {
      // Grouped by the key as stored: "08A", "8A" and " 8A" are three groups.
      auto byKey = groupBy(songs, [](const KavrelTrack& t) { return t.camelotKey.trimmed().isEmpty() ? QString() : t.camelotKey; });
      // Keys with equal sort order stay in first-appearance order.
      std::stable_sort(byKey.begin(), byKey.end(),
                       [](const auto& a, const auto& b) { return camelotSortOrder(a.first) < camelotSortOrder(b.first); });
      for (auto& [key, ids] : byKey) groups.push_back(makeGroup(QStringLiteral("key_") + key, QStringLiteral("Camelot ") + key, ids));
      break;
    }
    case KavrelLibraryGroupMode::tempo:
      // Bounds are set for fractional tempos: 121.9 belongs to 110–121, 132.5 to 127–132 and 132.6
      // to 133+. A tempo below 60 or above 210, such as 0, joins no band.
      groups = bandGroups(songs, {
          {u"bpm_sub110", u"< 110 BPM", [](const KavrelTrack& t) { return t.bpm >= 60 && t.bpm < 110; }},
          {u"bpm_110_121", u"110\u2013121 BPM", [](const KavrelTrack& t) { return t.bpm >= 110 && t.bpm < 122; }},
          {u"bpm_122_126", u"122\u2013126 BPM", [](const KavrelTrack& t) { return t.bpm >= 122 && t.bpm < 127; }},
          {u"bpm_127_132", u"127\u2013132 BPM", [](const KavrelTrack& t) { return t.bpm >= 127 && t.bpm <= 132.5; }},
          {u"bpm_133_plus", u"133+ BPM", [](const KavrelTrack& t) { return t.bpm > 132.5 && t.bpm <= 210; }},
      });
      break;
    case KavrelLibraryGroupMode::smartCrates: {
      // A copy, because the built-in list is shared by the whole process and the user's crates are
      // appended here.
      std::vector<KavrelSmartCrateRule> crates = builtInSmartCrates();
      crates.insert(crates.end(), smartCrates.begin(), smartCrates.end());
      for (const KavrelSmartCrateRule& crate : crates) {
        // Lower-cased once per crate, as TrackQueryTest expects of its caller.
        const QString query = crate.query.toLower();
        QStringList ids;
        // Crates are tested independently, so one song can be a member of several.
        for (const KavrelTrack* song : songs)
          if (matchesQuery(*song, query)) ids << song->id;
        if (!ids.isEmpty()) groups.push_back(makeGroup(crate.id, crate.name, ids));
      }
      break;
    }
  }
  return groups;
}

}  // namespace kavrel::app
