#include "library/artist_title.h"

#include <QSet>
#include <QStringList>

#include <algorithm>
#include <array>

#include "library/library_keys.h"
#include "library/text_patterns.h"

namespace kavrel::app {

namespace {

using P = LibraryPattern;

const std::array<QString, 3> kSeparators{QStringLiteral(" - "), QStringLiteral(" \u2013 "), QStringLiteral(" \u2014 ")};

bool endsAsRelease(const QString& lower) {
  return lower.endsWith(QStringLiteral(" - single")) || lower.endsWith(QStringLiteral(" - ep")) ||
         lower.endsWith(QStringLiteral(" (ep)"));
}

std::optional<QString> cleanTitleValue(const std::optional<QString>& value) {
  if (!value) return std::nullopt;
  const QString text = value->trimmed();
  if (text.isEmpty()) return std::nullopt;
  return text;
}

std::optional<QString> cleanArtistValue(const std::optional<QString>& value) {
  auto text = cleanTitleValue(value);
  if (text && _isInvalidArtistFolder(*text)) return std::nullopt;
  return text;
}

QString unwrapOuterParens(const QString& text) {
  const QString t = text.trimmed();
  if (t.size() < 2) return t;
  if ((t.startsWith(u'(') && t.endsWith(u')')) || (t.startsWith(u'[') && t.endsWith(u']')))
    return t.mid(1, t.size() - 2).trimmed();
  return t;
}

std::optional<QString> extractRemixerFromLabel(const QString& label) {
  static const QSet<QString> plain{
      QStringLiteral("original"), QStringLiteral("extended"), QStringLiteral("club"),  QStringLiteral("radio"),
      QStringLiteral("dub"),      QStringLiteral("clean"),    QStringLiteral("dirty"), QStringLiteral("short"),
      QStringLiteral("intro"),    QStringLiteral("outro"),    QStringLiteral("main"),  QStringLiteral("quick"),
      QStringLiteral("hype"),     QStringLiteral("instrumental")};
  const auto m = libraryPattern(P::remixerLabel).match(label.trimmed());
  if (!m.hasMatch()) return std::nullopt;
  const QString name = m.captured(1).trimmed();
  if (name.isEmpty() || plain.contains(lowerText(name))) return std::nullopt;
  return name;
}

std::optional<QString> safeParentFolderArtist(const QString& path) {
  const QString normal = QString(path).replace(u'\\', u'/');
  const QStringList segments = normal.split(u'/', Qt::SkipEmptyParts);
  const qsizetype n = segments.size();
  if (n < 2) return std::nullopt;
  const QString lower = lowerText(normal);
  if (n >= 4 && (lower.contains(QStringLiteral("/media.localized/music/")) ||
                 lower.contains(QStringLiteral("/itunes media/music/")))) {
    const QString grandparent = segments[n - 3].trimmed();
    if (!_isInvalidArtistFolder(grandparent)) return grandparent;
  }
  const QString candidate = segments[n - 2].trimmed();
  if (_isInvalidArtistFolder(candidate)) {
    if (n >= 3 && endsAsRelease(lowerText(candidate))) {
      const QString grandparent = segments[n - 3].trimmed();
      if (!_isInvalidArtistFolder(grandparent) && lowerText(grandparent) != QStringLiteral("volumes")) return grandparent;
    }
    return std::nullopt;
  }
  if (n == 3 && lowerText(segments[0]) == QStringLiteral("volumes")) return std::nullopt;
  return candidate;
}

}  // namespace

bool _isInvalidArtistFolder(const QString& name) {
  static const QSet<QString> generic = [] {
    QSet<QString> set;
    for (const char* item :
         {"music", "downloads", "desktop", "audio", "tracks", "songs", "unknown", "unknown album", "unknown artist",
          "imported", "library", "out", "final", "master", "masters", "fx_parts", "music_parts", "parts", "stems",
          "samples", "loops", "toppers", "subs", "percussion", "bass hits", "synth hits", "drum hits", "vocals",
          "acapellas", "beatport downloads", "traxsource downloads", "mashups", "work", "rework", "build", "pack",
          "sources", "originals", "clips", "deck a", "deck b", "04 full tracks", "full tracks", "wav-files"})
      set.insert(QString::fromLatin1(item));
    return set;
  }();
  const QString lower = lowerText(name.trimmed());
  if (lower.isEmpty() || generic.contains(lower) || endsAsRelease(lower)) return true;
  if (patternMatches(P::numberedFolder, lower) || patternMatches(P::hexPairName, lower)) return true;
  return lower.contains(QStringLiteral("_parts")) || lower.contains(QStringLiteral("_own")) ||
         lower.contains(QStringLiteral("sample"));
}

bool _isPureMixOrRemixLabel(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return false;
  const QString inner = unwrapOuterParens(trimmed);
  if (inner.contains(u'(') || inner.contains(u'[')) return false;
  return patternMatches(P::pureMixLabel, inner);
}

std::pair<QString, QString> resolveArtistAndTitle(const QString& path, const std::optional<QString>& tagArtist,
                                                  const std::optional<QString>& tagTitle) {
  std::optional<QString> artist = cleanArtistValue(tagArtist);
  std::optional<QString> title = cleanTitleValue(tagTitle);
  if (title && _isPureMixOrRemixLabel(*title)) {
    title.reset();
    artist.reset();
  }
  if (artist && title) return {*artist, *title};

  // The file's name without its extension, underscores read as blanks.
  QString name = QString(path).replace(u'\\', u'/');
  name = name.mid(name.lastIndexOf(u'/') + 1);
  if (const qsizetype dot = name.lastIndexOf(u'.'); dot > 0) name.truncate(dot);
  name = name.replace(u'_', u' ').trimmed();

  // Without a leading track number.
  QString rest = name;
  if (const auto m = libraryPattern(P::trackNumberDot).match(name); m.hasMatch()) {
    rest = m.captured(2).trimmed();
    if (rest.isEmpty()) rest = name;
  } else if (const auto d = libraryPattern(P::trackNumberDash).match(name); d.hasMatch()) {
    rest = d.captured(2).trimmed();
    const bool hasSeparator = std::any_of(kSeparators.begin(), kSeparators.end(),
                                          [&](const QString& sep) { return rest.contains(sep); });
    if (rest.isEmpty() || (!d.captured(1).startsWith(u'0') && !hasSeparator)) rest = name;
  }

  std::optional<QString> artistPart;
  QString titlePart = rest.isEmpty() ? QStringLiteral("Untitled Track") : rest;
  for (const QString& sep : kSeparators) {
    const qsizetype at = rest.indexOf(sep, 1);
    if (at <= 0 || at + sep.size() >= rest.size()) continue;
    const QString left = rest.left(at).trimmed();
    const QString right = rest.mid(at + sep.size()).trimmed();
    if (left.isEmpty() || right.isEmpty()) continue;
    if (_isPureMixOrRemixLabel(right)) {
      const QString label = unwrapOuterParens(right);
      titlePart = left + QStringLiteral(" (") + label + u')';
      artistPart = extractRemixerFromLabel(label);
    } else {
      artistPart = left;
      titlePart = right;
    }
    break;
  }

  QString resolvedArtist;
  if (artist) {
    resolvedArtist = *artist;
  } else if (auto fromName = cleanArtistValue(artistPart)) {
    resolvedArtist = *fromName;
  } else if (auto fromFolder = safeParentFolderArtist(path)) {
    resolvedArtist = *fromFolder;
  } else {
    resolvedArtist = QStringLiteral("Unknown Artist");
  }
  return {resolvedArtist, title ? *title : titlePart};
}

std::pair<QString, QString> splitBaseSongAndVersion(const QString& title) {
  QString rest = title.trimmed();
  QStringList labels;
  while (true) {
    // The group pattern needs a closing bracket.
    if (!rest.contains(u')') && !rest.contains(u']')) break;
    const auto m = libraryPattern(P::trailingBracketGroup).match(rest);
    if (!m.hasMatch()) break;
    const QString inner = m.captured(1).trimmed();
    if (inner.isEmpty() || !patternMatches(P::versionWord, inner)) break;
    const QString before = rest.left(m.capturedStart()).trimmed();
    if (before.isEmpty()) break;
    labels.prepend(inner);
    rest = before;
  }
  return {rest, labels.isEmpty() ? QStringLiteral("Original") : labels.join(QStringLiteral(" \u00B7 "))};
}

}  // namespace kavrel::app
