#include "library/non_music.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <QStringList>

#include "library/library_classification.h"
#include "library/library_keys.h"
#include "library/phrase_index.h"
#include "library/text_patterns.h"

namespace kavrel::app {

namespace {

using P = LibraryPattern;

// What the artist patterns say of a lower-cased, trimmed artist name. Names come back record after
// record, so each thread keeps the answers for the names it met last.
struct ArtistPatterns {
  bool spoken = false;
  // A stem word, a sample pack code, a stem prefix or a version name.
  bool stemLike = false;
};

ArtistPatterns artistPatternsOf(const QString& a) {
  constexpr qsizetype kKept = 4096;
  thread_local QHash<QString, ArtistPatterns> known;
  if (const auto it = known.constFind(a); it != known.cend()) return *it;
  static const PatternUnion stemLike{P::bareStemWord, P::samplePackCode, P::stemArtistPrefix, P::versionArtist};
  ArtistPatterns answer;
  answer.spoken = patternMatches(P::spokenArtist, a);
  answer.stemLike = stemLike.matches(a);
  if (known.size() >= kKept) known.clear();
  known.insert(a, answer);
  return answer;
}

bool isBuiltInPath(const QString& lowerPath) {
  return lowerPath.startsWith(QStringLiteral("assets/")) || lowerPath.startsWith(QStringLiteral("test://")) ||
         lowerPath.startsWith(QStringLiteral("memory://"));
}

bool isOpaqueCacheName(const QString& name) {
  const QString stem = _stripExtension(name.trimmed());
  if (stem.isEmpty()) return false;
  // Each pattern needs a length or a digit that most names lack; those are tested first.
  const bool hasDigit = std::any_of(stem.begin(), stem.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
  // The hex pattern takes only names made of hex digits through and through.
  const bool allHex = std::all_of(stem.begin(), stem.end(), [](QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
  });
  // The numeric and timestamp forms fill the whole name: each ends in a digit and starts with a
  // digit or one of four words.
  const auto digit = [](QChar c) { return c >= u'0' && c <= u'9'; };
  const bool numericShape =
      digit(stem.back()) && (digit(stem.front()) || stem.startsWith(QLatin1String("rec")) || stem.startsWith(QLatin1String("aud")) ||
                             stem.startsWith(QLatin1String("ptt")) || stem.startsWith(QLatin1String("memo")));
  // The long token is made of lower-case letters and digits only.
  const auto tokenShape = [&] {
    return std::all_of(stem.begin(), stem.end(), [&](QChar c) { return digit(c) || (c >= u'a' && c <= u'z'); });
  };
  return (stem.size() >= 8 && allHex && patternMatches(P::opaqueHexId, stem)) || (stem.size() == 36 && patternMatches(P::uuid, stem)) ||
         (hasDigit && numericShape && patternMatches(P::opaqueNumericOrTimestamp, stem)) ||
         (hasDigit && stem.size() >= 20 && tokenShape() && patternMatches(P::longOpaqueToken, stem));
}

// Words one of which each alternative of the spoken-word pattern needs as it is written (the
// pattern is case-sensitive); its one other alternative needs a text starting with "u".
const PhraseIndex& spokenWordParts() {
  static const PhraseIndex index(QStringList{
      QStringLiteral("audio"), QStringLiteral("podcast"), QStringLiteral("vo"), QStringLiteral("vm"),
      QStringLiteral("narrat"), QStringLiteral("spoken"), QStringLiteral("lecture"), QStringLiteral("sermon"),
      QStringLiteral("interview"), QStringLiteral("webinar"), QStringLiteral("keynote"), QStringLiteral("conference"),
      QStringLiteral("meeting"), QStringLiteral("screen"), QStringLiteral("zoom"), QStringLiteral("dictation"),
      QStringLiteral("transcript"), QStringLiteral("commentary"), QStringLiteral("read"), QStringLiteral("option"),
      QStringLiteral("president"), QStringLiteral("story"), QStringLiteral("ch"), QStringLiteral("ep"),
      QStringLiteral("lesson"), QStringLiteral("unit"), QStringLiteral("module"), QStringLiteral("part"),
      QStringLiteral("rough"), QStringLiteral("draft"), QStringLiteral("rev"), QStringLiteral("r0"),
      QStringLiteral("take")});
  return index;
}

// The spoken-word and non-song pattern, skipped for texts that hold none of the words it needs.
bool spokenWordOrNonSong(const QString& text) {
  if (!text.startsWith(u'u') && !spokenWordParts().anyIn(text)) return false;
  return patternMatches(P::spokenWordOrNonSong, text);
}

}  // namespace

bool isNonMusicName(const QString& name) {
  const QString trimmed = name.trimmed();
  const QString stem = _stripExtension(trimmed);
  if (stem.isEmpty()) return false;
  return isOpaqueCacheName(trimmed) || spokenWordOrNonSong(stem);
}

bool isShardedHexCachePath(const QString& lowerPath) {
  // The pattern ends in "/", two characters, "/" and a name without "/": other paths skip it.
  const qsizetype cut = lowerPath.lastIndexOf(u'/');
  if (cut >= 3 && lowerPath[cut - 3] == u'/' && patternMatches(P::shardedHexPath, lowerPath)) return true;
  // The last two segments, empty ones skipped.
  const QStringView all(lowerPath);
  qsizetype end = all.size();
  const auto segmentBefore = [&](QStringView& segment) {
    while (end > 0 && all[end - 1] == u'/') --end;
    if (end == 0) return false;
    qsizetype begin = end;
    while (begin > 0 && all[begin - 1] != u'/') --begin;
    segment = all.mid(begin, end - begin);
    end = begin;
    return true;
  };
  QStringView last;
  QStringView parent;
  if (!segmentBefore(last) || !segmentBefore(parent)) return false;
  if (parent.size() != 2 || !patternMatches(P::hexPairName, parent.toString())) return false;
  const QString stem = _stripExtension(last.toString());
  return stem.size() >= 8 && stem.startsWith(parent) && patternMatches(P::opaqueHexId, stem);
}

bool matchesSampleOrStemName(const QString& title) {
  const QString t = title.trimmed();
  if (t.isEmpty()) return false;
  const QString stem = _stripExtension(t);
  static const PatternUnion stemNames{P::bareStemWord, P::layerOrSketch, P::isolatedStem, P::fxOrSample, P::samplePackCode};
  // A title without an extension is its own stem.
  return stemNames.matches(stem) || (stem != t && patternMatches(P::isolatedStem, t));
}

namespace {

const PhraseIndex& nonMusicSegments() {
  static const PhraseIndex index = [] {
    QStringList out;
    for (const char* item :
         {"/caches/", "/cache/", "/library/caches/", "/application support/", "/containers/", "/group containers/",
          "/audiobooks/", "/audiobook/", "/podcasts/", "/podcast/", "/voice memos/", "/voicememos/",
          "/voice recordings/", "/call recordings/", "/recordings/", "/dictation/", "/interviews/", "/lectures/",
          "/meetings/", "/narration/", "/movies/", "/screen recordings/", "/messages/", "/whatsapp/", "/telegram/",
          "/slack/", "/discord/", "/zoom/", "/capcut/", "/imovie/", "/final cut/", "/premiere/", "/davinci/",
          "/.trash/"})
      out.append(QString::fromLatin1(item));
    return PhraseIndex(out);
  }();
  return index;
}

}  // namespace

bool isNonMusicAudioFile(const QString& album, const QString& artist, const QString& genre, const QString& path,
                         const QString& title) {
  return isNonMusicAudioFile(RecordTexts::of(artist, path, title, album), genre);
}

bool isNonMusicAudioFile(const RecordTexts& texts, const QString& genre) {
  const QString& p = texts.path;
  if (!isBuiltInPath(p)) {
    if (p.endsWith(QStringLiteral(".m4b")) || p.endsWith(QStringLiteral(".aa")) || p.endsWith(QStringLiteral(".aax")))
      return true;
    if (isShardedHexCachePath(p)) return true;
    if (nonMusicSegments().anyIn(p)) return true;
    if (isNonMusicName(lastPathSegment(p))) return true;
  }
  const QString& t = texts.title;
  if (!t.isEmpty() && isNonMusicName(t)) return true;
  const QString& a = texts.artist;
  if (a.size() == 2 && patternMatches(P::hexPairName, a) && t.size() >= 6 && t.startsWith(a) && patternMatches(P::hexDigits, t))
    return true;
  static const QSet<QString> spokenGenres = [] {
    QSet<QString> set;
    for (const char* item : {"audiobook", "audiobooks", "books & spoken", "spoken word", "spoken & audio", "podcast",
                             "podcasts", "speech", "voice memo", "voice memos", "lecture", "news", "comedy speech"})
      set.insert(QString::fromLatin1(item));
    return set;
  }();
  if (spokenGenres.contains(lowerText(genre.trimmed()))) return true;
  const QString& l = texts.album;
  if (!l.isEmpty() && spokenWordOrNonSong(l)) return true;
  return !a.isEmpty() && artistPatternsOf(a).spoken;
}

bool isSampleOrStemTrack(const QString& album, const QString& artist, const QString& path, const QString& genre,
                         const QString& title, double durationS) {
  return isSampleOrStemTrack(album, artist, path, genre, title, durationS,
                             isNonMusicAudioFile(album, artist, genre, path, title));
}

bool isSampleOrStemTrack(const QString& album, const QString& artist, const QString& path, const QString& genre,
                         const QString& title, double durationS, bool nonMusic) {
  if (nonMusic) return true;
  return isSampleOrStemTrack(RecordTexts::of(artist, path, title, album), path, genre, durationS, false);
}

bool isSampleOrStemTrack(const RecordTexts& texts, const QString& path, const QString& genre, double durationS,
                         bool nonMusic) {
  if (nonMusic) return true;
  const QString& p = texts.path;
  const bool builtIn = isBuiltInPath(p);
  // Only the sample rules of the classification give the use "samples".
  if (!builtIn && (isExcludedStudioOrWipPath(path) || classifiesAsSample(texts, genre, durationS))) return true;
  const QString& t = texts.title;
  if (matchesSampleOrStemName(t)) return true;
  const QString& a = texts.artist;
  if (!a.isEmpty() && artistPatternsOf(a).stemLike) return true;
  static const QSet<QString> layerArtists = [] {
    QSet<QString> set;
    for (const char* item : {"set", "pre", "orig", "original", "heavy1", "heavy2", "varispeed", "palette_audition",
                             "drums", "music", "layers", "options", "cand"})
      set.insert(QString::fromLatin1(item));
    return set;
  }();
  if (layerArtists.contains(a)) {
    const qsizetype words = t.isEmpty() ? 1 : t.split(libraryPattern(P::multiSpace)).size();
    if (words < 4 || patternMatches(P::layerOrSketch, t)) return true;
  }
  return !builtIn && p.contains(u'/') && durationS > 0 && durationS < 38;
}

}  // namespace kavrel::app
