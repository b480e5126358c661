// AI crate suggestions: themed crates scored from the library (peak time, warm-up, late-night
// rollers, top rated, the two largest genres, one harmonic key zone) and fill proposals for an
// existing crate. Everything is a deterministic scoring of the library; nothing leaves the
// machine.
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <array>
#include <cmath>

#include "crates/crate_curator_service.h"
#include "library/cached_track_meta.h"
#include "library/catalog/track_metadata_store.h"
#include "library/library_keys.h"

namespace kavrel::app {

namespace {

// Caps a themed crate after repeated songs are dropped, so the 60 are distinct songs.
constexpr int kProposalCap = 60;
constexpr int kFillCap = 25;
// A fill candidate passes at exactly 24, which is also what a tempo within 3 BPM of the crate's
// centre earns by itself.
constexpr double kFillThreshold = 24;

// The pointer is borrowed from the vector behind library(), so an entry must not outlive the call
// that made it or a change of that vector.
struct Scored {
  double score;
  const KavrelTrack* track;
};

// Two records with the same artist and baseTitle, ignoring case, count as one song even when their
// ids differ. The proposal lists and the fill's member check both compare through this text.
QString songIdentity(const KavrelTrack& track) {
  const std::shared_ptr<const CachedTrackMeta> meta = TrackMetaCache::of(track);
  return meta->lowerArtist + QLatin1Char('|') + lowerText(meta->baseTitle);
}

bool containsAny(const QString& text, std::initializer_list<const char*> words) {
  for (const char* word : words)
    if (text.contains(QLatin1String(word))) return true;
  return false;
}

// Both ends are included. NaN fails both comparisons, so an unset or broken tempo falls out here
// and cannot reach a score.
bool inRange(double value, double low, double high) { return value >= low && value <= high; }

// The ids of the best entries (highest score first, equal scores in their order), one per song,
// at most `cap`.
QStringList bestDistinctSongs(std::vector<Scored>& entries, int cap) {
  // Sorts the caller's vector in place. The scores must not be NaN, which would break the ordering
  // the sort relies on.
  std::stable_sort(entries.begin(), entries.end(), [](const Scored& a, const Scored& b) { return a.score > b.score; });
  QStringList ids;
  QSet<QString> identities;
  for (const Scored& entry : entries) {
    // The cap counts songs taken, not entries looked at, so skipped duplicates don't use up
    // places.
    if (ids.size() >= cap) break;
    const QString identity = songIdentity(*entry.track);
    // Entries come best first, so the version kept is the song's highest scoring one.
    if (identities.contains(identity)) continue;
    identities.insert(identity);
    ids.append(entry.track->id);
  }
  return ids;
}

// Compiled once, on first use. The word must end at a bracket or word boundary: "Track (Demo)"
// matches, while "Demolition" does not because a letter follows "demo".
const QRegularExpression& utilityOrDraftRe() {
  static const QRegularExpression re(
      QStringLiteral(R"((\(|\[|\b)(instrumental|inst\.?\s*mix|acapella|a\s+cappella|dj\s+tool|demo|wip|sketch|rough|draft|unmastered|test\s+mix)(\)|\]|\b))"),
      QRegularExpression::CaseInsensitiveOption);
  return re;
}

// Halves away from zero.
QString roundedText(double value) { return QString::number(static_cast<long long>(std::round(value))); }

}  // namespace

// A finite, positive stored energy wins; otherwise the genre decides, and the tempo when no genre
// word fits. The themes compare the result with limits between 0.28 and 0.84, and the fill text
// multiplies it by 10.
double CrateCuratorService::_estimatedEnergy(const KavrelTrack& track) {
  if (std::isfinite(track.energy) && track.energy > 0) return track.energy;
  const QString& genre = TrackMetaCache::of(track)->lowerGenre;
  // The first rule that applies: "deep house" is deep, "tech house" is tech house, not house.
  if (containsAny(genre, {"hard", "drum & bass", "psy", "big room"})) return 0.86;
  // The order matters for mixed names: "hard techno" has already returned 0.86 above, and "deep
  // tech house" stops here at 0.78 before the "deep" rule could give 0.48.
  if (containsAny(genre, {"tech house", "bass house", "techno", "electro"})) return 0.78;
  if (containsAny(genre, {"deep", "organic", "afro", "lounge"})) return 0.48;
  if (containsAny(genre, {"house", "disco", "funk"})) return 0.68;
  // For a genre such as "trance", 126 BPM gives 0.74, just enough for the peak-time theme, while
  // 125 BPM or an unknown tempo gives 0.56.
  return track.bpm >= 126 ? 0.74 : 0.56;
}

// The store's own rating goes first, and the library callback is asked only when that is not
// positive. 0 means unrated, which neither earns star points nor rejects the track.
int CrateCuratorService::_effectiveStars(const KavrelTrack& track) const {
  const int stored = store().ratingFor(track);
  if (stored > 0) return stored;
  return library_.starRating ? library_.starRating(track.id) : 0;
}

// Adds up independent bonuses, from -10 for a bare two-star track to 84 when everything applies.
// Callers filter with _isCleanClubCandidate first, so the 0 given for one star does not let such
// tracks in.
double CrateCuratorService::_clubQualityRank(const KavrelTrack& track) const {
  const std::shared_ptr<const CachedTrackMeta> meta = TrackMetaCache::of(track);
  const int stars = _effectiveStars(track);
  // Two stars count as a mild dislike and rank below an unrated track, which gets 0.
  double rank = stars >= 5 ? 30 : stars == 4 ? 18 : stars == 3 ? 4 : stars == 2 ? -10 : 0;
  if (store().isFavorite(track)) rank += 12;
  if (meta->isClubMix) rank += 10;
  if (track.isAnalyzed) rank += 8;
  if (inRange(track.bpm, 60, 210)) rank += 8;
  // Orders from 900 up stand for a track without a usable wheel position; the harmonic theme uses
  // the same limit.
  if (meta->camelotOrder < 900) rank += 8;
  if (track.isAnalyzed && inRange(track.integratedLufs, -11.5, -4)) rank += 8;
  return rank;
}

// Gate shared by the themes and the crate fill. Missing facts do not reject a track: unknown
// length, no rating and no analysis all pass.
bool CrateCuratorService::_isCleanClubCandidate(const KavrelTrack& track) const {
  if (!TrackMetaCache::of(track)->isFullSong) return false;
  if (track.libraryUse == LibraryUse::samples || track.libraryUse == LibraryUse::remixSource) return false;
  // A length of 0 is treated as unknown and passes; 89 seconds is rejected and 90 is kept.
  if (track.durationS > 0 && track.durationS < 90) return false;
  // One star is a veto here, not a low score.
  if (_effectiveStars(track) == 1) return false;
  if (store().isExcludedFromAiSets(track)) return false;
  if (utilityOrDraftRe().match(track.title).hasMatch()) return false;
  // Loudness counts only after analysis. At -17 LUFS an analyzed track is dropped, while an
  // unanalyzed one stays whatever the field holds.
  if (track.isAnalyzed && std::isfinite(track.integratedLufs) && track.integratedLufs < -16) return false;
  return true;
}

// Scores the library afresh for every theme and replaces suggestions_ as a whole. A track may land
// in several themes, since duplicates are removed within one proposal and not across them.
std::vector<AiCrateSuggestion> CrateCuratorService::generateCrateSuggestions() {
  const std::vector<KavrelTrack>& tracks = library();
  std::vector<const KavrelTrack*> candidates;
  for (const KavrelTrack& track : tracks)
    if (_isCleanClubCandidate(track)) candidates.push_back(&track);
  // Per-candidate facts, worked out once for every theme.
  struct Facts {
    double rank;
    double energy;
    int stars;
    bool loved;
  };
  // Keyed by the track's address in library(). The themes look up only pointers taken from
  // candidates, so operator[] finds an entry and does not insert one, which could invalidate the
  // references held to others.
  QHash<const KavrelTrack*, Facts> facts;
  for (const KavrelTrack* track : candidates)
    facts.insert(track, {_clubQualityRank(*track), _estimatedEnergy(*track), _effectiveStars(*track), store().isFavorite(*track)});

  // Lower-cased, so a crate named "late night rollers" is enough to hold back the theme of that
  // name.
  QSet<QString> crateNames;
  for (const DjCrate& crate : crates_) crateNames.insert(crate.name.toLower());
  std::vector<AiCrateSuggestion> proposals;
  // Takes the entries by value because bestDistinctSongs reorders them. A dismissed id, a taken
  // crate name or too few tracks drops the proposal silently.
  const auto propose = [&](const QString& id, const QString& name, const QString& description, const QString& rationale,
                           int colorSlot, std::vector<Scored> scored, int minTracks = 2) {
    if (dismissed_.contains(id)) return;
    if (crateNames.contains(name.toLower())) return;
    if (int(scored.size()) < minTracks) return;
    const QStringList ids = bestDistinctSongs(scored, kProposalCap);
    // Checked again because versions of one song collapse: two mixes of the same title pass the
    // size test above but leave a single id.
    if (ids.size() < minTracks) return;
    // The empty target crate tells applySuggestion to create a new crate.
    proposals.push_back({id, name, description, rationale, colorSlot, ids, std::nullopt});
  };
  // Counts qualifying entries before duplicates and the cap are taken off: 75 matches are reported
  // as 75 although at most 60 ids follow.
  const auto count = [](const std::vector<Scored>& scored) { return QString::number(scored.size()); };

  {
    std::vector<Scored> scored;
    for (const KavrelTrack* t : candidates) {
      const Facts& f = facts[t];
      // An analyzed track with rank 40 and energy 0.86 scores 40 + 12 + 18.92 = 70.92. A plain
      // "house" track without stored energy is estimated at 0.68 and stays out at any tempo.
      if (f.energy >= 0.74 && inRange(t->bpm, 120, 142)) scored.push_back({f.rank + (t->isAnalyzed ? 12 : 0) + f.energy * 22, t});
    }
    // Taken in its own statement because the call below moves the vector away, and the order in
    // which arguments are evaluated is not fixed.
    const QString n = count(scored);
    propose(QStringLiteral("ai_peak_weapons"), QStringLiteral("Peak Time Club Weapons"),
            QStringLiteral("High-energy 120–142 BPM club-mastered peak tracks with strong dancefloor punch"),
            n + QStringLiteral(" high-energy full tracks (NRG 8–10, club loudness, zero silent demos)"), 1,
            std::move(scored));
  }
  {
    std::vector<Scored> scored;
    for (const KavrelTrack* t : candidates) {
      const Facts& f = facts[t];
      const bool warm = containsAny(TrackMetaCache::of(*t)->lowerGenre, {"deep", "organic", "afro", "disco", "funk", "house"});
      // Two ways in: low energy in any genre or tempo, or a warm genre at 105–124 BPM up to 0.68,
      // the estimate for plain house. The energy term of the score peaks at 10.4 for 0.48 and
      // falls to 7.2 at 0.68.
      if (inRange(f.energy, 0.28, 0.62) || (warm && inRange(t->bpm, 105, 124) && f.energy <= 0.68))
        scored.push_back({f.rank + (warm ? 10 : 0) + (0.65 - std::fabs(f.energy - 0.48)) * 16, t});
    }
    const QString n = count(scored);
    propose(QStringLiteral("ai_warmup_grooves"), QStringLiteral("Warm-Up & Sunset Grooves"),
            QStringLiteral("Inviting opening tracks (NRG 3–6, Deep/Organic/Disco/House) to build the room"),
            n + QStringLiteral(" smooth opener tracks ideal for early-night flow"), 5, std::move(scored));
  }
  {
    std::vector<Scored> scored;
    for (const KavrelTrack* t : candidates) {
      const Facts& f = facts[t];
      const std::shared_ptr<const CachedTrackMeta> meta = TrackMetaCache::of(*t);
      const bool rolling = containsAny(meta->lowerGenre, {"tech house", "minimal", "deep tech", "techno", "progressive"});
      // Energy and tempo must both fit, then either the genre or a club mix qualifies. Without
      // stored energy a plain "progressive" track enters from 126 BPM, where its estimate rises
      // from 0.56 to 0.74.
      if (inRange(f.energy, 0.58, 0.84) && inRange(t->bpm, 121, 132) && (rolling || meta->isClubMix))
        scored.push_back({f.rank + (rolling ? 12 : 4), t});
    }
    const QString n = count(scored);
    propose(QStringLiteral("ai_late_night_rollers"), QStringLiteral("Late Night Rollers"),
            QStringLiteral("Rolling 121–132 BPM Tech, Minimal, and Progressive tracks built for long, smooth blends"),
            n + QStringLiteral(" rolling club grooves tuned for post-peak momentum"), 4, std::move(scored));
  }
  {
    std::vector<Scored> scored;
    for (const KavrelTrack* t : candidates) {
      const Facts& f = facts[t];
      // Stars count here on top of the rank: five stars bring 30 + 70 points and four bring 18 +
      // 56. A loved but unrated track gets in with just the 12 points its rank holds for that.
      if (f.stars >= 4 || f.loved) scored.push_back({f.rank + f.stars * 14.0, t});
    }
    const QString n = count(scored);
    propose(QStringLiteral("ai_rated_bangers"), QStringLiteral("Top-Rated Floor Fillers"),
            QStringLiteral("Your 4★–5★ and loved tracks that always get the room moving"),
            n + QStringLiteral(" top-rated songs across your library"), 3, std::move(scored));
  }
  {
    // The two largest genres (groups in the order their genre was first met).
    QStringList order;
    // A hash has no dependable iteration order, so the list above keeps the genres as they were
    // met and makes ties come out the same on each run.
    QHash<QString, std::vector<Scored>> groups;
    for (const KavrelTrack* t : candidates) {
      const QString& genre = TrackMetaCache::of(*t)->genreLabel;
      if (genre == QLatin1String("Uncategorized")) continue;
      if (!groups.contains(genre)) order.append(genre);
      const Facts& f = facts[t];
      groups[genre].push_back({f.rank + f.energy * 10, t});
    }
    // A genre needs four entries, counted before versions of one song are merged.
    QStringList large;
    for (const QString& genre : order)
      if (groups[genre].size() >= 4) large.append(genre);
    // Has to finish before the loop below, which moves the groups' contents away and would change
    // the sizes compared here.
    std::stable_sort(large.begin(), large.end(),
                     [&](const QString& a, const QString& b) { return groups[a].size() > groups[b].size(); });
    for (int g = 0; g < std::min<int>(2, int(large.size())); ++g) {
      const QString& genre = large[g];
      std::vector<Scored>& scored = groups[genre];
      const QString n = count(scored);
      // The genre is part of the id, so dismissing one genre's crate leaves those of other genres
      // available.
      propose(QStringLiteral("ai_genre_") + slugKey(genre), genre + QStringLiteral(" Essentials"),
              QStringLiteral("Best club-ready ") + genre + QStringLiteral(" cuts ranked by loudness, energy, and DJ rating"),
              n + QStringLiteral(" full ") + genre + QStringLiteral(" tracks ready for genre-focused AI sets"), g == 0 ? 0 : 2,
              std::move(scored));
    }
  }
  {
    // The densest run of three neighbouring key numbers on the wheel.
    std::array<std::vector<const KavrelTrack*>, 13> byNumber;
    for (const KavrelTrack* t : candidates) {
      const int order = TrackMetaCache::of(*t)->camelotOrder;
      // Two consecutive orders share a wheel number: 1 and 2 go to 1, 3 and 4 to 2, 23 and 24 to
      // 12. Orders below 900 must not exceed 24, or the index would leave the array; slot 0 stays
      // unused.
      if (order < 900) byNumber[std::size_t((order - 1) / 2 + 1)].push_back(t);
    }
    // Closes the wheel for one step past either end: 0 becomes 12 and 13 becomes 1.
    const auto wrap = [](int k) { return k < 1 ? 12 : k > 12 ? 1 : k; };
    int centre = 0;
    std::size_t best = 0;
    for (int c = 1; c <= 12; ++c) {
      const std::size_t sum = byNumber[std::size_t(wrap(c - 1))].size() + byNumber[std::size_t(c)].size() +
                              byNumber[std::size_t(wrap(c + 1))].size();
      // The strict comparison lets the lowest number win a tie. For c = 1 the sum covers 12, 1 and
      // 2.
      if (sum > best) {
        best = sum;
        centre = c;
      }
    }
    // With four or more tracks a centre has surely been found, so the 0 it starts with is not used
    // as a key number.
    if (best >= 4) {
      const int p = wrap(centre - 1);
      const int q = wrap(centre + 1);
      std::vector<Scored> scored;
      // The centre number earns 8 and its neighbours 4, so tracks of equal rank lead with the
      // centre key.
      for (const int k : {p, centre, q})
        for (const KavrelTrack* t : byNumber[std::size_t(k)]) scored.push_back({facts[t].rank + (k == centre ? 8 : 4), t});
      const QString c = QString::number(centre);
      const QString ps = QString::number(p);
      const QString qs = QString::number(q);
      // For centre 1 the name reads "Harmonic Zone (12A–2A)". The id holds the centre, so a
      // dismissed zone can return under another id once the densest run moves.
      propose(QStringLiteral("ai_harmonic_zone_") + c, QStringLiteral("Harmonic Zone (") + ps + QStringLiteral("A–") + qs + QStringLiteral("A)"),
              QStringLiteral("Ultra-smooth Camelot cluster (") + ps + QStringLiteral(" / ") + c + QStringLiteral(" / ") + qs +
                  QStringLiteral(") for 100%-harmonic mixing"),
              QString::number(best) + QStringLiteral(" harmonically locked tracks around ") + c + QStringLiteral("A/") + c +
                  QStringLiteral("B"),
              2, std::move(scored));
    }
  }
  // Stored before _bump, so whoever reacts to it finds the new list.
  suggestions_ = std::move(proposals);
  _bump();
  return suggestions_;
}

// Builds a profile of the crate (middle tempo and energy, top genres, keys) and scores tracks
// outside it against that. The result is returned without being stored in suggestions_, and
// dismissed ids are not consulted.
std::optional<AiCrateSuggestion> CrateCuratorService::suggestTracksForCrate(const QString& crateId) const {
  const std::optional<DjCrate> crate = crateById(crateId);
  if (!crate) return std::nullopt;
  const std::vector<KavrelTrack> members = tracksInCrate(crateId);
  // The energy median below indexes its vector without a check and needs at least one member.
  if (members.empty()) return std::nullopt;

  std::vector<double> tempos;
  std::vector<double> energies;
  QStringList genreOrder;
  QHash<QString, int> genreCounts;
  QSet<QString> crateKeys;
  QSet<QString> memberIds;
  QSet<QString> memberIdentities;
  for (const KavrelTrack& m : members) {
    // Members without a usable tempo are left out of the tempo median but still count towards
    // energy, genre and keys.
    if (std::isfinite(m.bpm) && inRange(m.bpm, 60, 210)) tempos.push_back(m.bpm);
    energies.push_back(_estimatedEnergy(m));
    const QString& genre = TrackMetaCache::of(m)->lowerGenre;
    if (genre != QLatin1String("uncategorized")) {
      if (!genreCounts.contains(genre)) genreOrder.append(genre);
      ++genreCounts[genre];
    }
    const QString key = m.camelotKey.trimmed().toUpper();
    if (!key.isEmpty()) crateKeys.insert(key);
    memberIds.insert(m.id);
    // Keeps another version of a song already in the crate from being proposed, even under a
    // different id.
    memberIdentities.insert(songIdentity(m));
  }
  std::sort(tempos.begin(), tempos.end());
  std::sort(energies.begin(), energies.end());
  // For an even count this takes the upper middle value: 120, 124, 126, 128 gives 126. A median
  // keeps one stray track from shifting the centre.
  const double tempoCentre = tempos.empty() ? 126 : tempos[tempos.size() / 2];
  const double energyCentre = energies[energies.size() / 2];
  std::stable_sort(genreOrder.begin(), genreOrder.end(),
                   [&](const QString& a, const QString& b) { return genreCounts[a] > genreCounts[b]; });
  const QStringList topGenres = genreOrder.mid(0, 3);

  std::vector<Scored> kept;
  for (const KavrelTrack& t : library()) {
    if (memberIds.contains(t.id) || !_isCleanClubCandidate(t) || memberIdentities.contains(songIdentity(t))) continue;
    // Quality counts for half, at most 42 points, so that fit with the crate carries more weight.
    double score = _clubQualityRank(t) * 0.5;
    if (inRange(t.bpm, 60, 210)) {
      const double d = std::fabs(t.bpm - tempoCentre);
      // Steps down with distance and then turns into a penalty: 3 BPM away gives 24, 6 gives 14,
      // 10 gives 4 and 12 gives -18. A track without a usable tempo skips this and gets 0.
      score += d <= 3 ? 24 : d <= 6 ? 14 : d <= 10 ? 4 : -1.5 * d;
    }
    // Equal energy earns 22 points, a gap of 0.35 earns none, and from 0.525 on the clamp holds
    // the penalty at -11.
    const double e = std::clamp(std::fabs(_estimatedEnergy(t) - energyCentre) / 0.35, 0.0, 1.5);
    score += (1 - e) * 22;
    if (!topGenres.isEmpty()) {
      const QString& genre = TrackMetaCache::of(t)->lowerGenre;
      if (topGenres.contains(genre)) {
        score += 22;
      } else {
        // A partial match such as "tech house" against "house" is worth 12, given once however
        // many top genres overlap.
        for (const QString& top : topGenres)
          if (genre.contains(top) || top.contains(genre)) {
            score += 12;
            break;
          }
      }
    }
    const QString key = t.camelotKey.trimmed();
    if (!crateKeys.isEmpty() && !key.isEmpty()) {
      if (crateKeys.contains(key.toUpper())) {
        score += 14;
      } else {
        // The set's order is not fixed, but that doesn't matter: the first compatible key ends the
        // search and each would give the same 10 points.
        for (const QString& crateKey : crateKeys)
          if (_areCamelotCompat(key, crateKey)) {
            score += 10;
            break;
          }
      }
    }
    if (score >= kFillThreshold) kept.push_back({score, &t});
  }
  if (kept.empty()) return std::nullopt;
  // Not empty here, since the best entry of a non-empty list is taken whatever its identity.
  const QStringList ids = bestDistinctSongs(kept, kFillCap);
  const QString genreText = topGenres.isEmpty() ? QStringLiteral("matching sound") : topGenres.front();
  AiCrateSuggestion fill;
  fill.id = QStringLiteral("ai_fill_") + crate->id;
  fill.name = QStringLiteral("Add to ") + crate->name;
  fill.description = QStringLiteral("AI-matched tracks for ") + crate->name;
  // A centre of 125.6 BPM and 0.68 energy in a house crate reads "Matches ~126 BPM · NRG 7/10 ·
  // house".
  fill.rationale = QStringLiteral("Matches ~") + roundedText(tempoCentre) + QStringLiteral(" BPM · NRG ") +
                   roundedText(energyCentre * 10) + QStringLiteral("/10 · ") + genreText;
  fill.colorSlot = crate->colorSlot;
  fill.trackIds = ids;
  // With a target set, applySuggestion adds to this crate instead of creating one.
  fill.targetCrateId = crate->id;
  return fill;
}

// Turns a suggestion into a new crate or into additions to its target, narrowed to onlyTrackIds
// when given. If no track is left it returns nothing and the suggestion stays listed.
std::optional<DjCrate> CrateCuratorService::applySuggestion(const AiCrateSuggestion& suggestion,
                                                            const std::optional<QSet<QString>>& onlyTrackIds,
                                                            bool scopeAiSetToCrate) {
  // When the library holds an id twice, the first record stands for it.
  QHash<QString, const KavrelTrack*> byId;
  for (const KavrelTrack& track : library())
    if (!byId.contains(track.id)) byId.insert(track.id, &track);
  std::vector<KavrelTrack> chosen;
  for (const QString& id : suggestion.trackIds) {
    // No set means take everything, while an empty set selects nothing and ends in the early
    // return below.
    if (onlyTrackIds && !onlyTrackIds->contains(id)) continue;
    // Ids that have left the library since the suggestion was made are skipped. The rest are
    // copied, so the crate calls below don't depend on pointers into the library.
    if (const KavrelTrack* track = byId.value(id, nullptr)) chosen.push_back(*track);
  }
  if (chosen.empty()) return std::nullopt;
  std::optional<DjCrate> crate;
  if (!suggestion.targetCrateId) {
    NewCrate options;
    options.colorSlot = suggestion.colorSlot;
    options.description = suggestion.description;
    options.initialTracks = std::move(chosen);
    options.isAiCurated = true;
    crate = createCrate(suggestion.name, options);
  } else {
    addTracksToCrate(*suggestion.targetCrateId, chosen);
    // Read after the tracks are added, so the caller gets the crate with them in it, or nothing if
    // the target no longer exists.
    crate = crateById(*suggestion.targetCrateId);
  }
  std::erase_if(suggestions_, [&](const AiCrateSuggestion& s) { return s.id == suggestion.id; });
  // A scoped apply calls setAiSetScopes in place of _bump(true), and this also needs a crate to
  // point at.
  if (scopeAiSetToCrate && crate)
    setAiSetScopes({QStringLiteral("crate:") + crate->id});
  else
    _bump(true);
  return crate;
}

void CrateCuratorService::dismissSuggestion(const QString& suggestionId) {
  // Remembering the id keeps the theme away from later runs of generateCrateSuggestions; erasing
  // it below removes it from the present list.
  dismissed_.insert(suggestionId);
  std::erase_if(suggestions_, [&](const AiCrateSuggestion& s) { return s.id == suggestionId; });
  _bump();
}

// Generates again at once so the formerly dismissed themes reappear. The returned copy is not
// needed, because the call also fills suggestions_ and bumps.
void CrateCuratorService::resetDismissedSuggestions() {
  dismissed_.clear();
  (void)generateCrateSuggestions();
}

}  // namespace kavrel::app
