/*
 * Converts the library's enumerations to text and back through constant tables indexed by the
 * enumerator's integer value. Going out, each overload casts its value and reads one table entry.
 * Coming back, a name is searched in the same table that wrote it, so a stored name gives its old
 * value again. Display labels have tables of their own and no way back.
 */
#include "library/library_enums.h"

#include <array>

namespace kavrel::app {

namespace {

// Entries stand in the enumerators' declaration order: remixSource is 2 and reads the third entry.
// Moving an enumerator without its entries here and in the labels would shift the text, and stored
// names would read back as other values.
constexpr std::array<const char16_t*, 4> kUseNames{u"play", u"myMusic", u"remixSource", u"samples"};
constexpr std::array<const char16_t*, 4> kUseLabels{u"Play", u"My Music", u"Remix Source", u"Samples"};
constexpr std::array<const char16_t*, 5> kCategoryNames{u"fxOneShots", u"bassSynthLoops", u"topPercLoops",
                                                        u"kickdrumsBeats", u"acapellasVocalTools"};
constexpr std::array<const char16_t*, 5> kCategoryLabels{
    u"Samples · FX & One-Shots", u"Samples · Bass & Synth Loops", u"Samples · Top & Percussion Loops",
    u"Samples · Kickdrums & Beats", u"Samples · Acapellas & Vocal Tools"};
constexpr std::array<const char16_t*, 10> kSortNames{u"recent", u"title",  u"artist", u"version", u"bpm",
                                                     u"key",    u"energy", u"duration", u"rating", u"plays"};
constexpr std::array<const char16_t*, 2> kDensityNames{u"compact", u"rich"};
constexpr std::array<const char16_t*, 2> kDensityLabels{u"Compact", u"Rich"};
constexpr std::array<const char16_t*, 10> kSortLabels{u"Recent", u"Song",   u"Artist", u"Version", u"BPM",
                                                  u"Key",    u"Energy", u"Time",   u"Rating",  u"Plays"};

// E appears in no parameter, so callers must name it; N comes from the table.
template <class E, std::size_t N>
std::optional<E> fromName(const std::array<const char16_t*, N>& names, const QString& name) {
  // The comparison is case-sensitive: "Play" finds nothing among the use names, "play" gives index
  // 0.
  for (std::size_t i = 0; i < N; ++i)
    if (name == QStringView(names[i])) return E(i);
  return std::nullopt;
}

// The checked at() throws std::out_of_range for a value outside the table; a negative index
// becomes a huge one and throws too.
template <std::size_t N>
QString at(const std::array<const char16_t*, N>& texts, int index) {
  return QString::fromUtf16(texts.at(std::size_t(index)));
}

}  // namespace

QString enumName(LibraryUse value) { return at(kUseNames, int(value)); }
QString enumName(SampleCategory value) { return at(kCategoryNames, int(value)); }
QString enumName(LibrarySortColumn value) { return at(kSortNames, int(value)); }
QString enumName(LibraryDensityMode value) { return at(kDensityNames, int(value)); }

// The prefixed form is not read back: "LibraryUse.play" matches no table entry in
// libraryUseFromName.
QString enumText(LibraryUse value) { return QStringLiteral("LibraryUse.") + enumName(value); }
QString enumText(SampleCategory value) { return QStringLiteral("SampleCategory.") + enumName(value); }
QString enumText(LibrarySortColumn value) { return QStringLiteral("LibrarySortColumn.") + enumName(value); }
QString enumText(LibraryDensityMode value) { return QStringLiteral("LibraryDensityMode.") + enumName(value); }

QString displayLabel(LibraryUse value) { return at(kUseLabels, int(value)); }
QString displayLabel(SampleCategory value) { return at(kCategoryLabels, int(value)); }
QString displayLabel(LibraryDensityMode value) { return at(kDensityLabels, int(value)); }
QString displayLabel(LibrarySortColumn value) { return at(kSortLabels, int(value)); }

std::optional<LibraryUse> libraryUseFromName(const QString& name) { return fromName<LibraryUse>(kUseNames, name); }
std::optional<SampleCategory> sampleCategoryFromName(const QString& name) {
  return fromName<SampleCategory>(kCategoryNames, name);
}
std::optional<LibrarySortColumn> librarySortColumnFromName(const QString& name) {
  return fromName<LibrarySortColumn>(kSortNames, name);
}
std::optional<LibraryDensityMode> libraryDensityModeFromName(const QString& name) {
  return fromName<LibraryDensityMode>(kDensityNames, name);
}

}  // namespace kavrel::app
