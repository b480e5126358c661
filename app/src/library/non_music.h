#pragma once
// Audio that is not music (audiobooks, podcasts, voice memos, call and meeting recordings,
// application caches, files of messaging and video programs), and music material that is not a
// finished song (samples, loops, one-shots, stems, studio layers and sketches). Text only: the
// file is never opened. Paths starting with "assets/", "test://" or "memory://" are built-in or
// test tracks and skip the path rules.

#include <QString>

namespace kavrel::app {

bool isNonMusicAudioFile(const QString& album, const QString& artist, const QString& genre, const QString& path,
                         const QString& title);
// True for samples and stems, and for everything isNonMusicAudioFile marks.
bool isSampleOrStemTrack(const QString& album, const QString& artist, const QString& path, const QString& genre,
                         const QString& title, double durationS);
// The same for a track whose isNonMusicAudioFile answer is known already.
bool isSampleOrStemTrack(const QString& album, const QString& artist, const QString& path, const QString& genre,
                         const QString& title, double durationS, bool nonMusic);


// The same with the record's texts worked out already.
struct RecordTexts;
bool isNonMusicAudioFile(const RecordTexts& texts, const QString& genre);
bool isSampleOrStemTrack(const RecordTexts& texts, const QString& path, const QString& genre, double durationS,
                         bool nonMusic);

// The parts of the rules above that the discovery's sample and system path test reads as well.
// A file name that is an opaque cache id or spoken word ("podcast", "voice memo").
bool isNonMusicName(const QString& name);
// A lower-case path through a sharded hexadecimal cache ("/ab/ab12cd34ef.wav").
bool isShardedHexCachePath(const QString& lowerPath);
// A file name of a sample, loop, layer, sketch or isolated stem.
bool matchesSampleOrStemName(const QString& title);

}  // namespace kavrel::app
