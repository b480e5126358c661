/*
 * Builds comparison keys and ranks from names and paths. Most functions first bring their text to
 * one lower-case form, through lowerText or, for paths, normalizedLowerPath, and then cut or
 * rewrite it. Only canonicalizePath and its caller durablePathKey look at the disk; the others
 * work on the text alone. The one state kept between calls is the last path answer of each thread,
 * so no locking is needed.
 */
#include "library/library_keys.h"

#include <QFile>

#include <array>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>

#include "library/text_patterns.h"

namespace kavrel::app {

namespace {

// Base letter, combining mark and the precomposed letter, in the order they are applied.
struct Composition {
  char16_t base;
  char16_t mark;
  char16_t composed;
};

constexpr std::array<Composition, 52> kCompositions{{
    {u'A', 0x300, 0xC0}, {u'A', 0x301, 0xC1}, {u'A', 0x302, 0xC2}, {u'A', 0x303, 0xC3}, {u'A', 0x308, 0xC4},
    {u'A', 0x30A, 0xC5}, {u'C', 0x327, 0xC7}, {u'E', 0x300, 0xC8}, {u'E', 0x301, 0xC9}, {u'E', 0x302, 0xCA},
    {u'E', 0x308, 0xCB}, {u'I', 0x300, 0xCC}, {u'I', 0x301, 0xCD}, {u'I', 0x302, 0xCE}, {u'I', 0x308, 0xCF},
    {u'N', 0x303, 0xD1}, {u'O', 0x300, 0xD2}, {u'O', 0x301, 0xD3}, {u'O', 0x302, 0xD4}, {u'O', 0x303, 0xD5},
    {u'O', 0x308, 0xD6}, {u'U', 0x300, 0xD9}, {u'U', 0x301, 0xDA}, {u'U', 0x302, 0xDB}, {u'U', 0x308, 0xDC},
    {u'a', 0x300, 0xE0}, {u'a', 0x301, 0xE1}, {u'a', 0x302, 0xE2}, {u'a', 0x303, 0xE3}, {u'a', 0x308, 0xE4},
    {u'a', 0x30A, 0xE5}, {u'c', 0x327, 0xE7}, {u'e', 0x300, 0xE8}, {u'e', 0x301, 0xE9}, {u'e', 0x302, 0xEA},
    {u'e', 0x308, 0xEB}, {u'i', 0x300, 0xEC}, {u'i', 0x301, 0xED}, {u'i', 0x302, 0xEE}, {u'i', 0x308, 0xEF},
    {u'n', 0x303, 0xF1}, {u'o', 0x300, 0xF2}, {u'o', 0x301, 0xF3}, {u'o', 0x302, 0xF4}, {u'o', 0x303, 0xF5},
    {u'o', 0x308, 0xF6}, {u'u', 0x300, 0xF9}, {u'u', 0x301, 0xFA}, {u'u', 0x302, 0xFB}, {u'u', 0x308, 0xFC},
    {u'y', 0x301, 0xFD}, {u'y', 0x308, 0xFF},
}};

// Texts without a combining mark return after one scan and skip the 52 replacement passes. A pair
// becomes one code unit: "e" followed by 0x301 turns into 0xE9.
QString composeBasicAccents(QString text) {
  bool hasMark = false;
  for (const QChar c : text) {
    if (c.unicode() >= 0x300 && c.unicode() <= 0x36F) {
      hasMark = true;
      break;
    }
  }
  if (!hasMark) return text;
  for (const Composition& pair : kCompositions) {
    const char16_t from[2] = {pair.base, pair.mark};
    text.replace(QString(reinterpret_cast<const QChar*>(from), 2), QString(QChar(pair.composed)));
  }
  return text;
}

// lstat looks at a link itself, so a link whose target is gone still counts as existing; realpath
// then fails and canonicalizePath keeps the path as given.
bool somethingExistsAt(const QByteArray& path) {
  struct stat info {};
  return ::lstat(path.constData(), &info) == 0;
}

}  // namespace

QString lowerText(QString text) {
  const char16_t* in = reinterpret_cast<const char16_t*>(text.constData());
  const qsizetype n = text.size();
  qsizetype firstUpper = -1;
  for (qsizetype i = 0; i < n; ++i) {
    // One character beyond ASCII hands the whole text to Qt, because the loop below only knows A
    // to Z.
    if (in[i] >= 0x80) return text.toLower();
    if (firstUpper < 0 && in[i] >= u'A' && in[i] <= u'Z') firstUpper = i;
  }
  if (firstUpper < 0) return text;
  // The non-const data() detaches a shared string, so it is called only once a capital is known to
  // exist. Adding 32 takes "A" (65) to "a" (97).
  char16_t* at = reinterpret_cast<char16_t*>(text.data());
  for (qsizetype i = firstUpper; i < n; ++i)
    if (at[i] >= u'A' && at[i] <= u'Z') at[i] = char16_t(at[i] + 32);
  return text;
}

QString normalizedLowerPath(const QString& path) {
  // The classification of one record asks for its path's form several times over: the thread's
  // last answer is kept for the same path (and handed out shared).
  thread_local struct {
    // Tells an unused cache from one that holds the answer for an empty path.
    bool valid = false;
    QString path;
    QString answer;
  } last;
  if (last.valid && last.path == path) return last.answer;
  QString answer = lowerText(QString(path).replace(u'\\', u'/'));
  last.valid = true;
  last.path = path;
  last.answer = answer;
  return answer;
}

// Only "/" separates here, so paths with "\" must be normalised first. A path ending in "/" gives
// an empty segment.
QString lastPathSegment(const QString& path) { return path.mid(path.lastIndexOf(u'/') + 1); }

QString normalizeKeyPart(const QString& text) {
  const QString part = lowerText(text.trimmed());
  if (part.isEmpty()) return part;
  if (!part.contains(QStringLiteral("  ")) && !part.contains(u'\t') && !part.contains(u'\n') && !part.contains(u'\r'))
    return part;
  return QString(part).replace(libraryPattern(LibraryPattern::multiSpace), QStringLiteral(" "));
}

QString durableSongKey(const QString& artist, const QString& title) {
  return QStringLiteral("song:") + normalizeKeyPart(artist) + u'|' + normalizeKeyPart(title);
}

QString durablePathKey(const QString& path) {
  // Without this test all blank paths would share the bare key "path:".
  if (path.trimmed().isEmpty()) return {};
  // Lower-casing comes last, since the lookup on disk needs the path's own spelling.
  return QStringLiteral("path:") + lowerText(canonicalizePath(path));
}

QString canonicalizePath(const QString& path) {
  QString out = path.trimmed();
  if (out.isEmpty()) return {};
  const QByteArray encoded = QFile::encodeName(out);
  // The C calls stop at the first NUL and would look up a shorter path, so such a name is not
  // resolved.
  if (!encoded.contains('\0') && somethingExistsAt(encoded)) {
    // With a null buffer realpath allocates the result, which must be released with free.
    if (char* resolved = ::realpath(encoded.constData(), nullptr)) {
      out = QFile::decodeName(resolved);
      std::free(resolved);
    }
  }
  // Done after the lookup, because "\" can be an ordinary character of a file name on disk.
  out.replace(u'\\', u'/');
  return composeBasicAccents(std::move(out));
}

QString _stripExtension(const QString& name) {
  const qsizetype dot = name.lastIndexOf(u'.');
  // The limit of 5 counts the dot: "song.flac" (9 - 4 = 5) is cut, "track.remix" (11 - 5 = 6)
  // stays whole. A leading dot, at index 0, starts no extension.
  if (dot > 0 && name.size() - dot <= 5) return name.left(dot).trimmed();
  return name.trimmed();
}

std::int64_t projectVersionRank(const QString& path) {
  const QString stem = _stripExtension(lastPathSegment(normalizedLowerPath(path)));
  std::int64_t rank = 0;
  auto it = libraryPattern(LibraryPattern::versionMark).globalMatch(stem);
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    bool ok = false;
    std::int64_t number = m.captured(1).toLongLong(&ok);
    // Leaves room for the letter and the bonuses below, so the rank cannot overflow; a number too
    // large counts as 0.
    if (!ok || number > INT64_MAX / 100 - 26) number = 0;
    const QString letter = m.captured(2);
    // "v2" gives 200 and "v2b" 202. Letter and bonuses add at most 26 + 50 + 10 = 86, less than
    // one whole version, so a higher number wins.
    const std::int64_t value = number * 100 + (letter.isEmpty() ? 0 : letter[0].unicode() - u'a' + 1);
    rank = std::max(rank, value);
  }
  if (stem.contains(QStringLiteral("(ultimate)"))) rank += 50;
  if (stem.contains(QStringLiteral("natural voice")) || stem.contains(QStringLiteral("master"))) rank += 10;
  return rank;
}

