#pragma once
// How the library sidebar groups the songs: not at all, or by genre, energy band, Camelot key,
// tempo band or smart crate.

#include <QString>

namespace kavrel::app {

enum class KavrelLibraryGroupMode { all, genres, energy, keys, tempo, smartCrates };

// "All Songs", "Genres", "Energy", "Camelot Keys", "BPM", "Smart Crates".
QString displayLabel(KavrelLibraryGroupMode mode);

}  // namespace kavrel::app
