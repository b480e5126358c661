#pragma once
// The library's enumerations whose value names are stored as text: each value's stored name, its
// display label and its text form ("LibraryUse.play"). Reading a name compares it with each value's
// name in declaration order; an empty or unknown name gives none.

#include <QString>

#include <optional>

namespace kavrel::app {

// What a file is for in the library.
enum class LibraryUse { play, myMusic, remixSource, samples };
// The kind of a sample.
enum class SampleCategory { fxOneShots, bassSynthLoops, topPercLoops, kickdrumsBeats, acapellasVocalTools };
enum class LibrarySortColumn { recent, title, artist, version, bpm, key, energy, duration, rating, plays };
enum class LibraryDensityMode { compact, rich };

QString enumName(LibraryUse value);
QString enumName(SampleCategory value);
QString enumName(LibrarySortColumn value);
QString enumName(LibraryDensityMode value);

// "LibraryUse." and the like followed by the value name.
QString enumText(LibraryUse value);
QString enumText(SampleCategory value);
QString enumText(LibrarySortColumn value);
QString enumText(LibraryDensityMode value);

QString displayLabel(LibraryUse value);
QString displayLabel(SampleCategory value);
QString displayLabel(LibraryDensityMode value);
QString displayLabel(LibrarySortColumn value);

std::optional<LibraryUse> libraryUseFromName(const QString& name);
std::optional<SampleCategory> sampleCategoryFromName(const QString& name);
std::optional<LibrarySortColumn> librarySortColumnFromName(const QString& name);
std::optional<LibraryDensityMode> libraryDensityModeFromName(const QString& name);

}  // namespace kavrel::app
