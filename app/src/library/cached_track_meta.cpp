#include "library/cached_track_meta.h"

#include <atomic>
#include <cmath>

#include "library/artist_title.h"
#include "library/key_tags.h"
#include "library/library_classification.h"
#include "library/library_keys.h"
#include "library/non_music.h"
#include "library/phrase_index.h"

namespace kavrel::app {

namespace {

std::atomic<std::uint64_t> computations{0};

// Literal parts looked for in one pass over a text.
PhraseIndex partsOf(std::initializer_list<const char*> parts) {
  QStringList list;
  for (const char* part : parts) list.append(QString::fromLatin1(part));
  return PhraseIndex(list);
}

}  // namespace

QString bpmZoneOf(double bpm) {
  if (!std::isfinite(bpm) || bpm < 60 || bpm > 210) return {};
  if (bpm < 100) return QStringLiteral("< 100");
  if (bpm < 116) return QStringLiteral("100\u2013115");
  if (bpm < 124) return QStringLiteral("116\u2013123");
  if (bpm < 130) return QStringLiteral("124\u2013129");
  if (bpm < 140) return QStringLiteral("130\u2013139");
  return QStringLiteral("140+");
}

QString energyTierOf(double energy) {
  if (!std::isfinite(energy) || energy <= 0) return {};
  const double r = std::min(10.0, std::max(1.0, std::round(energy * 10)));
  if (r <= 4) return QStringLiteral("Warmup (1\u20134)");
  if (r <= 6) return QStringLiteral("Groove (5\u20136)");
  if (r <= 8) return QStringLiteral("Peak (7\u20138)");
  return QStringLiteral("Banger (9\u201310)");
}

namespace {

// The lower-case text, taken from its trimmed form when trimming leaves it as it is.
QString lowerOf(const QString& text, const QString& lowerTrimmed) {
  if (text.isEmpty() || (!text.front().isSpace() && !text.back().isSpace())) return lowerTrimmed;
  return lowerText(text);
}

}  // namespace

CachedTrackMeta TrackMetaCache::compute(const KavrelTrack& t) {
  return compute(t, RecordTexts::of(t.artist, t.assetPath, t.title, t.album));
}

CachedTrackMeta TrackMetaCache::compute(const KavrelTrack& t, const RecordTexts& texts) {
  computations.fetch_add(1, std::memory_order_relaxed);
  CachedTrackMeta m;
  m.lowerPath = texts.path;
  m.lowerTitle = lowerOf(t.title, texts.title);
  m.lowerArtist = lowerOf(t.artist, texts.artist);
  m.lowerAlbum = lowerOf(t.album, texts.album);
  const QString genre = t.genre.trimmed();
  m.genreLabel = genre.isEmpty() ? QStringLiteral("Uncategorized") : genre;
  m.lowerGenre = lowerText(m.genreLabel);
  std::tie(m.baseTitle, m.mixVersion) = splitBaseSongAndVersion(t.title);
  m.lowerVersion = lowerText(m.mixVersion);
  m.songIdentityKey = durableSongKey(t.artist, m.baseTitle);
  const QString trimmedPath = m.lowerPath.trimmed();
  m.trackMemoryKey = trimmedPath.isEmpty() ? m.songIdentityKey : QStringLiteral("path:") + trimmedPath;

  if (m.lowerPath.contains(QStringLiteral("/beatport library/")))
    m.isStorePreview = t.durationS <= 131.5;
  else
    m.isStorePreview = m.lowerPath.contains(QStringLiteral("/previews/")) || m.lowerPath.contains(QStringLiteral("preview_cache"));

  m.camelotOrder = camelotSortOrder(t.camelotKey);
  m.isNonMusic = isNonMusicAudioFile(texts, t.genre);
  m.isSampleOrStem = t.libraryUse == LibraryUse::samples ||
                     isSampleOrStemTrack(texts, t.assetPath, t.genre, t.durationS, m.isNonMusic);
  m.isFullSong = !m.isNonMusic && !m.isSampleOrStem &&
                 (t.libraryUse == LibraryUse::play || t.libraryUse == LibraryUse::myMusic);

  // The "Original" that stands for a title without version labels is no label of its own.
  const bool hasVersionLabel = m.baseTitle != t.title.trimmed();
  static const PhraseIndex shortEdits = partsOf({"radio edit", "short edit", "clean edit"});
  static const PhraseIndex clubTitles = partsOf({"extended", "club mix", "original mix", "dub mix", "vip", "remix"});
  static const PhraseIndex clubVersions = partsOf({"extended", "club", "original", "dub", "remix"});
  static const PhraseIndex remixWords = partsOf({"remix", "bootleg", "rework", "mashup"});
  if (shortEdits.anyIn(m.lowerTitle) || m.lowerVersion.contains(QStringLiteral("radio edit")))
    m.isClubMix = false;
  else if (clubTitles.anyIn(m.lowerTitle) || (hasVersionLabel && clubVersions.anyIn(m.lowerVersion)))
    m.isClubMix = true;
  else
    m.isClubMix = t.durationS >= 240;
  m.isRemix = remixWords.anyIn(m.lowerTitle);
  m.bpmZone = bpmZoneOf(t.bpm);
  m.energyTier = energyTierOf(t.energy);
  return m;
}

std::shared_ptr<const CachedTrackMeta> TrackMetaCache::of(const KavrelTrack& track) {
  if (auto facts = track.metaSlot.load()) return facts;
  return track.metaSlot.fill(std::make_shared<const CachedTrackMeta>(compute(track)));
}

const CachedTrackMeta& TrackMetaCache::ref(const KavrelTrack& track) {
  if (const CachedTrackMeta* facts = track.metaSlot.peek()) return *facts;
  return *of(track);  // the slot keeps what `of` filled it with
}

std::uint64_t TrackMetaCache::computedCount() { return computations.load(std::memory_order_relaxed); }

}  // namespace kavrel::app
