#pragma once
// The regular expressions of the library's text rules. Their texts are written in ECMAScript
// syntax and keep ECMAScript meaning here: `\d`, `\w` and `\b` are ASCII only, `\s` is
// ECMAScript's white space (with U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000 and U+FEFF), `.` stops at the four line terminators, `$` is the very end of the text and
// a case-insensitive pattern folds ASCII letters only. Every pattern is compiled once per process,
// on first use.

#include <QRegularExpression>
#include <QStringView>

#include <initializer_list>
#include <span>

namespace kavrel::app {

// An ECMAScript pattern text as a QRegularExpression of the same meaning. Throws
// std::invalid_argument for a construct the translation does not carry (`\S` inside a class, an
// empty class, a class left open).
QRegularExpression compileEcmaPattern(QStringView source, bool caseInsensitive);

enum class LibraryPattern {
  // Classification titles and sample categories.
  sampleTitle,
  standaloneFxStem,
  beatsMixTitle,
  categoryVocal,
  categoryVocalTools,
  categoryFx,
  categoryTopPerc,
  categoryBassSynth,
  categoryKickBeats,
  // Genres.
  id3GenreNumber,
  allDigits,
  popWord,
  houseWord,
  // Studio and work-in-progress paths.
  namedStemDir,
  studioRoundOrSeasonDir,
  wipDraftFile,
  // Keys and versions.
  multiSpace,
  versionMark,
  ultimateSuffix,
  trailingVersionMark,
  // Artist and title.
  trackNumberDot,
  trackNumberDash,
  pureMixLabel,
  remixerLabel,
  trailingBracketGroup,
  versionWord,
  numberedFolder,
  hexPairName,
  hexDigits,
  // Non-music and samples.
  opaqueHexId,
  uuid,
  opaqueNumericOrTimestamp,
  longOpaqueToken,
  shardedHexPath,
  samplePackCode,
  spokenWordOrNonSong,
  spokenArtist,
  bareStemWord,
  layerOrSketch,
  isolatedStem,
  fxOrSample,
  stemArtistPrefix,
  versionArtist,
  // Key tags.
  keyDashSharp,
  keySpaceSharp,
  keyDashFlat,
  keySpaceFlat,
  camelotCode,
  openKeyCode,
  camelotSortCode,
  count
};

struct LibraryPatternText {
  LibraryPattern id;
  const char* name;
  const char16_t* source;
  bool caseInsensitive;
};

// Every pattern's text, in the order of LibraryPattern.
std::span<const LibraryPatternText> libraryPatternTexts();

// The compiled pattern (compiled with the others on the first call).
const QRegularExpression& libraryPattern(LibraryPattern id);

// Shorthands: whether the pattern matches anywhere in the text.
bool patternMatches(LibraryPattern id, const QString& text);

// Several patterns as one expression that matches a text wherever one of them does: one search
// in place of a search per pattern, with the same answer as asking each in turn.
class PatternUnion {
 public:
  explicit PatternUnion(std::initializer_list<LibraryPattern> ids);
  // Whether any of the patterns matches anywhere in the text.
  bool matches(const QString& text) const { return re_.match(text).hasMatch(); }

 private:
  QRegularExpression re_;
};

}  // namespace kavrel::app
