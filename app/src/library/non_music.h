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

}  // namespace kavrel::app
