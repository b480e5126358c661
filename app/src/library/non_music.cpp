#include "library/non_music.h"

#include <QSet>
#include <QStringList>

#include "library/library_classification.h"
#include "library/library_keys.h"
#include "library/text_patterns.h"

namespace kavrel::app {

namespace {

using P = LibraryPattern;

bool isBuiltInPath(const QString& lowerPath) {
  return lowerPath.startsWith(QStringLiteral("assets/")) || lowerPath.startsWith(QStringLiteral("test://")) ||
         lowerPath.startsWith(QStringLiteral("memory://"));
}

bool isOpaqueCacheName(const QString& name) {
  const QString stem = _stripExtension(name.trimmed());
  if (stem.isEmpty()) return false;
  return patternMatches(P::opaqueHexId, stem) || patternMatches(P::uuid, stem) ||
         patternMatches(P::opaqueNumericOrTimestamp, stem) || patternMatches(P::longOpaqueToken, stem);
}

bool isNonMusicName(const QString& name) {
  const QString trimmed = name.trimmed();
  const QString stem = _stripExtension(trimmed);
  if (stem.isEmpty()) return false;
  return isOpaqueCacheName(trimmed) || patternMatches(P::spokenWordOrNonSong, stem);
}

bool isShardedHexCachePath(const QString& lowerPath) {
  if (patternMatches(P::shardedHexPath, lowerPath)) return true;
  const QStringList segments = lowerPath.split(u'/', Qt::SkipEmptyParts);
  if (segments.size() < 2) return false;
  const QString& parent = segments[segments.size() - 2];
  if (!patternMatches(P::hexPairName, parent)) return false;
  const QString stem = _stripExtension(segments.last());
  return stem.size() >= 8 && stem.startsWith(parent) && patternMatches(P::opaqueHexId, stem);
}

bool matchesSampleOrStemName(const QString& title) {
  const QString t = title.trimmed();
  if (t.isEmpty()) return false;
  const QString stem = _stripExtension(t);
  return patternMatches(P::bareStemWord, stem) || patternMatches(P::layerOrSketch, stem) ||
         patternMatches(P::isolatedStem, stem) || patternMatches(P::isolatedStem, t) ||
         patternMatches(P::fxOrSample, stem) || patternMatches(P::samplePackCode, stem);
}

const QStringList& nonMusicSegments() {
  static const QStringList list = [] {
    QStringList out;
    for (const char* item :
         {"/caches/", "/cache/", "/library/caches/", "/application support/", "/containers/", "/group containers/",
          "/audiobooks/", "/audiobook/", "/podcasts/", "/podcast/", "/voice memos/", "/voicememos/",
          "/voice recordings/", "/call recordings/", "/recordings/", "/dictation/", "/interviews/", "/lectures/",
          "/meetings/", "/narration/", "/movies/", "/screen recordings/", "/messages/", "/whatsapp/", "/telegram/",
          "/slack/", "/discord/", "/zoom/", "/capcut/", "/imovie/", "/final cut/", "/premiere/", "/davinci/",
          "/.trash/"})
      out.append(QString::fromLatin1(item));
    return out;
  }();
  return list;
}

}  // namespace

bool isNonMusicAudioFile(const QString& album, const QString& artist, const QString& genre, const QString& path,
                         const QString& title) {
  const QString p = normalizedLowerPath(path);
  if (!isBuiltInPath(p)) {
    if (p.endsWith(QStringLiteral(".m4b")) || p.endsWith(QStringLiteral(".aa")) || p.endsWith(QStringLiteral(".aax")))
      return true;
    if (isShardedHexCachePath(p)) return true;
    for (const QString& segment : nonMusicSegments())
      if (p.contains(segment)) return true;
    if (isNonMusicName(lastPathSegment(p))) return true;
  }
  const QString t = title.trimmed().toLower();
  if (!t.isEmpty() && isNonMusicName(t)) return true;
  const QString a = artist.trimmed().toLower();
  if (patternMatches(P::hexPairName, a) && t.size() >= 6 && t.startsWith(a) && patternMatches(P::hexDigits, t))
    return true;
  static const QSet<QString> spokenGenres = [] {
    QSet<QString> set;
    for (const char* item : {"audiobook", "audiobooks", "books & spoken", "spoken word", "spoken & audio", "podcast",
                             "podcasts", "speech", "voice memo", "voice memos", "lecture", "news", "comedy speech"})
      set.insert(QString::fromLatin1(item));
    return set;
  }();
  if (spokenGenres.contains(genre.trimmed().toLower())) return true;
  const QString l = album.trimmed().toLower();
  if (!l.isEmpty() && patternMatches(P::spokenWordOrNonSong, l)) return true;
  return !a.isEmpty() && patternMatches(P::spokenArtist, a);
}

bool isSampleOrStemTrack(const QString& album, const QString& artist, const QString& path, const QString& genre,
                         const QString& title, double durationS) {
  if (isNonMusicAudioFile(album, artist, genre, path, title)) return true;
  const QString p = normalizedLowerPath(path);
  const bool builtIn = isBuiltInPath(p);
  if (!builtIn && (isExcludedStudioOrWipPath(path) ||
                   classifyTrack(artist, path, genre, title, durationS, {.album = album}).libraryUse == LibraryUse::samples))
    return true;
  const QString t = title.trimmed().toLower();
  if (matchesSampleOrStemName(t)) return true;
  const QString a = artist.trimmed().toLower();
  if (!a.isEmpty() && (patternMatches(P::bareStemWord, a) || patternMatches(P::samplePackCode, a) ||
                       patternMatches(P::stemArtistPrefix, a) || patternMatches(P::versionArtist, a)))
    return true;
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
