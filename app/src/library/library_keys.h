#pragma once
// Keys that stay the same across re-scans, Unicode spellings, letter case and file formats: the
// durable song and path keys of per-track user data, the canonical form of a path, and the keys
// and ranks that keep one file per song in a folder or a versioned production project.

#include <QString>

#include <cstdint>

namespace kavrel::app {

// "song:", the normalised artist, "|" and the normalised title.
QString durableSongKey(const QString& artist, const QString& title);
// Trimmed and lower-cased; runs of white space become one blank only when the text holds two
// blanks in a row, a tab, a line feed or a carriage return.
QString normalizeKeyPart(const QString& text);
// Lower-cased, every run of characters other than a-z and 0-9 made one "_" ("Cuts & Spinbacks"
// gives "cuts_spinbacks").
QString slugKey(const QString& text);
// "path:" and the lower-cased canonical path; empty for a blank path.
QString durablePathKey(const QString& path);
// The trimmed path with its links resolved when something exists there, "\" turned into "/",
// and the common decomposed accented Latin letters composed (the 52 pairs of a base letter and
// a combining mark; other marks stay decomposed, so stored keys keep their form).
//
// Path keys are lower-cased on top of this: on a case-sensitive file system two files in one
// folder whose names differ only in letter case share one key and count as one track. Stored
// ratings and notes are found through these keys, so the rule stays.
QString canonicalizePath(const QString& path);
// Higher for later versions: the largest "v<number><letter>" mark of the file stem (number × 100
// plus the letter's place in the alphabet), plus 50 for "(ultimate)", plus 10 for "natural voice"
// or "master".
std::int64_t projectVersionRank(const QString& path);
// The lower-cased folder, "|" and the file stem without its version mark.
QString canonicalProjectVersionKey(const QString& path);
// 6 for AIFF, 5 FLAC, 4 WAV, 3 M4A/AAC, 2 MP3, 1 anything else.
int formatPriority(const QString& path);
// The lower-cased path without the file's extension.
QString sameFolderBasenameKey(const QString& path);
// The name without an extension of at most four characters after its last ".", trimmed.
QString _stripExtension(const QString& name);

// The text lower-cased (ASCII text without a detour through the Unicode tables).
QString lowerText(QString text);
// The path with "\" turned into "/", lower-cased: the form every path rule reads.
QString normalizedLowerPath(const QString& path);
// The text after the last "/" (the whole text without one).
QString lastPathSegment(const QString& path);

}  // namespace kavrel::app
