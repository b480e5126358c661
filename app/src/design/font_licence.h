#pragma once
// The application's type families (IBM Plex Sans and Mono) and their licence.

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace kavrel::design {

// Where the shipped fonts live: $KAVREL_FONT_DIR when set, else
// <executable dir>/../share/kavreldj/fonts.
QString fontDirectory();

// Adds every *.ttf / *.otf of `dir` (fontDirectory() when empty) to the application's font
// database once. Missing files are skipped silently: styles then fall back to "sans-serif" and
// "monospace". Returns the families now available from the directory.
QStringList loadBundledFonts(const QString& dir = QString());

struct LicenceEntry {
  QStringList packages;
  QString text;
};

// Registers the font licence (the asset assets/fonts/OFL.txt, shipped beside the fonts as
// OFL.txt) as a lazily read entry of the licence registry. Safe to call more than once.
void registerFontLicence();

// Reads every registered licence source. A source whose file is missing yields no entry.
std::vector<LicenceEntry> registeredLicences();

}  // namespace kavrel::design