QString canonicalProjectVersionKey(const QString& path) {
  const QString lower = normalizedLowerPath(path);
  const qsizetype slash = lower.lastIndexOf(u'/');
  const QString folder = slash < 0 ? QString() : lower.left(slash);
  QString stem = _stripExtension(lower.mid(slash + 1));
  // The suffix goes before the version mark, which it would otherwise keep from standing at the
  // end of the stem.
  stem.remove(libraryPattern(LibraryPattern::ultimateSuffix));
  stem.remove(libraryPattern(LibraryPattern::trailingVersionMark));
  stem.replace(libraryPattern(LibraryPattern::multiSpace), QStringLiteral(" "));
  return folder + u'|' + stem.trimmed();
}

int formatPriority(const QString& path) {
  const QString lower = lowerText(path);
  if (lower.endsWith(QStringLiteral(".aiff")) || lower.endsWith(QStringLiteral(".aif"))) return 6;
  if (lower.endsWith(QStringLiteral(".flac"))) return 5;
  if (lower.endsWith(QStringLiteral(".wav"))) return 4;
  if (lower.endsWith(QStringLiteral(".m4a")) || lower.endsWith(QStringLiteral(".aac"))) return 3;
  if (lower.endsWith(QStringLiteral(".mp3"))) return 2;
  return 1;
}

QString sameFolderBasenameKey(const QString& path) {
  const QString lower = normalizedLowerPath(path);
  const qsizetype dot = lower.lastIndexOf(u'.');
  // A dot before the last "/" belongs to a folder: "/set.v2/song" is returned whole. Unlike
  // _stripExtension, this cut has no length limit.
  if (dot > 0 && dot > lower.lastIndexOf(u'/')) return lower.left(dot);
  return lower;
}

QString slugKey(const QString& text) {
  QString out;
  bool inRun = false;
  for (const QChar ch : text.toLower()) {
    const bool plain = (ch >= QLatin1Char('a') && ch <= QLatin1Char('z')) || (ch >= QLatin1Char('0') && ch <= QLatin1Char('9'));
    if (plain) {
      out.append(ch);
      inRun = false;
    } else if (!inRun) {
      // Runs at either end count too: "(Live)" gives "_live_". Accented letters are not plain and
      // also turn into "_".
      out.append(QLatin1Char('_'));
      inRun = true;
    }
  }
  return out;
}

}  // namespace kavrel::app
