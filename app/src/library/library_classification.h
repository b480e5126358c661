#pragma once
// What a track is for in the library and where it is filed, from text alone: its library use
// (a song to play, an own production, a remix source or a sample), the category of a sample, one
// canonical DJ genre, the automatic folder, and whether a path is production work material that
// stays out of the library. Pure functions: no file is opened.

#include <QString>
#include <QStringList>

#include <optional>

#include "library/library_enums.h"

namespace kavrel::app {

struct TrackClassification {
  LibraryUse libraryUse = LibraryUse::play;
  // Set only for samples.
  std::optional<SampleCategory> sampleCategory;
  // One of the canonical genres or "Uncategorized".
  QString canonicalGenre;
  // "samples:<category>", "remixSource", "myMusic:radio|club|studio", "play:remixes" or
  // "play:genre:<lower-case genre>".
  QString folderId;
  bool operator==(const TrackClassification&) const = default;
};

struct ClassifyOptions {
  QString album{};
  double bpm = 0;
  // The user's own artist names; those shorter than two characters are ignored.
  QStringList ownArtistAliases{};
};

// The lower-case forms of a record's path, title, artist and album that the classification and
// the record's cached facts both read, worked out once per record.
struct RecordTexts {
  // The path with "\" turned into "/", lower-cased.
  QString path;
  // Trimmed and lower-cased.
  QString title;
  QString artist;
  QString album;
  // The last path segment without its extension.
  QString fileName;
  static RecordTexts of(const QString& artist, const QString& path, const QString& title, const QString& album);
};

TrackClassification classifyTrack(const QString& artist, const QString& path, const QString& genre,
                                  const QString& title, double durationS, const ClassifyOptions& options = {});
// The same with the record's texts worked out already (`texts` must be those of artist, path,
// title and options.album).
TrackClassification classifyTrack(const RecordTexts& texts, const QString& artist, const QString& path,
                                  const QString& genre, const QString& title, double durationS,
                                  const ClassifyOptions& options = {});
// Whether classifyTrack files the track as a sample (its other answers are not worked out).
bool classifiesAsSample(const QString& artist, const QString& path, const QString& genre, const QString& title,
                        double durationS, const QString& album = {});
bool classifiesAsSample(const RecordTexts& texts, const QString& genre, double durationS);
SampleCategory classifySampleCategory(const QString& path, const QString& genre, const QString& title,
                                      double durationS, const QString& artist = {});
// The canonical genre of the genre tags, else of the path, else of the title; "Uncategorized"
// when none gives one.
QString normalizeCanonicalGenre(const QString& path, const QString& genre, const QString& title, double bpm);
// The canonical genre one of whose phrases the lower-case text contains, or none.
std::optional<QString> _matchCanonicalGenreText(const QString& lowerText, double bpm);
// Production work material: stems, bounces, drafts, caches, tool and application folders. The
// application's own remix bounces (files directly in ".kavreldj/MashupVault/FINAL") are not.
bool isExcludedStudioOrWipPath(const QString& path);
// The folder for which isExcludedStudioOrWipPath leaves `path` out: the outermost folder of the
// path (as `path` writes it) that is studio or work material itself; empty when the path is not
// left out for one of its folders (its own name, say).
QString excludedStudioFolderOf(const QString& path);
// A folder the discovery walk does not enter: hidden, a studio, cache or application folder, a
// stem folder, or one below such a path segment.
bool isSkippedStudioDirectory(const QString& name, const QString& path);

}  // namespace kavrel::app
