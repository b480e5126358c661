// The next-track ranking: a walk over the library scoring key relation, tempo distance, the
// steered energy step, ratings, notes, history and priors, a bounded pool of the best, and the
// transition brain's judgement of each pooled pair for the final picks. Cached on its inputs.

#include <QHash>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <set>

#include "controller/controller_catalog.h"
#include "controller/kavrel_controller.h"
#include "copilot/assistance_copilot_service.h"
#include "library/cached_track_meta.h"
#include "library/catalog/track_metadata_store.h"
#include "theme/camelot_wheel.h"

namespace kavrel::app {

namespace suggest_detail {

using theme::HarmonicMatchKind;

// A pool that reaches 120 entries is cut back to its best 60, so memory and sorting stay bounded
// for a library of any size. kPoolHalve must stay above kPoolKeep, or the cut would pad the pool
// with empty candidates.
constexpr std::size_t kPoolKeep = 60;
constexpr std::size_t kPoolHalve = 120;
constexpr std::size_t kSmartPicks = 10;
constexpr std::size_t kFollowPicks = 4;
constexpr std::size_t kRescuePicks = 2;

struct Candidate {
  // Points into the catalog's track vector, so a candidate is only valid during the
  // computeSuggestions call that built it.
  const KavrelTrack* track = nullptr;
  double score = 0;  // follow or rescue score, or the pool's pre-score
  theme::HarmonicRelation rel;
  BpmComparison bpm;
  bool proven = false;
  QString lowerGenre;
  double metaPriority = 0;
  int playCount = 0;
  int rating = 0;
  double recordPrior = 0;
  int energyNext = 6;
};

// Harmony points for the pre-score only; the final score takes the judge's harmony score times 28
// instead. An unknown relation earns 16, between a clash and the good matches, so a track without
// a usable key is not ranked as a clash.
double harmonyBase(HarmonicMatchKind kind) {
  switch (kind) {
    case HarmonicMatchKind::exact: return 28;
    case HarmonicMatchKind::lift:
    case HarmonicMatchKind::drop: return 26;
    case HarmonicMatchKind::relative: return 24.5;
    case HarmonicMatchKind::energyBoost:
    case HarmonicMatchKind::diagonal: return 23;
    case HarmonicMatchKind::unknown: return 16;
    case HarmonicMatchKind::clash: return 8;
  }
  return 16;
}

// Points for how well a candidate follows the chosen steer, used alike in the pre-score and the
// final score. The two genres are compared as they come, so both must already be in lower case; an
// empty genre on air earns nothing.
double steerBonus(CoPilotVibeSteer steer, int energyNow, int energyNext, int rating, const QString& genreNow,
                  const QString& lowerGenre) {
  const int delta = energyNext - energyNow;
  switch (steer) {
    // Peaks at 9 for equal energy and loses 3 per step: a difference of 1 gives 6, 3 gives 0, and
    // 7 or more stays at -12.
    case CoPilotVibeSteer::hold: return 3.0 * std::clamp(3 - std::abs(delta), -4, 3);
    // From energy 6, a track at 7 to 9 earns 16, one at 10 earns 6 because the jump is too steep,
    // and one at 6 or below loses 8. The deeper steer mirrors this downwards.
    case CoPilotVibeSteer::lift: return delta >= 1 && delta <= 3 ? 16 : delta > 3 ? 6 : -8;
    case CoPilotVibeSteer::deeper: return delta >= -3 && delta <= -1 ? 16 : delta < -3 ? 6 : -8;
    case CoPilotVibeSteer::rescue: return (rating >= 4 ? 14 : 0) + (rating >= 4 && energyNext >= 7 ? 12 : 0);
    case CoPilotVibeSteer::moreLikeThis: return !genreNow.isEmpty() && genreNow == lowerGenre ? 16 : 0;
    case CoPilotVibeSteer::changeItUp: return !genreNow.isEmpty() && genreNow != lowerGenre ? 14 : 0;
  }
  return 0;
}

// FNV-1a over the id's UTF-16 code units.
std::uint32_t textHash(const QString& text) {
  std::uint32_t h = 2166136261u;
  for (QChar c : text) {
    h ^= c.unicode();
    h *= 16777619u;
  }
  return h;
}

// A repeatable shuffle offset from 0 to 9: the same seed and id give the same value, so a track
// carries equal jitter in the pre-score and the final score. Seed 0 turns it off. A low byte of
// 51, for example, gives 51 / 255 * 9 = 1.8.
double jitter(int seed, const QString& id) {
  if (seed == 0) return 0;
  // Multiplied in 64 bits and then cut to 32, which keeps the arithmetic unsigned for negative
  // seeds too.
  const std::uint32_t mixed = std::uint32_t(std::uint64_t(std::uint32_t(seed)) * 2654435761ull);
  return double((mixed ^ textHash(id)) & 255u) / 255.0 * 9.0;
}

// Must stay a strict comparison, as the sort requires; with the stable sorts, equal scores keep
// their earlier order.
bool scoreAbove(const Candidate& a, const Candidate& b) { return a.score > b.score; }

// Needs at least kPoolKeep entries, which both callers check first. The threshold becomes the
// score of the last one kept.
void halvePool(std::vector<Candidate>& pool, double& threshold) {
  std::stable_sort(pool.begin(), pool.end(), scoreAbove);
  pool.resize(kPoolKeep);
  threshold = pool.back().score;
}

}  // namespace suggest_detail
using namespace suggest_detail;

// Here a is the tempo on air and b the candidate's. With a = 87 and b = 174, halving b gives
// distance 0; with a = 174 and b = 88, doubling gives distance 2 and about +1.1%. A half or double
// match must beat the plain distance and lie within 6 BPM.
BpmComparison AssistanceCoPilotService::_bpmDeltaWithHalfDouble(double a, double b) {
  // A tempo under 40 counts as unknown and compares as distance 0, which also keeps the divisions
  // below away from a zero tempo.
  if (a < 40 || b < 40) return {0, false, 0};
  const double plain = std::abs(b - a);
  const double half = std::abs(0.5 * b - a);
  const double twice = std::abs(2 * b - a);
  if (half < plain && half <= twice && half <= 6) return {half, true, (0.5 * b - a) / a * 100};
  if (twice < plain && twice < half && twice <= 6) return {twice, true, (2 * b - a) / a * 100};
  return {plain, false, (b - a) / a * 100};
}

// While the key is unchanged, calls return the same shared object. A new run allocates a fresh
// one, so a result handed out earlier is not overwritten.
std::shared_ptr<const CoPilotSuggestions> AssistanceCoPilotService::computeSuggestions() {
  using theme::CamelotWheel;
  const std::optional<KavrelDeckId> onAir = resolveOnAirDeckId();
  const KavrelDeckId target = resolveTargetDeckId(onAir);
  const KavrelTrack* onAirTrack = nullptr;
  if (onAir && controller_.deck(*onAir).track) onAirTrack = &*controller_.deck(*onAir).track;
  const QString keyNow = onAir ? audibleKeyForDeck(*onAir) : QString();
  const double bpmNow = onAir ? effectiveBpmForDeck(*onAir) : 0;
  const int energyNow = onAirTrack ? onAirTrack->energyRating() : 6;
  const QString genreNow = onAirTrack ? TrackMetaCache::of(*onAirTrack)->lowerGenre : QString();

  // Everything the lists depend on but the clock.
  const std::vector<KavrelTrack>& library = controller_.catalog().crateTracks();
  const TrackMetadataStore& store = controller_.catalog().metadata();
  ProDjSessionState& session = ProDjBrain::sessionFor(controller_);
  const KavrelControllerState& cs = controller_.state();
  // Any new input to the scores must join this key, or an outdated list would be served. Tempo is
  // taken in half-BPM steps, so 127.9 and 128.2 share a key and slight pitch moves do not trigger
  // a new walk. The size and three sample ids stand for the library, which keeps the key cheap to
  // build.
  QStringList key{QString::number(int(mode)),
                  onAir ? deckLetter(*onAir) : QString(),
                  deckLetter(target),
                  onAirTrack ? onAirTrack->id : QString(),
                  keyNow,
                  QString::number(std::lround(2 * bpmNow)),
                  QString::number(energyNow),
                  QString::number(int(vibeSteer)),
                  QString::number(int(bpmWindow)),
                  promptFilter,
                  QString::number(shuffleSeed),
                  QString::number(library.size()),
                  library.empty() ? QString() : library.front().id,
                  library.empty() ? QString() : library[library.size() / 2].id,
                  library.empty() ? QString() : library.back().id};
  for (const KavrelDeckState& d : controller_.decks()) key << (d.track ? d.track->id : QString());
  // Revisions and counters stand in for the contents of the stores, which would be costly to
  // compare on each call.
  key << QString::number(store.revision()) << QString::number(hideCounter)
      << QString::number(quintptr(memory_)) << QString::number(memory_->revision())
      << QString::number(int(cs.transitionStyle)) << QString::number(int(cs.aiActionLevel))
      << QString::number(session.transitionCount) << QString::number(session.tracksSinceDramaticFx)
      << QString::number(session.consecutivePeakTracks()) << QString::number(session.consecutiveVocalTracks());
  // The separator keeps neighbouring fields apart: without it "1", "12" and "11", "2" would join
  // to the same key.
  const QString cacheKey = key.join(QChar(0x1f));
  if (cached_ && cacheKey_ == cacheKey) return cached_;

  auto result = std::make_shared<CoPilotSuggestions>();
  result->onAirDeckId = onAir;
  result->targetDeckId = target;
  // Stored before the lists are filled, so the empty manual-mode result is cached as well. The
  // code below fills this same object through result.
  cacheKey_ = cacheKey;
  cached_ = result;
  if (mode == AssistanceMode::manual) return result;

  std::set<QString> onDeckIds;
  std::set<QString> onDeckSongs;
  for (const KavrelDeckState& d : controller_.decks())
    if (d.track) {
      onDeckIds.insert(d.track->id);
      onDeckSongs.insert(TrackMetaCache::of(*d.track)->songIdentityKey);
    }
  const QStringList promptTokens = TrackMetadataStore::tokenizePrompt(promptFilter);
  const std::map<QString, int> followers = onAirTrack ? memory_->followersOf(*onAirTrack) : std::map<QString, int>{};
  const QStringList openerList = memory_->recentOpeners();
  const std::set<QString> openers(openerList.begin(), openerList.end());
  const std::map<QString, int>& plays = memory_->djPlays();
  const std::int64_t nowMs = memory_->nowMs();
  const double windowBpm = bpmWindowWidth(bpmWindow);

  std::vector<Candidate> follows;
  std::vector<Candidate> rescues;
  std::vector<Candidate> pool;
  pool.reserve(kPoolHalve);
  double threshold = -std::numeric_limits<double>::infinity();
  // Libraries hold few distinct keys: each relation to the key on air is classified once.
  QHash<QString, theme::HarmonicRelation> relations;
  // The reference points into the hash and may dangle after the next insertion, so the caller
  // copies the relation at once.
  auto relationTo = [&](const QString& key) -> const theme::HarmonicRelation& {
    auto it = relations.find(key);
    if (it == relations.end()) it = relations.insert(key, CamelotWheel::classifyRelation(keyNow, key));
    return *it;
  };

  for (const KavrelTrack& t : library) {
    const std::shared_ptr<const CachedTrackMeta> meta = TrackMetaCache::of(t);
    if (!meta->isFullSong || meta->isStorePreview || onDeckIds.count(t.id) || hiddenForTonight.count(t.id)) continue;
    TrackUserMetadata user;
    // Without a stored record only the star rating is known; the other fields keep their defaults.
    if (std::optional<TrackUserMetadata> stored = store.lookupStored(t))
      user = *stored;
    else
      user.rating = controller_.starRatingForTrack(t.id);
    const int rating = user.rating;
    // One star excludes a track, while an unrated track with 0 stays in.
    if (rating == 1) continue;
    if (!user.notes.isEmpty() && TrackMetadataStore::matchesDoNotPlay(user.notes)) continue;
    // Catches a second library entry of a song on deck, whose id differs but whose song identity
    // is equal.
    if (onDeckSongs.count(meta->songIdentityKey)) continue;
    if (!promptTokens.isEmpty()) {
      // Each token must occur somewhere in this text as a substring, so "128" matches a tempo of
      // 127.6 as well as a title containing 128.
      QString text = meta->lowerTitle + u' ' + meta->lowerArtist + u' ' + meta->lowerGenre + u' ' +
                     t.camelotKey.toLower() + u' ' + QString::number(std::lround(t.bpm)) + u' ' + user.notes.toLower();
      const bool all = std::all_of(promptTokens.begin(), promptTokens.end(),
                                   [&text](const QString& token) { return text.contains(token); });
      if (!all) continue;
    }

    Candidate c;
    c.track = &t;
    c.rel = relationTo(t.camelotKey);
    c.bpm = _bpmDeltaWithHalfDouble(bpmNow, t.bpm);
    const QString& memKey = meta->trackMemoryKey;
    const auto follow = followers.find(memKey);
    const int followCnt = follow == followers.end() ? 0 : follow->second;
    const auto played = plays.find(memKey);
    c.proven = (played == plays.end() ? 0 : played->second) > 2;
    c.energyNext = t.energyRating();
    c.rating = rating;

    // Follows and rescues are collected before the tempo window is applied, so a track outside it
    // can still appear there. Two earlier follows with a compatible key score 50 + 100 + 15 = 165.
    if (followCnt > 0) {
      Candidate f = c;
      f.score = 25.0 * followCnt + 100 + (c.rel.compatible ? 15 : 0);
      follows.push_back(f);
    }
    if ((rating == 5 || user.favorite) && !openers.count(memKey)) {
      Candidate r = c;
      // Falls from 12 at equal tempo to 0 at 8 BPM apart; 2 BPM apart gives 9.
      const double tempoBonus = c.bpm.absDiffBpm <= 8 ? 1.5 * (8 - c.bpm.absDiffBpm) : 0;
      r.score = (user.favorite ? 12 : 0) + 80 + (c.rel.compatible ? 14 : 0) + tempoBonus + 1.2 * c.energyNext;
      rescues.push_back(r);
    }
    // The window applies only when both tempos are usable; the infinite width of the widest
    // setting drops nothing.
    if (bpmNow > 0 && t.bpm >= 60 && c.bpm.absDiffBpm > windowBpm) continue;

    // 5 BPM apart gives 20 - 8 = 12, and from 10 BPM on the term rests at 4. With no tempo on air,
    // candidates get the same 16.
    const double tempoTerm = bpmNow > 0 ? std::clamp(20 - 1.6 * c.bpm.absDiffBpm, 4.0, 20.0) : 16;
    c.lowerGenre = meta->lowerGenre;
    c.metaPriority = TrackMetadataStore::aiPriorityScore(user, promptTokens);
    c.playCount = user.playCount;
    c.recordPrior = memory_->recordPriorForKey(memKey, nowMs);
    // A cheap estimate of the final score below, sharing its constant 36 and most terms, so that
    // the judge need not run on the whole library. Changes to a shared term belong in both places.
    const double pre = harmonyBase(c.rel.kind) + 36 + tempoTerm +
                       steerBonus(vibeSteer, energyNow, c.energyNext, rating, genreNow, c.lowerGenre) + c.metaPriority +
                       (c.proven ? 12 : 0);
    c.score = c.recordPrior + pre + (c.playCount == 0 ? 4 : 0) + jitter(shuffleSeed, t.id);

    // The threshold is minus infinity until the first halving, so the first 120 candidates all
    // enter.
    const bool append = pool.size() < kPoolKeep || !(c.score < threshold - 14);
    if (!append) continue;
    pool.push_back(std::move(c));
    if (pool.size() == kPoolHalve) halvePool(pool, threshold);
  }
  // Leaves at most 60 pairs for the judge.
  if (pool.size() > kPoolKeep) halvePool(pool, threshold);

  PairTransitionOptions options;
  options.aiActionLevel = cs.aiActionLevel;
  options.stemsAvailable = true;
  options.tracksSinceDramaticFx = session.tracksSinceDramaticFx;
  options.recentMoves = session.recentMoves;
  options.recentSignatures = session.recentSignatures;
  options.consecutivePeakTracks = session.consecutivePeakTracks();
  options.transitionSeed = session.transitionCount + shuffleSeed;
  // With nothing on air the judge receives a null track to mix from.
  auto decide = [&](const KavrelTrack& t) { return judge_(t, onAirTrack, cs.transitionStyle, options); };
  auto suggestion = [&](const Candidate& c, double score, const ProTransitionDecision& decision) {
    CoPilotSuggestion s;
    s.track = *c.track;
    s.score = score;
    s.relation = c.rel;
    s.bpmDeltaPct = c.bpm.pct;
    s.halfDouble = c.bpm.halfDouble;
    s.energyNow = energyNow;
    s.energyNext = c.energyNext;
    s.mixMove = mixMoveLabel(decision.mixMove).toUpper();
    return s;
  };
  // Sorts the whole list but judges only the entries it takes, so these two lists cost at most six
  // judgements.
  auto pick = [&](std::vector<Candidate>& list, std::size_t count, std::vector<CoPilotSuggestion>& into) {
    std::stable_sort(list.begin(), list.end(), scoreAbove);
    for (std::size_t i = 0; i < list.size() && i < count; ++i)
      into.push_back(suggestion(list[i], list[i].score, decide(*list[i].track)));
  };
  pick(follows, kFollowPicks, result->youPlayedNext);
  pick(rescues, kRescuePicks, result->floorRescue);

  const int peakRun = session.consecutivePeakTracks();
  const int vocalRun = session.consecutiveVocalTracks();
  std::vector<CoPilotSuggestion> smart;
  smart.reserve(pool.size());
  for (const Candidate& c : pool) {
    const ProTransitionDecision decision = decide(*c.track);
    double flow = 0;
    // After three peak tracks in a row, energy 9 or more loses 12, 6 to 8 gains 9, and anything
    // lower is left alone.
    if (peakRun >= 3) {
      if (c.energyNext >= 9)
        flow -= 12;
      else if (c.energyNext >= 6)
        flow += 9;
    }
    // After two vocal tracks in a row, sparse vocals gain and dense ones lose; densities between
    // 0.35 and 0.65 change nothing.
    if (vocalRun >= 2) {
      const double density = ProDjBrain::estimateVocalDensity(c.track);
      if (density >= 0.65)
        flow -= 6;
      else if (density <= 0.35)
        flow += 7;
    }
    // A harmony score of 0.9 and tempo confidence of 0.8 give 25.2 + 36 + 16 = 77.2 before the
    // other terms. A fall of four or more energy steps, such as 8 to 4, costs 8.
    const double final = 28 * decision.harmony.score + 36 + 20 * decision.tempo.confidence + flow -
                         (energyNow - c.energyNext >= 4 ? 8 : 0) +
                         steerBonus(vibeSteer, energyNow, c.energyNext, c.rating, genreNow, c.lowerGenre) +
                         c.metaPriority + (c.proven ? 12 : 0) + (c.playCount == 0 ? 4 : 0) + c.recordPrior +
                         jitter(shuffleSeed, c.track->id);
    smart.push_back(suggestion(c, final, decision));
  }
  std::stable_sort(smart.begin(), smart.end(),
                   [](const CoPilotSuggestion& a, const CoPilotSuggestion& b) { return a.score > b.score; });
  if (smart.size() > kSmartPicks) smart.resize(kSmartPicks);
  // This also completes the cached result, since both pointers share one object.
  result->smartPicks = std::move(smart);
  return result;
}

}  // namespace kavrel::app
